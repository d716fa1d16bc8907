// DBF tables: create, open, select, flush, commit, close, information, and the in-memory
// record of an open table (DbfTable).
//
// Every routine that takes an engine handle first selects the table (DbfSelect), which resets
// the engine error to 0 and makes the table the engine's current table. Every routine answers
// an int32 status (0, a negative EngineCode or a positive status) and leaves it in the engine
// error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/dbf_format.h"
#include "table/engine_state.h"

// The one dialect: Clipper, number 6 (the low byte of open and create modes).
constexpr uint32_t kDbfDialectClipper = 6;

// Field limits of the dialect.
constexpr int32_t kDbfMaxFields = 1023;
constexpr int32_t kDbfMaxCharLength = 2048;
constexpr int32_t kDbfMaxNumericLength = 19;
constexpr int32_t kDbfMaxDecimals = 15;
constexpr int32_t kDbfMaxRecordLength = 8192;
constexpr int32_t kDbfDateLength = 8;
constexpr int32_t kDbfLogicalLength = 1;
constexpr int32_t kDbfMemoLength = 10;
// Smallest header that holds one descriptor and the terminator: 32 + 32 + 1.
constexpr uint32_t kDbfMinHeaderLength = kDbfHeaderSize + kDbfDescriptorSize + 1;

// Create-mode bit: write production-index flag 1 (a pack of a table that has it asks for it).
constexpr uint32_t kCreateProductionIndex = 0x200;

// OpenMode bits.
constexpr uint32_t kDbfOpenReadOnly = 0x100;
constexpr uint32_t kDbfOpenDirectCommit = 0x200;  // direct write, committing every write
constexpr uint32_t kDbfOpenShared = 0x400;
constexpr uint32_t kDbfOpenAutoLock = 0x800;      // implies 0x200 | 0x400; dropped with 0x100
constexpr uint32_t kDbfOpenDirect = 0x1000;       // direct write without commit

// TableFlags.
constexpr uint32_t kTableReadOnly = 0x01;
constexpr uint32_t kTableDirectWrite = 0x02;  // no BlockBuffer: every change goes to the file
constexpr uint32_t kTableShared = 0x04;
constexpr uint32_t kTableAutoLock = 0x08;     // writes take the lock they need themselves
constexpr uint32_t kTableStaleCount = 0x20;   // the record count is re-derived before use

// LockState.
constexpr uint8_t kLockNone = 0;
constexpr uint8_t kLockRecords = 0x01;  // one or more record locks
constexpr uint8_t kLockHeader = 0x02;   // the append (header) lock
constexpr uint8_t kLockFile = 4;        // exactly 4: the file lock, alone

// Buffer state.
constexpr uint8_t kBufferClean = 0;
constexpr uint8_t kBufferChanged = 0x40;   // a loaded record was changed
constexpr uint8_t kBufferAppended = 0x60;  // records were appended

// Pending bits: non-zero means header and buffer must be written; 0x20 also asks for the
// end-of-file marker after the last record.
constexpr uint8_t kPendingWrite = 0x01;
constexpr uint8_t kPendingChanged = 0x40;
constexpr uint8_t kPendingEof = 0x20;

// One field of an open table, decoded from its descriptor, with the working values the
// engine derives from it.
struct DbfField {
  char name[kDbfNameSize + 1] = {};        // upper-cased working name, NUL-terminated
  char storedName[kDbfNameSize + 1] = {};  // the name bytes as the descriptor holds them
  char type = 0;                     // upper case: C, N, F, D, L, M
  uint8_t decimals = 0;              // 0 for C (byte 17 is its length's high byte there)
  int32_t offset = 0;                // within the record; the first field is at 1
  int32_t length = 0;                // full length (C: byte 16 + 256 x byte 17)
  double maxValue = 0.0;             // N and F: the largest value the field can show
};

// One field given to DbfCreate. DbfCreate upper-cases name and type in place and sets length
// and decimals of D, L and M fields to their fixed values.
struct DbfFieldDefinition {
  char name[kDbfNameSize + 1];
  int32_t type;  // low byte used
  int32_t length;
  int32_t decimals;
};

// The engine object of an open table; owned by its handle slot. Its file (EngineObject::file)
// is closed when the object is freed.
struct DbfTable : EngineObject {
  uint32_t flags = 0;                 // TableFlags
  int16_t commit = 0;                 // 1: every write is followed by IoFlush
  std::string fileName;               // as given to DbfOpen
  uint8_t lockState = kLockNone;
  int32_t currentRecord = 0;          // number of the record in recordImage, 1-based
  int32_t bufferFirst = 0;            // first record in blockBuffer; 0 when empty
  std::vector<uint8_t> blockBuffer;   // empty in direct-write mode; slot i at i x record length
  std::vector<uint8_t> recordImage;   // the current record as stored, record length bytes
  int32_t bufferBytes = 0;
  int32_t bufferCapacity = 0;         // records blockBuffer holds
  int32_t bufferCount = 0;            // records loaded in blockBuffer
  uint8_t bufferState = kBufferClean;
  uint8_t recordImageOwned = 0;
  DbfHeader header;                   // its record count is the engine's count
  std::vector<uint8_t> descriptorBytes;  // the descriptors as read, with the terminator
  std::vector<DbfField> fields;
  int32_t widestField = 0;
  int16_t fieldCount = 0;
  int16_t lockCount = 0;
  uint8_t pending = 0;
  uint8_t dialect = 0;
  uint8_t hasMemo = 0;
  // Direct-write appends: the record and the end-of-file marker go to the file in one write.
  std::vector<uint8_t> appendBytes;

  int32_t RecordCount() const { return static_cast<int32_t>(header.recordCount); }
  uint32_t RecordLength() const { return header.recordLength; }
  // Byte offset of record n (1-based) in the file; may exceed 32 bits for a corrupted count.
  uint64_t RecordOffset(int32_t n) const {
    return header.headerLength + static_cast<uint64_t>(static_cast<uint32_t>(n - 1)) *
                                     header.recordLength;
  }
  // The field whose whole name is exactly name[0..length) (names are kept upper case), or
  // null: "ID" finds a field ID, never a field IDX.
  const DbfField* FieldNamed(const char* name, size_t length) const;
  bool Shared() const { return (flags & kTableShared) != 0; }
  bool DirectWrite() const { return (flags & kTableDirectWrite) != 0; }
  bool ReadOnly() const { return (flags & kTableReadOnly) != 0; }
};

// What DbfInfo reports.
struct DbfInfoRecord {
  const char* fileName = nullptr;  // valid while the table is open
  uint8_t dialect = 0;
  uint8_t hasMemo = 0;
  uint8_t productionIndex = 0;
  uint8_t transaction = 0;
  uint8_t encryption = 0;
  uint32_t flags = 0;  // kTableReadOnly, kTableShared and kTableDirectWrite bits of the table
  uint8_t lockState = 0;
  int16_t lockCount = 0;
};

// The date stamped into headers: the UTC date of the system clock, unless a test has set one.
struct DbfDate {
  int32_t year;
  int32_t month;
  int32_t day;
};
DbfDate DbfToday();
void DbfSetToday(int32_t year, int32_t month, int32_t day);
void DbfClearToday();  // back to the system clock

// ZEROY2K: process-wide, off by default. When on, the header date written by a direct-write
// record write or append stores the year as year mod 100.
void DbfSetZeroY2K(bool on);
bool DbfZeroY2K();

[[nodiscard]] int32_t DbfCreate(const char* fileName, int32_t fieldCount, DbfFieldDefinition* fields,
                                uint32_t createMode);
// 0, the warning 207 (file size does not match the header; the table is open), or the error
// with *handle = -1 and nothing left open.
[[nodiscard]] int32_t DbfOpen(int32_t* handle, const char* fileName, uint32_t openMode);
// -213 when the handle is out of range or not a table.
[[nodiscard]] int32_t DbfSelect(int32_t handle);
// Flushes the buffer and releases the locks; when either fails the table stays open with its
// buffers, so that a later close can try again.
[[nodiscard]] int32_t DbfClose(int32_t handle);
// 0; -236 on a read-only table; the warning 208 on a direct-write table.
[[nodiscard]] int32_t DbfCommit(int32_t handle);
// When something is pending and the buffer holds records: writes the loaded records, the
// header with today's date and, after appends, the end-of-file marker; then flushes the file to
// disk (also when nothing was pending).
[[nodiscard]] int32_t DbfFlushBuffer(DbfTable* table);
[[nodiscard]] int32_t DbfInfo(int32_t handle, DbfInfoRecord* info);
// The record layout query: record length, field count and the RecordImage address.
[[nodiscard]] int32_t DbfRecordLayout(int32_t handle, int32_t* recordLength, int32_t* fieldCount,
                                      uint8_t** recordImage);

// DbfSelect answering the table: null (engine error -213) when the handle is no table.
DbfTable* DbfSelectTable(int32_t handle);
// The table of an engine handle, or null; does not select it.
DbfTable* DbfTableOf(int32_t handle);
// The engine's current table (the last one selected), or null.
DbfTable* DbfCurrent();

// Stamps today's date into the header copy and writes the 32 bytes at offset 0 with the table's
// commit flag. The year byte is year - 1900, or year mod 100 when zeroY2KRule is asked for and
// ZEROY2K is on (direct-write record writes and appends ask; creation and flushes do not).
[[nodiscard]] int32_t DbfWriteHeader(DbfTable* table, bool zeroY2KRule);

// The warning 208 of DbfCommit on a direct-write table.
constexpr int32_t kStatusNothingToCommit = 208;
