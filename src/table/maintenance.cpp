#include "table/maintenance.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "table/dbf_format.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"

namespace {

bool IsDirectorySeparator(char c) { return c == ':' || c == '\\' || c == '/'; }

size_t FileNameStart(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    if (IsDirectorySeparator(name[i - 1])) return i;
  }
  return 0;
}

bool SameLettersIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if ((x >= 'a' && x <= 'z' ? x - 32 : x) != (y >= 'a' && y <= 'z' ? y - 32 : y)) return false;
  }
  return true;
}

// Bytes the rewrite moves per read and write.
constexpr uint32_t kChunkBytes = 1u << 16;

// What a rewrite keeps of the table's records.
enum class Keep { kLive, kNone };

// The mode of an open that gives the table back as it is now (invariant 5).
uint32_t ReopenMode(const DbfTable& table) {
  uint32_t mode = table.dialect;
  if (table.DirectWrite()) mode |= table.commit ? kDbfOpenDirectCommit : kDbfOpenDirect;
  if (table.Shared()) mode |= kDbfOpenShared;
  if (table.flags & kTableAutoLock) mode |= kDbfOpenAutoLock;
  return mode;
}

// Writes the work table: the table's header area as stored (header and descriptor bytes up to
// the header length), the records kept, the end-of-file marker, then the header with the new
// count and today's date; flushed to disk. The table must be flushed: its file is read.
int32_t WriteWorkTable(const DbfTable& table, SysHandle work, Keep keep) {
  const uint32_t headerLength = table.header.headerLength;
  const uint32_t recordLength = table.RecordLength();
  if (headerLength < kDbfMinHeaderLength || recordLength == 0) return kErrCorrupted;
  std::vector<uint8_t> bytes(headerLength);
  int32_t r = IoReadAt(table.file, bytes.data(), headerLength, 0);
  if (r >= 0) r = IoWriteAt(work, bytes.data(), headerLength, 0, 0);
  uint64_t out = headerLength;
  uint32_t kept = 0;
  const uint32_t perChunk = kChunkBytes / recordLength > 0 ? kChunkBytes / recordLength : 1;
  bytes.assign(static_cast<size_t>(perChunk) * recordLength, 0);
  const uint32_t count = table.header.recordCount;
  for (uint32_t first = 0; r >= 0 && keep == Keep::kLive && first < count; first += perChunk) {
    const uint32_t n = count - first < perChunk ? count - first : perChunk;
    r = IoReadAt(table.file, bytes.data(), n * recordLength,
                 headerLength + static_cast<uint64_t>(first) * recordLength);
    if (r < 0) break;
    uint32_t live = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* record = bytes.data() + static_cast<size_t>(i) * recordLength;
      if (record[0] != kDbfActive) continue;
      if (live != i) std::copy(record, record + recordLength, bytes.data() + live * recordLength);
      ++live;
    }
    if (live > 0) r = IoWriteAt(work, bytes.data(), live * recordLength, out, 0);
    out += static_cast<uint64_t>(live) * recordLength;
    kept += live;
  }
  if (r >= 0) r = IoWriteAt(work, &kDbfEndOfFile, 1, out, 0);
  if (r >= 0) {
    DbfHeader header = table.header;
    header.recordCount = kept;
    const DbfDate today = DbfToday();
    header.year = static_cast<uint8_t>(today.year - 1900);
    header.month = static_cast<uint8_t>(today.month);
    header.day = static_cast<uint8_t>(today.day);
    uint8_t encoded[kDbfHeaderSize];
    EncodeDbfHeader(header, encoded);
    r = IoWriteAt(work, encoded, kDbfHeaderSize, 0, 0);
  }
  if (r >= 0) r = IoFlush(work);
  return r;
}

// Makes the table exclusive (invariant 1); *upgraded tells whether it must be made shared
// again when the rewrite stops before the table is closed.
int32_t MakeExclusive(DbfTable* table, bool* upgraded) {
  *upgraded = false;
  if (!table->Shared()) return 0;
  bool sharedAgain = false;
  if (IoUpgradeSharing(table->file, &sharedAgain) != 0) {
    return SetEngineError(sharedAgain ? kMaintSharedElsewhere : kErrInvalidAccess);
  }
  *upgraded = true;
  return 0;
}

// Where the table's current contents are kept while the work table takes its name.
struct Backup {
  std::string name;
  bool renamed = false;  // made by renaming the table away (no hard links here)
};

int32_t MakeBackup(const std::string& tableName, Backup* backup) {
  (void)IoDelete(backup->name.c_str());  // a missing backup is no error
  int32_t r = IoLink(tableName.c_str(), backup->name.c_str());
  if (r == kIoLinkRefused) {
    r = IoRename(tableName.c_str(), backup->name.c_str());
    backup->renamed = r == 0;
  }
  return r;
}

// Opens the table again with its remembered mode and records-per-buffer; *handle is -1 when
// the open fails.
int32_t Reopen(const std::string& tableName, uint32_t mode, int32_t bufferRecords,
               int32_t* handle) {
  int32_t r = DbfOpen(handle, tableName.c_str(), mode);
  if (r < 0) {
    *handle = -1;
    return r;
  }
  if (bufferRecords > 0) (void)DbfBufferRecords(*handle, &bufferRecords, kDbfBufferSet);
  return r;
}

// A rename's failure as the maintenance routines answer it: another handle holding the file is
// kMaintSharedElsewhere, every other refusal of the system access denied.
int32_t RenameResult(int32_t r) {
  if (r == 0xC000 + kSysSharingViolation) return kMaintSharedElsewhere;
  if (r >= 0xC000) return kErrAccessDenied;
  return r;
}

// Builds the work table; on failure nothing of it is left (unless its deletion fails).
int32_t BuildWorkTable(const DbfTable& table, Keep keep, std::string* workName) {
  SysHandle work = kNoSysHandle;
  int32_t r = MaintTakeNumberedName(
      [&](uint32_t n) { return MaintPackWorkName(table.fileName, n); }, UINT32_MAX - 1, workName,
      &work);
  if (r < 0) return r;
  r = WriteWorkTable(table, work, keep);
  const int32_t c = IoClose(work);
  if (r >= 0 && c < 0) r = c;
  if (r < 0) (void)IoDelete(workName->c_str());
  return r;
}

// Puts the work table in the table's place (invariant 2), or undoes what it did.
int32_t SwapIn(const std::string& tableName, const std::string& workName, bool withBackup) {
  Backup backup{MaintBackupName(tableName)};
  int32_t r = withBackup ? MakeBackup(tableName, &backup) : 0;
  // Rename failures are positive (0xC000 + e): anything but 0 is one.
  if (r == 0) r = IoReplace(workName.c_str(), tableName.c_str());
  if (r == 0) return 0;
  if (backup.renamed) (void)IoRename(backup.name.c_str(), tableName.c_str());
  (void)IoDelete(workName.c_str());
  return RenameResult(r);
}

// The shared rewrite of DbfPack and DbfRecreateEmpty.
int32_t RewriteTable(int32_t* handle, Keep keep, bool withBackup) {
  DbfTable* table = DbfSelectTable(*handle);
  if (table == nullptr) return Engine().engineError;
  if (table->ReadOnly()) return SetEngineError(kErrReadOnly);
  const std::string tableName = table->fileName;
  if (withBackup && MaintIsOwnBackup(tableName)) return SetEngineError(kMaintNoFreeName);
  int32_t r = DbfFlushBuffer(table);
  if (r < 0) return r;
  if (table->Shared() && (r = RefreshRecordCount(table)) < 0) return SetEngineError(r);
  bool upgraded = false;
  if ((r = MakeExclusive(table, &upgraded)) != 0) return r;

  const uint32_t mode = ReopenMode(*table);
  int32_t bufferRecords = 0;
  if (!table->DirectWrite()) (void)DbfBufferRecords(*handle, &bufferRecords, kDbfBufferGet);
  std::string workName;
  r = BuildWorkTable(*table, keep, &workName);
  if (r >= 0) r = DbfClose(*handle);
  if (r < 0 && DbfTableOf(*handle) != nullptr) {
    // Still open and unchanged: the other handles get their sharing back.
    if (!workName.empty()) (void)IoDelete(workName.c_str());
    if (upgraded) (void)IoDowngradeSharing(table->file);
    return SetEngineError(r);
  }
  *handle = -1;
  if (r >= 0) {
    r = SwapIn(tableName, workName, withBackup);
  } else {
    (void)IoDelete(workName.c_str());
  }
  const int32_t reopened = Reopen(tableName, mode, bufferRecords, handle);
  if (r != 0) return SetEngineError(r);
  return SetEngineError(reopened < 0 ? reopened : 0);
}

}  // namespace

std::string MaintDirectoryPart(std::string_view name) {
  return std::string(name.substr(0, FileNameStart(name)));
}

std::string MaintReplaceExtension(std::string_view name, std::string_view extension) {
  const size_t start = FileNameStart(name);
  const size_t dot = name.find_last_of('.');
  const size_t end = dot != std::string_view::npos && dot >= start ? dot : name.size();
  std::string result(name.substr(0, end));
  result += extension;
  return result;
}

std::string MaintBackupName(std::string_view tableName) {
  return MaintReplaceExtension(tableName, ".BAK");
}

bool MaintIsOwnBackup(std::string_view tableName) {
  return SameLettersIgnoringCase(MaintBackupName(tableName), tableName);
}

std::string MaintRebuildWorkName(std::string_view indexName) {
  return MaintReplaceExtension(indexName, ".$$$");
}

std::string MaintPackWorkName(std::string_view tableName, uint32_t n) {
  return MaintDirectoryPart(tableName) + std::to_string(n) + ".DBF";
}

std::string MaintDynamicName(std::string_view directory, uint32_t n) {
  char number[16];
  std::snprintf(number, sizeof number, "%03u", n);
  return std::string(directory) + "DYN" + number + ".$$$";
}

int32_t MaintTakeRebuildWorkName(const std::string& workName) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    SysHandle h = kNoSysHandle;
    bool existed = false;
    const int32_t r = IoCreateNew(&h, workName.c_str(), &existed);
    if (r >= 0) return SetEngineError(IoClose(h) < 0 ? Engine().engineError : 0);
    if (!existed) return r;
    // Left by a rebuild that did not finish, unless another handle still holds it.
    if (attempt == 0 && IoDelete(workName.c_str()) != 0) break;
  }
  return SetEngineError(kMaintSharedElsewhere);
}

int32_t DynamicIndexName(std::string* name) {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return SetEngineError(kErrPathNotFound);
    buffer.resize(buffer.size() * 2);
  }
  std::string directory(buffer.data());
  if (directory.empty() || !IsDirectorySeparator(directory.back())) directory += '/';
  SysHandle h = kNoSysHandle;
  int32_t r = MaintTakeNumberedName([&](uint32_t n) { return MaintDynamicName(directory, n); },
                                    999, name, &h);
  if (r != 0) return r;
  return SetEngineError(IoClose(h) < 0 ? Engine().engineError : 0);
}

int32_t DbfPack(int32_t* handle) { return RewriteTable(handle, Keep::kLive, true); }

int32_t DbfRecreateEmpty(int32_t* handle) { return RewriteTable(handle, Keep::kNone, false); }

namespace {

// MaintCopyFile; *touched tells whether the target was created or emptied.
int32_t CopyInto(const char* from, const char* to, bool* touched) {
  *touched = false;
  SysHandle in = kNoSysHandle;
  uint16_t flags = 0;
  int32_t r = IoOpen(&in, from, kOpenReadOnly | kOpenShared, &flags);
  if (r < 0) return r;
  SysHandle out = kNoSysHandle;
  r = IoCreate(&out, to);
  *touched = r >= 0;
  uint32_t length = 0;
  if (r >= 0) r = IoSize(in, &length);
  std::vector<uint8_t> bytes(kChunkBytes);
  for (uint64_t at = 0; r >= 0 && at < length; at += kChunkBytes) {
    const uint32_t n = length - at < kChunkBytes ? static_cast<uint32_t>(length - at) : kChunkBytes;
    r = IoReadAt(in, bytes.data(), n, at);
    if (r >= 0) r = IoWriteAt(out, bytes.data(), n, at, 0);
  }
  if (r >= 0) r = IoFlush(out);
  if (out != kNoSysHandle) {
    const int32_t c = IoClose(out);
    if (r >= 0 && c < 0) r = c;
  }
  (void)IoClose(in);
  return SetEngineError(r < 0 ? r : 0);
}

}  // namespace

int32_t MaintCopyFile(const char* from, const char* to) {
  bool touched = false;
  return CopyInto(from, to, &touched);
}

int32_t MaintMoveFileSet(const std::vector<MaintFileMove>& files, MaintMoveMode mode) {
  for (size_t i = 0; i < files.size(); ++i) {
    const MaintFileMove& f = files[i];
    bool touched = false;
    const int32_t r = mode == MaintMoveMode::kRename
                          ? IoRename(f.from.c_str(), f.to.c_str())
                          : CopyInto(f.from.c_str(), f.to.c_str(), &touched);
    if (r == 0) continue;
    // Undo what was done, the latest first; a copy that failed may have left a partial target.
    if (touched) (void)IoDelete(f.to.c_str());
    for (size_t j = i; j > 0; --j) {
      const MaintFileMove& done = files[j - 1];
      if (mode == MaintMoveMode::kRename) {
        (void)IoRename(done.to.c_str(), done.from.c_str());
      } else {
        (void)IoDelete(done.to.c_str());
      }
    }
    return SetEngineError(r);
  }
  return SetEngineError(0);
}
