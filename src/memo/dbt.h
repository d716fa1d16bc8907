// DBT memo files: the memo engine's open file (DbtMemo, handle-table kind 3) and its
// operations. The file layout is described beside its codec in dbt.cpp.
//
// The engine deals in byte strings: a memo is the bytes before its first 0x1A terminator.
// Every routine answers 0 or a negative EngineCode and leaves the result in the engine error.
//
// Sharing between processes (files opened with mode 0x400): the bytes 0..23 of the file are
// the header lock. Whoever appends a memo holds it from before reading the next free block
// until after writing the new one, so two writers never hand out the same blocks. Reads take
// no lock; in a shared file they re-read the header first, so that memos another process
// appended are reachable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "table/engine_state.h"
#include "table/io.h"

constexpr uint32_t kDbtBlockSize = 512;
// A read gives up after this many blocks without a terminator: memos read back are at most
// 128 x 512 - 1 = 65,535 bytes long.
constexpr uint32_t kDbtMaxReadChunks = 128;
constexpr uint8_t kDbtTerminator = 0x1A;

// The header lock region.
constexpr uint32_t kDbtHeaderLockOffset = 0;
constexpr uint32_t kDbtHeaderLockLength = 24;

// Open-mode bits (the table's OpenMode; the low byte is the dialect, always 6).
constexpr uint32_t kDbtDialect = 6;
constexpr uint32_t kDbtModeReadOnly = 0x100;
constexpr uint32_t kDbtModeFlush = 0x200;         // flush the OS buffers after every write
constexpr uint32_t kDbtModeShared = 0x400;
constexpr uint32_t kDbtModeSharedUpdate = 0x800;  // implies 0x200 | 0x400; dropped with 0x100

// DbtMemo flags.
constexpr uint32_t kDbtFlagReadOnly = 0x01;
constexpr uint32_t kDbtFlagOpen = 0x02;
constexpr uint32_t kDbtFlagShared = 0x04;
constexpr uint32_t kDbtFlagLockEachWrite = 0x08;  // lock the header around every write

// Values of DbtMemo::headerLock.
constexpr uint8_t kDbtHeaderUnlocked = 0;
constexpr uint8_t kDbtHeaderLocked = 4;

// One open memo file; owned by its handle slot. Its file (EngineObject::file) is closed when
// the object is freed.
struct DbtMemo : EngineObject {
  uint32_t flags = 0;
  int16_t flushEachWrite = 0;   // non-zero: every IoWrite commits
  std::string fileName;         // as given to DbtOpen
  uint8_t headerLock = kDbtHeaderUnlocked;
  int32_t blockCount = 0;       // file size / 512 as last determined; raised by each write
  int32_t nextFreeBlock = 0;    // cached copy of header offset 0

  bool ReadOnly() const { return (flags & kDbtFlagReadOnly) != 0; }
  bool Shared() const { return (flags & kDbtFlagShared) != 0; }
};

// Writes an empty memo file (513 bytes: the header with next free block 1, then one 0x1A); an
// existing file of that name is replaced. Nothing stays open.
[[nodiscard]] int32_t DbtCreate(const char* fileName);
// As DbtCreate, but only when no file of that name exists (O_EXCL): -246 with *existed set
// when one does. Used to take temporary names.
[[nodiscard]] int32_t DbtCreateNew(const char* fileName, bool* existed);

// Opens an existing memo file with the table's open mode and stores the new handle in *memo
// (-1 on failure, with nothing left open). Registers DbtClose as the close routine of kind 3.
[[nodiscard]] int32_t DbtOpen(int32_t* memo, const char* fileName, uint32_t openMode);
// Releases a held header lock, closes the file and frees the handle. When the lock cannot be
// released the file stays open and the handle valid.
[[nodiscard]] int32_t DbtClose(int32_t memo);

// Reads the memo starting at `block` into *text (cleared on failure).
// -204 block outside 1..block count; -206 no terminator before the end of the file; -229 no
// terminator within 128 blocks; -202 a read failure; -203 no memory.
[[nodiscard]] int32_t DbtRead(int32_t memo, int32_t block, std::string* text);

// Stores `text` and sets *block to the block where it now starts. With `replace` the text
// overwrites the memo at *block when it fits there: always when text and terminator fit one
// block, otherwise when they need no more blocks than the old text used; else it goes to the
// next free block and the old blocks are abandoned.
// -233 empty text; -236 read-only file; -242 a shared file whose header is not locked; -206 the
// header's next free block lies beyond the end of the file; -201 a failed write, or a memo
// that would pass the 4 GB - 1 offset limit (nothing is written then).
[[nodiscard]] int32_t DbtWrite(int32_t memo, int32_t* block, std::string_view text, int replace);
// The NUL-terminated form: the text is the bytes before the NUL (a null pointer is empty).
[[nodiscard]] int32_t DbtWrite(int32_t memo, int32_t* block, const char* text, int replace);

// In a shared file that is not yet header-locked: locks the header region (one attempt:
// -279 when another handle holds it, -260 when the lock table is full) and re-reads the
// cached header. Otherwise does nothing.
[[nodiscard]] int32_t DbtLockHeader(int32_t memo);
// Releases the header lock if held; a failed unlock leaves it held.
[[nodiscard]] int32_t DbtUnlockHeader(int32_t memo);

// The memo file of a handle, or null; does not select it.
DbtMemo* DbtMemoOf(int32_t memo);
// The memo file selected by the last memo operation, or null.
DbtMemo* DbtCurrent();
