/*
 * Creates DBF files and keeps open ones as DbfTable objects in engine handle slots. DbfCreate
 * checks the field list and writes a header, descriptors and end-of-file marker in one go. DbfOpen
 * normalises the mode, takes a slot, opens the file, decodes the header, sizes the buffers for the
 * write mode and then scans the descriptors, undoing it all on an error. The handle routines go
 * through DbfSelectTable, which sets the engine's current table and clears the engine error.
 * Changes held in the block buffer reach the file through DbfFlushBuffer, which DbfCommit and
 * DbfClose call for tables not in direct-write mode.
 */
#include "table/dbf_table.h"

#include <cstring>
#include <ctime>
#include <new>

#include "host/host_chars.h"
#include "table/dbf_locks.h"
#include "table/dates_numbers.h"
#include "table/dbf_records.h"
#include "table/io.h"

namespace {

// The date replaces the clock only while `set` is true. DbfClearToday drops the flag and leaves
// the old date behind, unused.
struct TodayOverride {
  bool set = false;
  DbfDate date{};
};
TodayOverride& Today() {
  static TodayOverride today;
  return today;
}
bool& ZeroY2KSetting() {
  static bool on = false;
  return on;
}

// ---- Create -------------------------------------------------------------------------------

char UpperChar(char c) {
  // The cast to unsigned char keeps bytes above 0x7F from going in as negative numbers where char
  // is signed.
  return static_cast<char>(Kex$isftoupper(static_cast<unsigned char>(c)));
}

// Checks one field given to DbfCreate and fixes D, L and M in place; adds its length to the
// record length.
int32_t CheckFieldDefinition(DbfFieldDefinition& field, uint32_t* recordLength, uint8_t* version) {
  // The scan covers the whole array, one byte more than a name may have, so a name without a NUL
  // counts as kDbfNameSize + 1 and is refused below.
  const size_t nameLength = strnlen(field.name, sizeof field.name);
  if (nameLength < 1 || nameLength > kDbfNameSize) return kErrFieldName;
  for (size_t i = 0; i < nameLength; ++i) field.name[i] = UpperChar(field.name[i]);
  const char type = UpperChar(static_cast<char>(field.type & 0xFF));
  switch (type) {
    case 'C':
      if (field.length < 1 || field.length > kDbfMaxCharLength) return kErrFieldLength;
      break;
    case 'N':
      if (field.length < 1 || field.length > kDbfMaxNumericLength) return kErrFieldLength;
      // Decimals need room for the point and one digit before it: length 5 allows up to 3 (9.999).
      // Zero decimals needs no point, so a length of 1 is still valid.
      if (field.decimals < 0 || field.decimals > kDbfMaxDecimals ||
          (field.decimals != 0 && field.decimals > field.length - 2)) {
        return kErrDecimals;
      }
      break;
    case 'D':
      field.length = kDbfDateLength;
      field.decimals = 0;
      break;
    case 'L':
      field.length = kDbfLogicalLength;
      field.decimals = 0;
      break;
    // The memo bit set here ends up in the header's version byte; ScanDescriptors refuses an M
    // field in a table whose version lacks it.
    case 'M':
      field.length = kDbfMemoLength;
      field.decimals = 0;
      *version |= kDbfVersionMemoBit;
      break;
    default:
      return kErrFieldType;  // F is read but never created
  }
  // Stores the type back without its higher bits, upper-cased, because DescriptorOf later takes it
  // from the field as it stands.
  field.type = static_cast<unsigned char>(type);
  *recordLength += static_cast<uint32_t>(field.length);
  // The sum already includes the deletion flag byte the caller starts with, so the fields together
  // may take kDbfMaxRecordLength - 1 bytes.
  if (*recordLength > static_cast<uint32_t>(kDbfMaxRecordLength)) return kErrRecordLength;
  return 0;
}

// Expects a field that CheckFieldDefinition has passed. A C length is split over two bytes: 300
// becomes low byte 44 and byte 17 = 1, which ScanDescriptors joins again as 44 + 256 x 1. Other
// types keep their decimals in byte 17.
DbfDescriptor DescriptorOf(const DbfFieldDefinition& field) {
  DbfDescriptor d;
  std::memcpy(d.name, field.name, strnlen(field.name, kDbfNameSize));
  d.type = static_cast<char>(field.type);
  d.lengthLow = static_cast<uint8_t>(field.length & 0xFF);
  d.byte17 = d.type == 'C' ? static_cast<uint8_t>(field.length >> 8)
                           : static_cast<uint8_t>(field.decimals);
  return d;
}

// Closes a created file whatever happened; the first error wins.
int32_t WriteNewTable(const char* fileName, const DbfHeader& header, const DbfFieldDefinition* fields,
                      int32_t count) {
  SysHandle h = kNoSysHandle;
  int32_t r = IoCreate(&h, fileName);
  if (r < 0) return r;
  std::vector<uint8_t> bytes;
  try {
    // One byte beyond the header leaves room for the end-of-file marker. With one field the header
    // is 65 bytes: descriptor at 32 to 63, terminator at 64, marker at 65, 66 bytes in all.
    bytes.resize(header.headerLength + 1u);
  } catch (const std::bad_alloc&) {
    IoClose(h);
    return kErrNoMemory;
  }
  EncodeDbfHeader(header, bytes.data());
  for (int32_t i = 0; i < count; ++i) {
    EncodeDbfDescriptor(DescriptorOf(fields[i]),
                        bytes.data() + kDbfHeaderSize + kDbfDescriptorSize * static_cast<uint32_t>(i));
  }
  bytes[header.headerLength - 1u] = kDbfDescriptorEnd;
  bytes[header.headerLength] = kDbfEndOfFile;
  r = IoSeek(h, 0);
  if (r >= 0) r = IoWrite(h, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  const int32_t closed = IoClose(h);
  if (r < 0) return r;
  return closed < 0 ? closed : 0;
}

// ---- Open ---------------------------------------------------------------------------------

EngineObject* NewTable() { return new (std::nothrow) DbfTable(); }

// Gives the engine's object table the same close path as a direct DbfClose, including the flush
// and the release of locks.
int32_t CloseTableRoutine(int32_t handle) { return DbfClose(handle); }

// The open mode is handed to IoOpen as it stands: its read-only and shared bits are the same.
static_assert(kDbfOpenReadOnly == kOpenReadOnly && kDbfOpenShared == kOpenShared);

// Makes the mode bits consistent before anything is opened. Auto-lock 0x800 becomes 0xE00; with
// read-only, 0x900 becomes 0x700, since a table that is never written needs no write locks. Plain
// shared 0x400 becomes 0x1400.
uint32_t NormaliseOpenMode(uint32_t mode) {
  if (mode & kDbfOpenAutoLock) {
    mode |= kDbfOpenDirectCommit | kDbfOpenShared;
    if (mode & kDbfOpenReadOnly) mode &= ~kDbfOpenAutoLock;
  }
  // A shared table is always written straight through: a buffered shared table would hide
  // its changes from the other processes and overwrite theirs.
  if ((mode & kDbfOpenShared) && !(mode & (kDbfOpenDirectCommit | kDbfOpenDirect))) {
    mode |= kDbfOpenDirect;
  }
  return mode;
}

// The largest value an N or F field can show: length nines with a '.' before the decimals.
double LargestValue(int32_t length, int32_t decimals) {
  // Room for any length a descriptor can give an N or F field, since that length is one byte (at
  // most 255).
  char text[256];
  if (length < 1) return 0.0;
  std::memset(text, '9', static_cast<size_t>(length));
  // Length 5 with 2 decimals puts the point at index 2 and gives 99.99. When the decimals leave no
  // place for a point, the text stays all nines.
  if (decimals > 0 && length - decimals - 1 >= 0) text[length - decimals - 1] = '.';
  return ReadNumberText(text, static_cast<uint32_t>(length));
}

// Decodes the descriptors read from the file into table->fields and checks them.
int32_t ScanDescriptors(DbfTable* table, uint32_t slots) {
  // Byte 0 of a record is the deletion flag, so the first field starts at 1.
  uint32_t offset = 1;
  for (uint32_t i = 0; i < slots; ++i) {
    const uint8_t* raw = table->descriptorBytes.data() + kDbfDescriptorSize * i;
    // The terminator may come before the last slot; a header without one ends the scan at `slots`.
    if (raw[0] == kDbfDescriptorEnd) break;
    DbfDescriptor d = DecodeDbfDescriptor(raw);
    DbfField f;
    std::memcpy(f.storedName, d.name, sizeof f.storedName);
    for (size_t k = 0; d.name[k] != '\0'; ++k) f.name[k] = UpperChar(d.name[k]);
    f.type = UpperChar(d.type);
    f.offset = static_cast<int32_t>(offset);
    f.length = d.lengthLow;
    switch (f.type) {
      case 'C':
        f.length = d.lengthLow + 256 * d.byte17;
        break;
      case 'N':
      case 'F':
        f.decimals = d.byte17;
        f.maxValue = LargestValue(f.length, f.decimals);
        break;
      case 'D':
      case 'L':
        f.decimals = d.byte17;
        break;
      case 'M':
        if (!(table->header.version & kDbfVersionMemoBit)) return kErrBadVersion;
        table->hasMemo = 1;
        break;
      default:
        return kErrFieldType;
    }
    offset += static_cast<uint32_t>(f.length);
    if (f.length > table->widestField) table->widestField = f.length;
    table->fields.push_back(f);
  }
  table->fieldCount = static_cast<int16_t>(table->fields.size());
  // The offset after the last field must equal the header's record length: C 10 and N 5 start at 1
  // and 11 and end at 16. Otherwise field offsets could reach beyond the record image.
  if (offset != table->header.recordLength) return kErrRecordLength;
  return 0;
}

// Needs the decoded header and the table's final flags, since both the sizes and the choice of
// mode come from them.
int32_t SetUpBuffers(DbfTable* table) {
  const uint32_t recordLength = table->RecordLength();
  if (table->DirectWrite()) {
    table->bufferCapacity = 1;
    // In direct-write mode the count stays at one record although blockBuffer is empty; the record
    // image takes its place.
    table->bufferCount = 1;
    table->bufferBytes = static_cast<int32_t>(recordLength);
    // The extra byte holds the end-of-file marker that is written together with an appended
    // record.
    table->appendBytes.resize(recordLength + 1u);
  } else {
    table->bufferCapacity = DbfDefaultBufferRecords(recordLength);
    table->bufferBytes = table->bufferCapacity * static_cast<int32_t>(recordLength);
    table->blockBuffer.resize(static_cast<size_t>(table->bufferBytes));
    table->bufferCount = 0;
  }
  // No record is loaded yet; DbfFlushBuffer writes nothing from the buffer while this is 0.
  table->bufferFirst = 0;
  table->recordImage.assign(recordLength, ' ');
  table->recordImageOwned = 1;
  return 0;
}

// Reads and checks header and descriptors, sets up buffers; the table's file is open.
int32_t LoadTable(DbfTable* table) {
  uint8_t raw[kDbfHeaderSize];
  int32_t r = IoSeek(table->file, 0);
  if (r >= 0) r = IoRead(table->file, raw, kDbfHeaderSize);
  if (r < 0) return r;
  table->header = DecodeDbfHeader(raw);
  const uint8_t version = table->header.version;
  if (version != kDbfVersionPlain && version != kDbfVersionMemo) return kErrBadVersion;
  // Below 65 bytes there is no room for one descriptor and the terminator.
  if (table->header.headerLength < kDbfMinHeaderLength) return kErrHeaderLength;
  // The division drops the terminator and any odd bytes: a header of 97 bytes gives 65 / 32 = 2
  // slots, and 2 x 32 + 1 bytes are then read so that the terminator comes along.
  const uint32_t slots = (table->header.headerLength - kDbfHeaderSize) / kDbfDescriptorSize;
  table->descriptorBytes.resize(kDbfDescriptorSize * slots + 1);
  r = IoSeek(table->file, kDbfHeaderSize);
  if (r >= 0) {
    r = IoRead(table->file, table->descriptorBytes.data(),
               static_cast<uint32_t>(table->descriptorBytes.size()));
  }
  if (r < 0) return r;
  // A zero length would put every record at the same file offset, so it is refused before any
  // buffer is sized from it.
  if (table->header.recordLength == 0) return kErrRecordLength;
  r = SetUpBuffers(table);
  if (r < 0) return r;
  return ScanDescriptors(table, slots);
}

// Sizes that a table of this header may have: expected, +1 (the end-of-file marker), + one
// record length, and exactly 512.
bool SizeMatches(const DbfTable* table, uint32_t size) {
  // Computed in 64 bits because the count comes from the file and a damaged one could wrap a
  // 32-bit product into a plausible size. A 65-byte header with 10 records of 20 bytes accepts
  // 265, 266, 285 and 512.
  const uint64_t expected = table->header.headerLength +
                            static_cast<uint64_t>(table->header.recordCount) *
                                table->header.recordLength;
  return size == expected || size == expected + 1 || size == expected + table->RecordLength() ||
         size == 512;
}

// Fills in the table but undoes nothing on failure; DbfOpen closes the file and frees the slot.
int32_t OpenTable(DbfTable* table, const char* fileName, uint32_t mode) {
  table->dialect = static_cast<uint8_t>(mode & 0xFF);
  table->file = kNoSysHandle;
  uint16_t handleFlags = 0;
  int32_t r = IoOpen(&table->file, fileName, mode & (kOpenReadOnly | kOpenShared), &handleFlags);
  if (r < 0) return r;
  // Read-only and shared follow what IoOpen reports for the handle, not what the mode asked for.
  // All flags must be set before LoadTable, whose buffer setup depends on direct-write mode.
  if (handleFlags & kHandleFlagReadOnly) table->flags |= kTableReadOnly;
  if (handleFlags & kHandleFlagShared) table->flags |= kTableShared;
  if (mode & kDbfOpenDirectCommit) {
    table->flags |= kTableDirectWrite;
    table->commit = 1;
  }
  if (mode & kDbfOpenDirect) table->flags |= kTableDirectWrite;
  if (table->Shared()) {
    if (mode & kDbfOpenAutoLock) table->flags |= kTableAutoLock;
    table->flags |= kTableStaleCount;
  }
  r = LoadTable(table);
  if (r < 0) return r;
  table->fileName = fileName;
  return 0;
}

}  // namespace

// ---- Clock and settings -------------------------------------------------------------------

DbfDate DbfToday() {
  if (Today().set) return Today().date;
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // std::tm counts years from 1900 and months from 0.
  return DbfDate{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday};
}

void DbfSetToday(int32_t year, int32_t month, int32_t day) {
  Today().set = true;
  Today().date = DbfDate{year, month, day};
}

void DbfClearToday() { Today().set = false; }

void DbfSetZeroY2K(bool on) { ZeroY2KSetting() = on; }
bool DbfZeroY2K() { return ZeroY2KSetting(); }

// ---- Routines -----------------------------------------------------------------------------

int32_t DbfCreate(const char* fileName, int32_t fieldCount, DbfFieldDefinition* fields,
                  uint32_t createMode) {
  Engine().engineError = 0;
  DbfHeader header;
  header.recordLength = 1;
  uint32_t recordLength = 1;
  if (createMode & kCreateProductionIndex) {
    createMode &= ~kCreateProductionIndex;
    header.productionIndex = 1;
  }
  // All checks come before WriteNewTable, so a refused definition leaves no file behind. Fields
  // checked before the refused one have already been changed in place.
  if (fieldCount < 1 || fieldCount > kDbfMaxFields) return SetEngineError(kErrFieldCount);
  if (fields == nullptr) return SetEngineError(kErrNullParameter);
  header.version = kDbfVersionPlain;
  for (int32_t i = 0; i < fieldCount; ++i) {
    int32_t r = CheckFieldDefinition(fields[i], &recordLength, &header.version);
    if (r < 0) return SetEngineError(r);
  }
  header.recordLength = static_cast<uint16_t>(recordLength);
  // Even 1023 fields give 32 x 1023 + 33 = 32769, which fits the 16-bit header length.
  header.headerLength = static_cast<uint16_t>(kDbfDescriptorSize * static_cast<uint32_t>(fieldCount) +
                                              kDbfHeaderSize + 1);
  if (fileName == nullptr) return SetEngineError(kErrInvalidFilename);
  const DbfDate today = DbfToday();
  header.year = static_cast<uint8_t>(today.year - 1900);
  header.month = static_cast<uint8_t>(today.month);
  header.day = static_cast<uint8_t>(today.day);
  return SetEngineError(WriteNewTable(fileName, header, fields, fieldCount));
}

int32_t DbfOpen(int32_t* handle, const char* fileName, uint32_t openMode) {
  *handle = -1;
  // Repeated at each open so that the kind is known before AllocHandleSlot has to create an object
  // of it.
  RegisterObjectKind(kKindTable, NewTable, CloseTableRoutine);
  Engine().engineError = 0;
  if (fileName == nullptr || fileName[0] == '\0') return SetEngineError(kErrInvalidFilename);
  int32_t slot = -1;
  EngineObject* object = nullptr;
  int32_t r = AllocHandleSlot(&slot, kKindTable, &object);
  if (r < 0) return r;
  auto* table = static_cast<DbfTable*>(object);
  // The vectors and strings filled during the open may throw; the exception is turned into a
  // status here so that the cleanup below also runs for it.
  try {
    r = OpenTable(table, fileName, NormaliseOpenMode(openMode));
  } catch (const std::bad_alloc&) {
    r = kErrNoMemory;
  }
  if (r < 0) {
    // Undo everything: the file, then the object and its slot.
    (void)table->CloseFile();
    ReleaseHandleSlot(slot);
    return SetEngineError(r);
  }
  *handle = slot;
  Engine().currentTable = table;
  uint32_t size = 0;
  r = IoSize(table->file, &size);
  if (r < 0) {
    (void)table->CloseFile();
    ReleaseHandleSlot(slot);
    // The table was made current just above, so the pointer has to go with its slot.
    Engine().currentTable = nullptr;
    *handle = -1;
    return SetEngineError(kErrReposition);
  }
  // A size mismatch is only a warning: the handle is valid and the caller must still close it.
  return SetEngineError(SizeMatches(table, size) ? 0 : kStatusSizeWarning);
}

DbfTable* DbfSelectTable(int32_t handle) {
  EngineState& engine = Engine();
  // The range is tested before the handle is used as an index. A refused handle leaves the former
  // current table selected and only sets the engine error.
  if (handle < 0 || handle >= static_cast<int32_t>(engine.handles.size()) ||
      engine.handles[static_cast<size_t>(handle)].kind != kKindTable) {
    engine.engineError = kErrInvalidHandle;
    return nullptr;
  }
  auto* table = static_cast<DbfTable*>(engine.handles[static_cast<size_t>(handle)].object.get());
  engine.currentTable = table;
  engine.engineError = 0;
  return table;
}

int32_t DbfSelect(int32_t handle) {
  return DbfSelectTable(handle) != nullptr ? 0 : kErrInvalidHandle;
}

const DbfField* DbfTable::FieldNamed(const char* name, size_t length) const {
  // Keeps field.name[length] inside the array, whose last index is kDbfNameSize. The name passed
  // in needs no NUL of its own.
  if (length > kDbfNameSize) return nullptr;
  for (const DbfField& field : fields) {
    if (std::memcmp(field.name, name, length) == 0 && field.name[length] == '\0') return &field;
  }
  return nullptr;
}

DbfTable* DbfTableOf(int32_t handle) { return HandleObjectAs<DbfTable>(handle, kKindTable); }

DbfTable* DbfCurrent() { return Engine().currentTable; }

int32_t DbfClose(int32_t handle) {
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  DbfTable* table = DbfCurrent();
  // Flush and unlock come first because both can fail with the table still usable; returning there
  // keeps the handle and the unsaved records.
  if (!table->DirectWrite()) {
    r = DbfFlushBuffer(table);
    if (r < 0) return r;
  }
  if (table->lockState != kLockNone) {
    r = UnlockTableAll(table);
    if (r < 0) return SetEngineError(r);
  }
  // From here the close is final: an error from CloseFile is reported, but the slot is released
  // all the same.
  r = table->CloseFile();
  Engine().currentTable = nullptr;
  ReleaseHandleSlot(handle);
  return SetEngineError(r < 0 ? r : 0);
}

int32_t DbfCommit(int32_t handle) {
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  DbfTable* table = DbfCurrent();
  // Tested before direct-write mode, so a read-only table gives the error even when it is also a
  // direct-write one.
  if (table->ReadOnly()) return SetEngineError(kErrReadOnly);
  if (table->DirectWrite()) return SetEngineError(kStatusNothingToCommit);
  return DbfFlushBuffer(table);
}

// Returns the status without storing it as the engine error; that is left to the caller, as
// DbfFlushBuffer does. For 2024 the year byte is 124, or 24 under the ZEROY2K rule.
int32_t DbfWriteHeader(DbfTable* table, bool zeroY2KRule) {
  const DbfDate today = DbfToday();
  const int32_t year = (zeroY2KRule && DbfZeroY2K()) ? today.year % 100 : today.year - 1900;
  table->header.year = static_cast<uint8_t>(year);
  table->header.month = static_cast<uint8_t>(today.month);
  table->header.day = static_cast<uint8_t>(today.day);
  uint8_t raw[kDbfHeaderSize];
  EncodeDbfHeader(table->header, raw);
  int32_t r = IoSeek(table->file, 0);
  if (r >= 0) r = IoWrite(table->file, raw, kDbfHeaderSize, table->commit);
  if (r < 0) return r;
  // The raw copy changes only after a successful write, whereas the decoded date above has changed
  // even if the write failed.
  std::memcpy(table->header.raw, raw, kDbfHeaderSize);
  return 0;
}

int32_t DbfFlushBuffer(DbfTable* table) {
  if (table == nullptr) return SetEngineError(kErrInvalidHandle);
  if (table->pending != 0 && table->bufferFirst != 0 && !table->DirectWrite()) {
    // With a 65-byte header, 20-byte records and records 9 to 16 loaded, the write starts at 65 +
    // 8 x 20 = 225 and covers 160 bytes.
    const uint64_t at = table->RecordOffset(table->bufferFirst);
    const uint64_t bytes = static_cast<uint64_t>(table->bufferCount) * table->RecordLength();
    // IoSeek is given a 32-bit offset, so a block ending beyond that range is refused rather than
    // written at a wrapped position.
    if (at + bytes > UINT32_MAX) return SetEngineError(kErrReposition);
    int32_t r = IoSeek(table->file, static_cast<uint32_t>(at));
    if (r >= 0 && bytes > 0) {
      r = IoWrite(table->file, table->blockBuffer.data(), static_cast<uint32_t>(bytes),
                  table->commit);
    }
    if (r < 0) return SetEngineError(r);
    // Written after the records, so that a failed record write leaves the old count in the file's
    // header instead of one that covers records not there.
    r = DbfWriteHeader(table, false);
    if (r >= 0 && (table->pending & kPendingEof)) {
      // The marker goes where the next record would start: with 16 records of 20 bytes after a
      // 65-byte header, at 385.
      const uint64_t end = table->RecordOffset(table->RecordCount() + 1);
      if (end > UINT32_MAX) {
        r = kErrReposition;
      } else {
        r = IoSeek(table->file, static_cast<uint32_t>(end));
        if (r >= 0) r = IoWrite(table->file, &kDbfEndOfFile, 1, table->commit);
      }
    }
    if (r < 0) return SetEngineError(r);
    // Cleared only when every write has succeeded. After a failure the marks remain, and the next
    // flush writes the same bytes to the same places again.
    table->pending = 0;
    table->bufferState = kBufferClean;
  }
  int32_t r = IoFlush(table->file);
  return SetEngineError(r < 0 ? r : 0);
}

int32_t DbfInfo(int32_t handle, DbfInfoRecord* info) {
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  const DbfTable* table = DbfCurrent();
  info->fileName = table->fileName.c_str();
  info->dialect = table->dialect;
  info->hasMemo = table->hasMemo;
  info->productionIndex = table->header.productionIndex;
  info->transaction = table->header.transaction;
  info->encryption = table->header.encryption;
  // Auto-lock and the stale-count mark are internal and are masked out.
  info->flags = table->flags & (kTableReadOnly | kTableShared | kTableDirectWrite);
  info->lockState = table->lockState;
  info->lockCount = table->lockCount;
  return 0;
}

// Hands out the address of the table's own record image, not a copy, so it must not be used after
// the table is closed.
int32_t DbfRecordLayout(int32_t handle, int32_t* recordLength, int32_t* fieldCount,
                        uint8_t** recordImage) {
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  DbfTable* table = DbfCurrent();
  *recordLength = static_cast<int32_t>(table->RecordLength());
  *fieldCount = table->fieldCount;
  *recordImage = table->recordImage.data();
  return 0;
}
