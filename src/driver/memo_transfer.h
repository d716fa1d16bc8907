// Memos between the memo file and the host's memo buffers, with the block numbers in the
// record's M fields.
//
// A memo is binary when its attribute bits hold 0x02 (bytes) or 0x04 (blob): its bytes travel
// unchanged (no trimming of blanks, no OEM/ANSI translation) and its buffer is padded with zero
// bytes; a text memo's buffer is padded with blanks, and with the OEM attribute its text is
// translated OEM -> ANSI on load and back on store.
//
// The memo file keeps no length: a memo ends at its first 0x1A and a read returns at most
// 65,535 bytes. So a memo text that holds 0x1A, or is longer than that, is refused at store
// (-233) before anything is written, and the trailing padding of a buffer (blanks and zero bytes
// of a text memo, zero bytes of a binary one) is not stored: an empty memo is block 0.
//
// The block a memo starts at is always the record's own M field in the table's record image:
// a load reads it from the record just read, a store replaces the memo in place only when the
// record being updated already points at a block, and writes the new block number into that
// field (and into the host's pointer field and Drv_MCB::block).
//
// Load-pending mark (Drv_MCB flag 0x02): set while a memo is being loaded and left set when it
// could not be (longer than its buffer, a damaged memo file). A store skips such a memo, so that
// a memo the host never saw is never overwritten with the blank buffer; its M field keeps the
// value on disk.
#pragma once

#include <cstdint>
#include <string>

#include "hostif/blocks.h"

constexpr uint32_t kMemoAttrBinaryBits = 0x02 | 0x04;
constexpr size_t kMemoLongestText = 65535;

bool MemoIsBinary(const Drv_MCB* memo);

// The block number in the memo's M field of the table's record image (0 when blank).
[[nodiscard]] int32_t MemoBlockInImage(const Drv_FCB* file, const Drv_MCB* memo, int32_t* block);

// One memo of the record in the table's record image into its host buffer. Block 0 fills the
// buffer with its padding. The buffer is filled with padding before the read, so a failed load
// never shows another record's memo. 0, -229 (longer than the buffer) or a memo engine code; on
// failure the memo stays marked load-pending.
[[nodiscard]] int32_t MemoToHost(Drv_FCB* file, Drv_MCB* memo);

// Every memo of the record just read, unless the file's one-shot no-memo flag is set; the
// memos-loaded flag is cleared first and set when the memos were loaded. A memo that cannot be
// loaded is left blank and load-pending and does not fail the read: answers 0.
[[nodiscard]] int32_t LoadRecordMemos(Drv_FCB* file);

// The text a store would write for the memo: the buffer without its padding, translated to OEM
// for a text memo of an OEM file. 0, or -233 (holds 0x1A, or longer than a read returns).
[[nodiscard]] int32_t MemoStoreText(const Drv_FCB* file, const Drv_MCB* memo, std::string* text);

// Stores one memo for the record in the table's record image: `update` lets the memo replace
// the one at the record's own M field in place. An empty text stores block 0 and writes
// nothing to the memo file. The block number goes into the M field, the host's pointer field and
// Drv_MCB::block. 0, -233 or a memo engine code (nothing changed in the record image then).
[[nodiscard]] int32_t MemoFromHost(Drv_FCB* file, Drv_MCB* memo, bool update);
