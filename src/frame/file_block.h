// Building and discarding the driver-file block Drv_FCB of a HostFile.
//
// Ownership: everything hung off a Drv_FCB (texts, arrays, buffers, positions) is allocated with
// malloc/calloc and owned by the block; DestroyFileBlock frees it, except the record image
// (Drv_FCB 0xb1), which is the open table's. Engine handles are not closed there: closing is the
// CLOSE handler's job; a new block's handles are kNoEngineHandle.
//
// The table engine is started (EngineStartup(255, 15)) by the first full block of the process
// and shut down when the last full block is destroyed. Light blocks (PROBE) never start it.
// The callers hold the dispatcher's CallLock, which serialises all of this.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"
#include "frame/registration.h"

constexpr int32_t kEngineHandleCount = 255;
constexpr int32_t kEngineDateFormat = 15;
constexpr int32_t kDefaultOpenFlags = 6;
// An engine handle field that holds no open engine object (handles start at 0 and are reused).
constexpr int32_t kNoEngineHandle = -1;

// Builds a block from the host declarations and hangs it on the slot. The light form stops after
// the block itself, its trace object and its texts. 0 or a host code; on failure the slot may
// hold a partly built block, which the caller discards with DestroyFileBlock.
[[nodiscard]] int32_t CreateFileBlock(HostFile* file, const DrvReg* registration, bool light);
// Refreshes the three texts from the HostFile and rebuilds the declaration blocks in place and
// clears the rebuild byte; on an open file it does nothing (the byte stays set).
[[nodiscard]] int32_t RebuildFileBlock(HostFile* file, const DrvReg* registration);
// Frees the block and everything it owns, clears the slot and deactivates the file with the
// host. Nothing happens when the slot is empty.
void DestroyFileBlock(HostFile* file);

// A NUL-terminated heap copy of a host text (length -1: NUL-terminated, -2: length byte first,
// else the byte count). A null text of length 0 copies as "". Answers 0, kHostBadName for a
// malformed text (null with a non-zero length, a length below -2) or kHostNoMemory.
[[nodiscard]] int32_t CopyHostText(const char* text, int32_t length, char** copy);

// Replaces *field with a copy of the host text (the old text is freed on success only).
[[nodiscard]] int32_t ReplaceText(char** field, const char* text, int32_t length);

// The file's scratch buffer, grown to at least `size` bytes (the first allocation is at least the
// record length + 1). Null when memory runs out.
uint8_t* FileScratch(Drv_FCB* file, int32_t size);

// Whether the table engine is running for the frame's blocks (tests).
int FullBlockCount();
