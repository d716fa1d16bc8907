// clipdb index TABLE.DBF INDEX.NTX EXPRESSION [--unique] [--descending]: builds the index in
// bulk over every record of the table (deleted records included).
//
// The key's type and length come from evaluating the expression on the first record (on a
// blank record when the table is empty): a text gives a character key of its length (1 to
// 100), a date an 8-byte date key, a number a numeric key. A numeric key takes the length and
// decimals of the field when the expression is exactly one numeric field; for other numeric
// expressions those of the last field the expression read (10 and 0 when it read none). A
// character key over DESCEND of a number records the decimals of the last field read too.
//
// The user's index is never lost: the new index is built under a work name of its own beside
// it (INDEX.NTX.<n>.tmp, the first number whose name is free, taken by exclusive creation) and
// takes the old index's place only when the build succeeded, in one replacing rename. A build
// that fails removes its work file and leaves the old index as it was; so does one that finds
// the old index held open by a program (the program would keep reading the old file). A build
// first removes the work files of the index that earlier builds left when they were killed
// (no program holds them open and no running build claims them, WorkClaim) and names those
// that are held open.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "expr/build_from_expression.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "expr/parser.h"
#include "hostif/profile.h"
#include "index/build.h"
#include "index/ntx_file.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_error.h"
#include "table/io.h"
#include "tools/clipdb.h"
#include "tools/escape.h"
#include "tools/files.h"
#include "tools/handles.h"
#include "tools/walk.h"
#include "tools/record_count.h"
#include "tools/refusals.h"

namespace {

struct KeyShape {
  char type = 0;
  int32_t size = 0;
  int32_t decimals = 0;
};

// The widest numeric key the index engine creates (a key of the number's digits as text).
constexpr int32_t kNumericKeyMaxWidth = 19;

// Evaluates the expression on the table's current record image and derives the key.
int32_t InferKeyShape(int32_t table, const std::string& normalised, KeyShape* shape,
                      std::string* problem) {
  std::vector<char> text(normalised.begin(), normalised.end());
  text.push_back('\0');
  ExprValue value;
  int32_t status = EvaluateExpression(table, text.data(), &value);
  if (status < 0) return status;
  switch (value.type) {
    case 'C':
      shape->type = 'C';
      shape->size = static_cast<int32_t>(value.text.size());
      // DESCEND of a number formatted it with the decimals of the field it read; the index
      // records them for its keys (an index over any other text records 0).
      shape->decimals = LastField().decimals;
      if (shape->size < 1 || shape->size > kNtxMaxKeySize) {
        *problem = "the expression gives a text of " + std::to_string(shape->size) +
                   " characters; a key holds 1 to " + std::to_string(kNtxMaxKeySize);
        return SetEngineError(kErrKeyLength);
      }
      return 0;
    case 'D':
      shape->type = 'D';
      shape->size = 8;
      return 0;
    case 'N':
    case 'F': {
      shape->type = 'N';
      const DbfField* field = DbfTableOf(table)->FieldNamed(normalised.data(), normalised.size());
      if (field && (field->type == 'N' || field->type == 'F')) {
        shape->size = field->length;
        shape->decimals = field->decimals;
      } else {
        shape->size = LastField().length;
        shape->decimals = LastField().decimals;
      }
      if (shape->size > kNumericKeyMaxWidth) {
        *problem = "the expression gives numbers " + std::to_string(shape->size) +
                   " characters wide, and a numeric key holds at most " +
                   std::to_string(kNumericKeyMaxWidth) + "; index a text of it instead, e.g. STR(" +
                   normalised + ", " + std::to_string(kNumericKeyMaxWidth) + ", " +
                   std::to_string(std::min(shape->decimals, kNumericKeyMaxWidth - 2)) + "): " +
                   EngineMessage(kErrKeyLength) + " (engine error " +
                   std::to_string(kErrKeyLength) + ")";
        return SetEngineError(kErrKeyLength);
      }
      return 0;
    }
    default:
      *problem = std::string("the expression gives a value of type ") + value.type +
                 "; keys are texts, dates or numbers";
      return SetEngineError(kErrKeyType);
  }
}

// A build replaces an existing index, but never a file that is something else (a table or
// memo file named by mistake would be lost).
bool MayReplace(const std::string& indexPath) {
  std::error_code error;
  if (!std::filesystem::exists(indexPath, error)) return true;
  IndexHandle index;
  return OpenIndex(index.out(), indexPath) >= 0;
}

constexpr int32_t kMaxWorkNumber = 9999;

// A running build's claim on its work file: a read lock on one byte far beyond any data the
// file holds (and away from the lock offsets of tables and indexes), held through a descriptor
// of its own from before the file's sharing lock of creation is let go until the file took the
// index's place or was removed. The descriptor holds no sharing lock, so the build's own
// exclusive opens of the file are not refused. Between those opens a running build holds no
// sharing lock on its work file; the claim tells it from one left by a killed build, whose
// locks the system dropped with the process.
constexpr off_t kWorkClaimOffset = 2000000000;

struct flock ClaimRegion(short type) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = kWorkClaimOffset;
  region.l_len = 1;
  return region;
}

bool SameFile(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino && sa.st_nlink > 0;
}

class WorkClaim {
 public:
  WorkClaim() = default;
  WorkClaim(const WorkClaim&) = delete;
  WorkClaim& operator=(const WorkClaim&) = delete;
  ~WorkClaim() { Release(); }

  // Claims the file that `created` (a handle that still holds its sharing lock) and `path`
  // both stand for. False when the name no longer stands for that file: a later build took
  // it for one left behind in the moment between its creation and its sharing lock.
  bool Take(const std::string& path, SysHandle created) {
    Release();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct flock region = ClaimRegion(F_RDLCK);
    if (fd_ >= 0 && SameFile(fd_, created) && ::fcntl(fd_, F_OFD_SETLK, &region) == 0) return true;
    Release();
    return false;
  }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // True when a running build claims the file `fd` is open on.
  static bool Held(int fd) {
    struct flock region = ClaimRegion(F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &region) != 0 || region.l_type != F_UNLCK;
  }

 private:
  int fd_ = -1;
};

void ReportHeldWorkFile(const std::string& path) {
  ReportWarning(path, "in the way of the build's work file and held open by a program, perhaps "
                      "a build that still runs; it is left alone");
}

// Removes a work file of the index that no program holds open and no running build claims:
// one left by a build that was killed. It is opened exclusively first, so that no program can
// open it while the claim is looked for and the name removed (a build that made it a moment
// ago holds its sharing lock until it claimed the file, or finds the name gone and takes
// another). Answers true when the file is gone.
bool RemoveLeftover(const std::string& path) {
  if (!IoExists(path.c_str())) {
    ReportHeldWorkFile(path);
    return false;
  }
  SysHandle file = kNoSysHandle;
  if (IoOpen(&file, path.c_str(), kOpenReadOnly, nullptr) < 0) {
    ReportHeldWorkFile(path);
    return false;
  }
  const int named = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const bool leftover = named >= 0 && SameFile(named, file) && !WorkClaim::Held(file);
  const bool removed = leftover && ::unlink(path.c_str()) == 0;
  if (named >= 0) ::close(named);
  (void)IoClose(file);
  if (removed) {
    std::fprintf(stderr, "clipdb: %s: removed, a work file left by a build that did not finish\n",
                 path.c_str());
  } else {
    ReportHeldWorkFile(path);
  }
  return removed;
}

// Removes the work files of earlier builds of the index (INDEX.NTX.<n>.tmp beside it) that
// were left behind, and names those that are held open.
void RemoveLeftoverWorkFiles(const std::string& indexPath) {
  const std::filesystem::path index(indexPath);
  const std::string prefix = index.filename().string() + ".";
  const std::string suffix = ".tmp";
  std::error_code error;
  const std::filesystem::path directory =
      index.has_parent_path() ? index.parent_path() : std::filesystem::path(".");
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string number =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Only the names a build makes: a number up to kMaxWorkNumber without leading zeros.
    if (number.size() > 4 || number.find_first_not_of("0123456789") != std::string::npos ||
        std::to_string(std::stoi(number)) != number)
      continue;
    found.push_back((index.parent_path() / name).string());
  }
  std::sort(found.begin(), found.end());
  for (const std::string& path : found) (void)RemoveLeftover(path);
}

// Takes the first free work name beside the index and claims it (the empty file keeps the name
// taken until the build writes it). Answers 0 or the engine error of the last attempt.
int32_t TakeWorkName(const std::string& indexPath, std::string* workPath, WorkClaim* claim) {
  int32_t status = kErrCouldNotOpen;
  for (int32_t n = 0; n <= kMaxWorkNumber; ++n) {
    *workPath = indexPath + "." + std::to_string(n) + ".tmp";
    SysHandle file = kNoSysHandle;
    bool existed = false;
    status = IoCreateNew(&file, workPath->c_str(), &existed);
    if (status >= 0) {
      const bool claimed = claim->Take(*workPath, file);
      status = IoClose(file);
      if (claimed) return status;
      continue;
    }
    // Made but refused its sharing lock: another build's exclusive open came in between, to
    // look at it as a leftover. The name is taken either way.
    std::error_code error;
    if (!existed && !std::filesystem::exists(*workPath, error)) break;
  }
  workPath->clear();
  return status;
}

// The file a name stands for, to tell our own work file from a later one of the same name.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
  static FileIdentity Of(const std::string& path) {
    struct stat st;
    FileIdentity identity;
    if (::stat(path.c_str(), &st) == 0) identity = FileIdentity{st.st_dev, st.st_ino, true};
    return identity;
  }
  bool operator==(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};

// The work file of a build, removed unless it took the index's place. A failed build deletes
// the file itself; the name may then be taken by another build, whose file is left alone.
class WorkFile {
 public:
  ~WorkFile() {
    if (!path_.empty() && FileIdentity::Of(path_) == identity_) (void)IoDelete(path_.c_str());
  }
  int32_t Take(const std::string& indexPath) {
    RemoveLeftoverWorkFiles(indexPath);
    const int32_t status = TakeWorkName(indexPath, &path_, &claim_);
    if (status >= 0) identity_ = FileIdentity::Of(path_);
    return status;
  }
  const std::string& path() const { return path_; }
  // Gives the finished work file the index's name (and the old index's permissions). Its data
  // reaches the disk first, so that after a crash the name stands for the old index or the
  // whole new one.
  int32_t ReplaceIndex(const std::string& indexPath) {
    SysHandle file = kNoSysHandle;
    int32_t status = IoOpen(&file, path_.c_str(), 0, nullptr);
    if (status < 0) return status;
    status = IoFlush(file);
    const int32_t closed = IoClose(file);
    if (status < 0) return status;
    if (closed < 0) return closed;
    std::error_code error;
    const auto permissions = std::filesystem::status(indexPath, error).permissions();
    if (!error && permissions != std::filesystem::perms::unknown) {
      std::filesystem::permissions(path_, permissions, error);
    }
    status = IoReplace(path_.c_str(), indexPath.c_str());
    if (status >= 0) {
      path_.clear();
      claim_.Release();
    }
    return status;
  }

 private:
  std::string path_;
  FileIdentity identity_;
  WorkClaim claim_;
};

// The refusal of an index another handle holds open, before and after the build.
constexpr int32_t kHeldOpenElsewhere = 0xC000 + kSysSharingViolation;
int ReportHeldOpen(const std::string& indexPath) {
  return ReportFailure(indexPath, "held open by another program; the index is left as it was");
}

// The sort area of the build: the settings' [ZRClipper] BuildSortMemory (bytes), the driver's
// setting too.
NtxBuildOptions BuildOptions() {
  NtxBuildOptions options;
  options.sortMemory = NtxSortMemorySetting(DrvGetProfileInt("ZRClipper", "BuildSortMemory", 0));
  return options;
}

}  // namespace

int RunIndex(const CommandArgs& args) {
  return BuildIndex(FoundFileName(args.positional[0]), FoundFileName(args.positional[1]),
                    args.positional[2],
                    args.Has("--unique"), args.Has("--descending"));
}

int BuildIndex(const std::string& tablePath, const std::string& indexPath,
               const std::string& expression, bool unique, bool descending) {
  if (int refused = RefuseDirectory(tablePath)) return refused;
  if (int refused = RefuseDirectory(indexPath)) return refused;
  if (!MayReplace(indexPath)) {
    return ReportFailure(indexPath, "exists and is not an NTX index; it is left as it is");
  }
  std::error_code error;
  if (std::filesystem::exists(indexPath, error) && !IoExists(indexPath.c_str())) {
    return ReportHeldOpen(indexPath);
  }
  // The table is read alone, so that the index matches one state of it.
  TableHandle table;
  int32_t status = DbfOpen(table.out(), tablePath.c_str(), 6 | 0x100);
  if (status < 0) return ReportTableOpenFailure(tablePath, status);
  status = SettleRecordCount(table.get(), tablePath);
  if (status < 0) return ReportEngineFailure(tablePath, status);
  status = RegisterAllKnownFunctions();
  if (status < 0) return ReportEngineFailure(tablePath, status);

  std::string normalised = expression;
  NormalizeExpression(&normalised);
  if (normalised.empty() || normalised.size() > static_cast<size_t>(kNtxMaxExpressionLength)) {
    return ReportFailure(indexPath, "the key expression must have 1 to " +
                                        std::to_string(kNtxMaxExpressionLength) + " characters");
  }
  if (DbfTableOf(table.get())->RecordCount() > 0) {
    status = DbfReadRecord(table.get(), 1);
    if (status < 0) return ReportEngineFailure(tablePath + ": record 1", status);
  }
  KeyShape shape;
  std::string problem;
  status = InferKeyShape(table.get(), normalised, &shape, &problem);
  if (status < 0 && !problem.empty()) return ReportFailure(indexPath, problem);
  if (status < 0) return ReportEngineFailure(indexPath + ": " + EscapeBytes(expression), status);

  int32_t typeAndOptions = shape.type;
  if (unique) typeAndOptions |= kNtxUnique;
  if (descending) typeAndOptions |= kNtxDescending;
  std::vector<char> text(normalised.begin(), normalised.end());
  text.push_back('\0');
  WorkFile work;
  status = work.Take(indexPath);
  if (status < 0) {
    return ReportFailure(indexPath, std::string("no work file for the build can be made beside "
                                                "it: ") +
                                        EngineMessage(status) + " (engine error " +
                                        std::to_string(status) + ")");
  }
  NtxBuildResult built;
  status = NtxBuildFromExpression(table.get(), work.path().c_str(), typeAndOptions, text.data(),
                                  shape.size, shape.decimals, BuildOptions(), &built);
  if (status == kHostErrorUnknownFunction) {
    return ReportFailure(indexPath, "the expression calls a function the key language lacks");
  }
  if (status < 0) return ReportEngineFailure(indexPath, status);
  status = table.Reset();
  if (status < 0) return ReportEngineFailure(tablePath, status);
  status = work.ReplaceIndex(indexPath);
  if (status == kHeldOpenElsewhere) return ReportHeldOpen(indexPath);
  if (status < 0) return ReportEngineFailure(indexPath, status);

  WriteLine("built " + indexPath + ": " + EscapeBytes(normalised) + ", key " + shape.type + " " +
            std::to_string(shape.size) + " " + std::to_string(shape.decimals) +
            (unique ? ", unique" : "") + (descending ? ", descending" : "") + ", " +
            std::to_string(built.entries) + " entries");
  return kExitOk;
}
