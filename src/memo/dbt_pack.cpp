// The memo copy of a table pack.
//
// The pack runs in phases so that the table's memo fields always point into the memo file
// that is in place under the memo's name, whatever fails:
//   1. copy:     the memos of live records are copied into a temporary memo file, and each
//                field's new block number is noted; nothing of the table changes.
//   2. renumber: the noted fields are rewritten, record by record (the old field bytes are
//                kept, so that the rewrite can be undone), and the table's buffer is flushed.
//   3. swap:     the old memo file becomes the backup and the temporary file takes its name.
// A failure in phase 1 only removes the temporary file. A failure in phases 2 and 3 undoes
// the renumbering, puts the old memo file back under its name (reopened as it was), and
// removes the temporary file. Only once the new file is in place under the memo's name is the
// renumbering final; a failed reopen after that leaves the memo closed but consistent.
//
// A memo field holds its block number as ten ASCII characters, a decimal number right-aligned
// and padded with blanks ("%10ld"); blanks or 0 mean no memo.
#include "memo/dbt_pack.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "memo/dbt.h"
#include "table/dbf_locks.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/io.h"

namespace {

constexpr uint32_t kBlockFieldWidth = 10;
// Temporary names tried before giving up (each try is an exclusive create).
constexpr int32_t kMaxTemporaryNames = 100000;

// One memo field whose block number the pack changes.
struct FieldChange {
  int32_t record;
  uint32_t offset;  // within the record
  uint32_t width;   // bytes of the field that hold the number: min(field length, 10)
  char oldBytes[kBlockFieldWidth];
  char newBytes[kBlockFieldWidth];
};

bool IsBlank(char c) { return c == ' '; }

// The number in a memo field: leading blanks skipped, an optional sign, decimal digits up to
// the first other byte. Values beyond the 32-bit range answer INT32_MAX or INT32_MIN, which no
// memo file reaches.
int32_t ParseBlockNumber(const char* bytes, uint32_t width) {
  uint32_t i = 0;
  while (i < width && IsBlank(bytes[i])) ++i;
  bool negative = false;
  if (i < width && (bytes[i] == '-' || bytes[i] == '+')) negative = bytes[i++] == '-';
  int64_t value = 0;
  for (; i < width && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    value = value * 10 + (bytes[i] - '0');
    if (value > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// "%10ld", right-aligned in the field's width; -229 when the number does not fit.
int32_t FormatBlockNumber(int32_t block, uint32_t width, char out[kBlockFieldWidth]) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "%10ld", static_cast<long>(block));
  if (n < 0) return kErrFieldLength;
  const char* digits = text;
  while (*digits == ' ') ++digits;
  const size_t length = std::strlen(digits);
  if (length > width) return kErrFieldLength;
  std::memset(out, ' ', width);
  std::memcpy(out + (width - length), digits, length);
  return 0;
}

// The open mode that reproduces an open memo file's settings.
uint32_t ModeOf(const DbtMemo& m) {
  uint32_t mode = kDbtDialect;
  if (m.Shared()) mode |= kDbtModeShared;
  if (m.flushEachWrite) mode |= kDbtModeFlush;
  if (m.flags & kDbtFlagLockEachWrite) mode |= kDbtModeSharedUpdate;
  return mode;
}

class PackJob {
 public:
  PackJob(int32_t table, int32_t* memo) : tableHandle_(table), memoRef_(memo) {}
  ~PackJob() { Finish(); }
  PackJob(const PackJob&) = delete;
  PackJob& operator=(const PackJob&) = delete;

  int32_t Run() {
    // Every step answers 0 or its failure: negative, or IoRename's positive 0xC000 + e.
    int32_t r = Prepare();
    if (r == 0) r = CopyMemos();
    if (r == 0) r = Renumber();
    if (r == 0) r = Swap();
    return r;
  }

 private:
  int32_t Prepare() {
    int32_t r = DbfSelect(tableHandle_);
    if (r < 0) return r;
    table_ = DbfTableOf(tableHandle_);
    DbtMemo* old = DbtMemoOf(*memoRef_);
    if (old == nullptr) return SetEngineError(kErrInvalidHandle);
    if (old->ReadOnly() || table_->ReadOnly()) return SetEngineError(kErrReadOnly);
    try {
      memoName_ = old->fileName;
      backupName_ = DbtBackupName(memoName_);
    } catch (const std::bad_alloc&) {
      return SetEngineError(kErrNoMemory);
    }
    oldShared_ = old->Shared();
    oldMode_ = ModeOf(*old);
    if (table_->Shared() && !TableHoldsFile(table_)) {
      r = DbfLockFile(tableHandle_);
      if (r < 0) return r;
      lockedTable_ = true;
    }
    return CreateTemporary();
  }

  int32_t CreateTemporary() {
    for (int32_t counter = 0; counter < kMaxTemporaryNames; ++counter) {
      std::string name;
      try {
        name = DbtTemporaryName(memoName_, counter);
      } catch (const std::bad_alloc&) {
        return SetEngineError(kErrNoMemory);
      }
      bool existed = false;
      int32_t r = DbtCreateNew(name.c_str(), &existed);
      if (r < 0 && existed) continue;
      if (r < 0) return r;
      temporaryName_ = std::move(name);
      // Exclusive, read and write.
      return DbtOpen(&temporary_, temporaryName_.c_str(), kDbtDialect);
    }
    return SetEngineError(kErrCouldNotOpen);
  }

  // Phase 1: copy the live records' memos; the table is only read.
  int32_t CopyMemos() {
    const int32_t count = table_->RecordCount();
    std::string text;
    for (int32_t record = 1; record <= count; ++record) {
      int32_t r = DbfReadRecord(tableHandle_, record);
      if (r < 0) return r;
      if (r == kStatusDeleted) continue;
      for (const DbfField& field : table_->fields) {
        if (field.type != 'M') continue;
        r = CopyField(record, field, &text);
        if (r < 0) return r;
      }
    }
    return 0;
  }

  int32_t CopyField(int32_t record, const DbfField& field, std::string* text) {
    FieldChange change{};
    change.record = record;
    change.offset = static_cast<uint32_t>(field.offset);
    change.width = std::min<uint32_t>(static_cast<uint32_t>(field.length), kBlockFieldWidth);
    if (field.offset < 1 || field.length < 1 ||
        change.offset + change.width > table_->recordImage.size()) {
      return SetEngineError(kErrRecordLength);
    }
    std::memcpy(change.oldBytes, table_->recordImage.data() + change.offset, change.width);
    const int32_t oldBlock = ParseBlockNumber(change.oldBytes, change.width);
    if (oldBlock == 0) return 0;

    int32_t r = DbtRead(*memoRef_, oldBlock, text);
    if (r < 0) return r;
    // An empty memo has nothing to copy: the field becomes "no memo", which reads back the
    // same empty text.
    int32_t newBlock = 0;
    if (!text->empty()) {
      r = DbtWrite(temporary_, &newBlock, *text, 0);
      if (r < 0) return r;
    }
    r = FormatBlockNumber(newBlock, change.width, change.newBytes);
    if (r < 0) return SetEngineError(r);
    if (std::memcmp(change.oldBytes, change.newBytes, change.width) == 0) return 0;
    try {
      changes_.push_back(change);
    } catch (const std::bad_alloc&) {
      return SetEngineError(kErrNoMemory);
    }
    return 0;
  }

  // Rewrites the fields of one record from `from` changes on, with the new or the old bytes.
  // Answers the index after the record's last change.
  int32_t RewriteRecord(size_t from, bool restore, size_t* next) {
    const int32_t record = changes_[from].record;
    size_t i = from;
    int32_t r = DbfReadRecord(tableHandle_, record);
    if (r >= 0) {
      for (; i < changes_.size() && changes_[i].record == record; ++i) {
        const FieldChange& c = changes_[i];
        std::memcpy(table_->recordImage.data() + c.offset, restore ? c.oldBytes : c.newBytes,
                    c.width);
      }
      int32_t number = record;
      r = DbfWriteRecord(tableHandle_, &number, kDbfUpdate);
    }
    while (i < changes_.size() && changes_[i].record == record) ++i;
    *next = i;
    return r;
  }

  // Phase 2: renumber the fields, then write the table's buffered records and header.
  int32_t Renumber() {
    size_t i = 0;
    while (i < changes_.size()) {
      size_t next = i;
      int32_t r = RewriteRecord(i, false, &next);
      // A failed write may still have reached the file: the record is undone with the others.
      renumbered_ = next;
      if (r < 0) return r;
      i = next;
    }
    table_->pending |= kPendingWrite;
    if (!table_->DirectWrite()) {
      int32_t r = DbfFlushBuffer(table_);
      if (r < 0) return r;
    }
    return 0;
  }

  // Phase 3: the old file becomes the backup, the temporary file takes its name.
  int32_t Swap() {
    (void)IoDelete(backupName_.c_str());
    int32_t r = DbtClose(temporary_);
    if (r < 0) return r;
    temporary_ = -1;
    r = DbtClose(*memoRef_);
    if (r < 0) return r;
    *memoRef_ = -1;
    oldClosed_ = true;
    r = IoRename(memoName_.c_str(), backupName_.c_str());
    if (r != 0) return r;
    r = IoRename(temporaryName_.c_str(), memoName_.c_str());
    if (r != 0) {
      // Put the old file back under its name before anything else.
      Engine().engineError = 0;
      if (IoRename(backupName_.c_str(), memoName_.c_str()) != 0) oldLost_ = true;
      return SetEngineError(r);
    }
    swapped_ = true;
    renumbered_ = 0;  // the renumbering is final now
    temporaryName_.clear();
    const uint32_t mode = kDbtDialect | (oldShared_ ? kDbtModeShared : 0);
    return DbtOpen(memoRef_, memoName_.c_str(), mode);
  }

  // Undo what did not become final, release what the pack took.
  void Finish() {
    const int32_t result = Engine().engineError;
    if (!swapped_) {
      UndoRenumbering();
      if (temporary_ >= 0) (void)DbtClose(temporary_);
      if (!temporaryName_.empty()) (void)IoDelete(temporaryName_.c_str());
      if (oldClosed_ && !oldLost_) {
        int32_t reopened = -1;
        if (DbtOpen(&reopened, memoName_.c_str(), oldMode_) >= 0) *memoRef_ = reopened;
      }
    }
    if (lockedTable_) (void)DbfUnlockAll(tableHandle_);
    SetEngineError(result);
  }

  void UndoRenumbering() {
    if (renumbered_ == 0) return;
    // Best effort: each record is restored on its own, whatever happened to the others.
    size_t i = 0;
    while (i < renumbered_) {
      size_t next = i;
      (void)RewriteRecord(i, true, &next);
      i = next;
    }
    if (!table_->DirectWrite()) (void)DbfFlushBuffer(table_);
  }

  const int32_t tableHandle_;
  int32_t* const memoRef_;
  DbfTable* table_ = nullptr;
  std::string memoName_;
  std::string backupName_;
  std::string temporaryName_;   // the temporary file while it is ours to delete
  int32_t temporary_ = -1;      // its handle while open
  bool oldShared_ = false;
  uint32_t oldMode_ = kDbtDialect;
  bool lockedTable_ = false;
  std::vector<FieldChange> changes_;
  size_t renumbered_ = 0;       // changes_[0, renumbered_) are written to the table
  bool oldClosed_ = false;
  bool oldLost_ = false;        // the old file could not be put back under its name
  bool swapped_ = false;
};

size_t BaseStart(const std::string& name) {
  size_t at = name.find_last_of(":\\/");
  return at == std::string::npos ? 0 : at + 1;
}

}  // namespace

std::string DbtDirectoryPart(const std::string& memoName) {
  return memoName.substr(0, BaseStart(memoName));
}

std::string DbtBackupName(const std::string& memoName) {
  const size_t base = BaseStart(memoName);
  const size_t dot = memoName.find_last_of('.');
  const size_t end = (dot == std::string::npos || dot < base) ? memoName.size() : dot;
  return memoName.substr(0, end) + ".BKT";
}

std::string DbtTemporaryName(const std::string& memoName, int32_t counter) {
  return DbtDirectoryPart(memoName) + std::to_string(counter) + ".DBT";
}

int32_t DbtPack(int32_t table, int32_t* memo) {
  if (memo == nullptr) return SetEngineError(kErrNullParameter);
  int32_t result = 0;
  {
    PackJob job(table, memo);
    result = job.Run();
    SetEngineError(result);
  }  // the job's end undoes or releases what it must and keeps the result
  return SetEngineError(result);
}
