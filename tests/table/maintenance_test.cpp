// Table maintenance: work and backup names, the pack and the empty re-creation with their
// failure paths (a fault loop over every system call they make, a killed pack), and copying or
// renaming a set of files as one step.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "table/maintenance.h"
#include "maintenance_support.h"
#include "table_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace maintenance_test;

// ---------------------------------------------------------------------------------------------
// Names.

struct NameCase {
  const char* name;
  const char* directory;
  const char* backup;
  const char* work;
};

TEST(MaintenanceNames, DirectoryBackupAndWorkNames) {
  const NameCase cases[] = {
      {"C:\\DATA\\CUST.DBF", "C:\\DATA\\", "C:\\DATA\\CUST.BAK", "C:\\DATA\\CUST.$$$"},
      {"data/cust.dbf", "data/", "data/cust.BAK", "data/cust.$$$"},
      {"a/b\\CUST", "a/b\\", "a/b\\CUST.BAK", "a/b\\CUST.$$$"},
      {"dir.x/CUST", "dir.x/", "dir.x/CUST.BAK", "dir.x/CUST.$$$"},
      {"C:CUST.DBF", "C:", "C:CUST.BAK", "C:CUST.$$$"},
      {"CUST.DBF", "", "CUST.BAK", "CUST.$$$"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaintDirectoryPart(c.name), c.directory);
    EXPECT_EQ(MaintBackupName(c.name), c.backup);
    EXPECT_EQ(MaintRebuildWorkName(c.name), c.work);
  }
  EXPECT_EQ(MaintPackWorkName("C:\\DATA\\CUST.DBF", 0), "C:\\DATA\\0.DBF");
  EXPECT_EQ(MaintPackWorkName("CUST.DBF", 12), "12.DBF");
  EXPECT_EQ(MaintDynamicName("/tmp/", 2), "/tmp/DYN002.$$$");
  EXPECT_TRUE(MaintIsOwnBackup("x/OLD.BAK"));
  EXPECT_TRUE(MaintIsOwnBackup("old.bak"));
  EXPECT_FALSE(MaintIsOwnBackup("x.bak/OLD.DBF"));
  // Long directories are not cut.
  const std::string deep = std::string(300, 'd') + "/T.DBF";
  EXPECT_EQ(MaintPackWorkName(deep, 1), std::string(300, 'd') + "/1.DBF");
}

class MaintenanceTest : public EngineTest {};

// A name another handle holds open counts as absent for IoExists; exclusive creation still
// sees it, so the search moves on instead of taking that file.
TEST_F(MaintenanceTest, NumberedNamesSkipFilesHeldOpenAndPresent) {
  const std::string table = dir_.File("CUST.DBF");
  WriteBytes(dir_.File("0.DBF"), {1, 2, 3});
  SysHandle held = kNoSysHandle;
  uint16_t flags = 0;
  ASSERT_EQ(IoOpen(&held, dir_.File("0.DBF").c_str(), 0, &flags), 0);  // exclusive
  ASSERT_EQ(IoExists(dir_.File("0.DBF").c_str()), 0);
  std::string name;
  SysHandle h = kNoSysHandle;
  ASSERT_EQ(MaintTakeNumberedName([&](uint32_t n) { return MaintPackWorkName(table, n); }, 9,
                                  &name, &h),
            0);
  EXPECT_EQ(name, dir_.File("1.DBF"));
  (void)IoClose(h);
  (void)IoClose(held);
  EXPECT_EQ(FileBytes(dir_.File("0.DBF")), (std::vector<uint8_t>{1, 2, 3}));

  // Dynamic index names, in the current directory.
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  WriteBytes(dir_.File("DYN000.$$$"), {});
  WriteBytes(dir_.File("DYN001.$$$"), {});
  int32_t r = DynamicIndexName(&name);
  fs::current_path(before);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(fs::path(name), fs::path(dir_.path()) / "DYN002.$$$");
  EXPECT_TRUE(fs::exists(name));
}

TEST_F(MaintenanceTest, AllDynamicNamesTakenAnswers45) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  for (int n = 0; n < 1000; ++n) WriteBytes(MaintDynamicName("", n), {});
  std::string name;
  const int32_t r = DynamicIndexName(&name);
  fs::current_path(before);
  EXPECT_EQ(r, kMaintNoFreeName);
}

// A stale rebuild work file is taken over; one that another handle holds is refused.
TEST_F(MaintenanceTest, RebuildWorkNameTakesStaleFileNotHeldOne) {
  const std::string work = MaintRebuildWorkName(dir_.File("CUSTNAME.NTX"));
  EXPECT_EQ(work, dir_.File("CUSTNAME.$$$"));
  WriteBytes(work, {9, 9});
  ASSERT_EQ(MaintTakeRebuildWorkName(work), 0);
  EXPECT_EQ(fs::file_size(work), 0u);
  SysHandle held = kNoSysHandle;
  uint16_t flags = 0;
  ASSERT_EQ(IoOpen(&held, work.c_str(), kOpenShared, &flags), 0);
  EXPECT_EQ(MaintTakeRebuildWorkName(work), kMaintSharedElsewhere);
  (void)IoClose(held);
}

// ---------------------------------------------------------------------------------------------
// Pack and empty re-creation.

TEST_F(MaintenanceTest, PackKeepsLiveRecordsHeaderAndDescriptorBytes) {
  const std::string path = dir_.File("CUST.DBF");
  MakeSample(path, 10);
  const std::vector<uint8_t> before = FileBytes(path);
  WriteBytes(dir_.File("0.DBF"), {7});  // taken: the pack works in 1.DBF
  DbfSetToday(2027, 3, 4);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6 | kDbfOpenDirect), 0);
  const int32_t old = h;
  ASSERT_EQ(DbfPack(&h), 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(h, old);  // the released slot is taken again by the reopen
  DbfTable* table = DbfTableOf(h);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->DirectWrite());
  EXPECT_EQ(table->commit, 0);  // direct write without commit stays so
  EXPECT_EQ(table->RecordCount(), LiveCount(10));
  ASSERT_EQ(DbfClose(h), 0);

  const std::vector<uint8_t> after = FileBytes(path);
  const uint16_t headerLength = before[8] | (before[9] << 8);
  ASSERT_EQ(after.size(), headerLength + LiveCount(10) * 19u + 1);
  EXPECT_EQ(after[1], 127);
  EXPECT_EQ(after[2], 3);
  EXPECT_EQ(after[3], 4);
  EXPECT_EQ(after[4], LiveCount(10));
  for (size_t i = 8; i < headerLength; ++i) EXPECT_EQ(after[i], before[i]) << "byte " << i;
  EXPECT_EQ(after.back(), kDbfEndOfFile);
  EXPECT_EQ(Numbers(Records(path)), Expected(10, true));
  EXPECT_EQ(FileBytes(dir_.File("CUST.BAK")), before);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"CUST.DBF", "CUST.BAK", "0.DBF"}));
}

// The table stays under its name through the whole pack: it is never renamed away, and it is
// there when the packed table replaces it.
class SwapWatcher : public IoBackend {
 public:
  std::string table;
  bool renamedAway = false;
  int replacesOverTable = 0;
  bool tableMissingAtReplace = false;
  int Rename(const char* from, const char* to) override {
    if (table == from) renamedAway = true;
    return IoBackend::Rename(from, to);
  }
  int Replace(const char* from, const char* to) override {
    if (table == to) {
      ++replacesOverTable;
      if (!fs::exists(to)) tableMissingAtReplace = true;
    }
    return IoBackend::Replace(from, to);
  }
};

TEST_F(MaintenanceTest, PackNeverLeavesTheNameWithoutATable) {
  const std::string path = dir_.File("CUST.DBF");
  MakeSample(path, 10);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6 | kDbfOpenShared), 0);
  SwapWatcher watcher;
  watcher.table = path;
  IoSetBackend(&watcher);
  const int32_t r = DbfPack(&h);
  IoSetBackend(nullptr);
  ASSERT_EQ(r, 0);
  EXPECT_FALSE(watcher.renamedAway);
  EXPECT_EQ(watcher.replacesOverTable, 1);
  EXPECT_FALSE(watcher.tableMissingAtReplace);
  ASSERT_EQ(DbfClose(h), 0);
  EXPECT_EQ(Numbers(Records(path)), Expected(10, true));
  EXPECT_EQ(Numbers(Records(dir_.File("CUST.BAK"))), Expected(10, false));
}

TEST_F(MaintenanceTest, RecreateEmptyKeepsHeaderAndDescriptorsAndMakesNoBackup) {
  const std::string path = dir_.File("CUST.DBF");
  MakeSample(path, 6);
  const std::vector<uint8_t> before = FileBytes(path);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6 | kDbfOpenShared), 0);
  ASSERT_EQ(DbfRecreateEmpty(&h), 0);
  ASSERT_NE(DbfTableOf(h), nullptr);
  EXPECT_TRUE(DbfTableOf(h)->Shared());
  EXPECT_EQ(DbfTableOf(h)->RecordCount(), 0);
  ASSERT_EQ(DbfClose(h), 0);
  const std::vector<uint8_t> after = FileBytes(path);
  const uint16_t headerLength = before[8] | (before[9] << 8);
  ASSERT_EQ(after.size(), headerLength + 1u);
  EXPECT_EQ(after[4], 0);
  EXPECT_EQ(after[29], 0x57);
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 8, after.begin() + headerLength),
            std::vector<uint8_t>(before.begin() + 8, before.begin() + headerLength));
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"CUST.DBF"}));
}

TEST_F(MaintenanceTest, PackOfOwnBackupNameAndReadOnlyTableAreRefused) {
  const std::string path = dir_.File("OLD.BAK");
  MakeSample(path, 4);
  const std::vector<uint8_t> before = FileBytes(path);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6), 0);
  EXPECT_EQ(DbfPack(&h), kMaintNoFreeName);
  EXPECT_NE(DbfTableOf(h), nullptr);
  ASSERT_EQ(DbfClose(h), 0);
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6 | kDbfOpenReadOnly), 0);
  EXPECT_EQ(DbfPack(&h), kErrReadOnly);
  ASSERT_EQ(DbfClose(h), 0);
  EXPECT_EQ(FileBytes(path), before);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"OLD.BAK"}));
}

// Another process has the table open: the pack answers 32 with nothing changed, and the
// table's shared lock is back (an exclusive open elsewhere is still refused, a shared one not).
TEST_F(MaintenanceTest, PackWhileOpenElsewhereAnswers32AndKeepsSharing) {
  const std::string path = dir_.File("CUST.DBF");
  MakeSample(path, 8);
  const std::vector<uint8_t> before = FileBytes(path);
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int32_t hc = -1;
    char c = 0;
    if (EngineStartup(255, 15) != 0 || DbfOpen(&hc, path.c_str(), 6 | kDbfOpenShared) != 0) _exit(1);
    if (write(toParent[1], "o", 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6 | kDbfOpenShared), 0);
  const int32_t old = h;
  EXPECT_EQ(DbfPack(&h), kMaintSharedElsewhere);
  EXPECT_EQ(h, old);
  ASSERT_NE(DbfTableOf(h), nullptr);
  EXPECT_EQ(DbfReadRecord(h, 1), 0);
  EXPECT_EQ(RunChild([&] {
              int32_t x = -1;
              return DbfOpen(&x, path.c_str(), 6) < 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(RunChild([&] {
              int32_t x = -1;
              return DbfOpen(&x, path.c_str(), 6 | kDbfOpenShared) == 0 ? 0 : 1;
            }),
            0);
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(DbfClose(h), 0);
  EXPECT_EQ(FileBytes(path), before);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"CUST.DBF"}));
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

int OpenDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (d && ::readdir(d)) ++n;
  if (d) ::closedir(d);
  return n;
}

// Fail the n-th call of each kind, n = 1, 2, ... until no fault fires, for a pack and an empty
// re-creation of a table opened shared, buffered and direct. After each run: the table opens
// with all its records or exactly the live ones (none for the re-creation) once the rewrite
// completed; the caller's handle is the open table or -1; no engine handle or descriptor
// leaks; no work file is left unless deleting it was the injected fault.
TEST_F(MaintenanceTest, FaultLoopLeavesTheTableWholeAndOpen) {
  constexpr int kCount = 300;  // several read chunks of 19-byte records
  const std::string path = dir_.File("CUST.DBF");
  MakeSample(path, kCount);
  const std::vector<uint8_t> pristine = FileBytes(path);
  const uint32_t modes[] = {6 | kDbfOpenShared, 6, 6 | kDbfOpenDirect};
  int runs = 0;
  for (bool empty : {false, true}) {
    for (uint32_t mode : modes) {
      for (int k = 0; k < NthFault::kKinds; ++k) {
        for (int n = 1;; ++n) {
          SCOPED_TRACE(testing::Message() << (empty ? "empty" : "pack") << " mode " << mode
                                          << " kind " << k << " n " << n);
          fs::remove(dir_.File("CUST.BAK"));
          WriteBytes(path, pristine);
          const int descriptors = OpenDescriptors();
          int32_t h = -1;
          ASSERT_EQ(DbfOpen(&h, path.c_str(), mode), 0);
          NthFault fault(static_cast<NthFault::Kind>(k));
          fault.failAt = n;
          IoSetBackend(&fault);
          const int32_t r = empty ? DbfRecreateEmpty(&h) : DbfPack(&h);
          IoSetBackend(nullptr);
          ++runs;
          if (h >= 0) {
            ASSERT_NE(DbfTableOf(h), nullptr);
            EXPECT_EQ(DbfTableOf(h)->Shared(), (mode & kDbfOpenShared) != 0);
            ASSERT_GE(DbfClose(h), 0);
          }
          EXPECT_EQ(Engine().handlesInUse, 0);
          EXPECT_EQ(OpenDescriptors(), descriptors);
          const std::vector<int> numbers = Numbers(Records(path));
          const std::vector<int> done = empty ? std::vector<int>{} : Expected(kCount, true);
          if (r == 0) {
            EXPECT_GE(h, 0);
            EXPECT_EQ(numbers, done);
          } else {
            EXPECT_TRUE(numbers == Expected(kCount, false) || numbers == done);
            // A failed rewrite that left the old table leaves it byte for byte.
            if (numbers == Expected(kCount, false)) {
              EXPECT_EQ(FileBytes(path), pristine);
            }
          }
          std::set<std::string> files = FilesIn(dir_.path());
          files.erase("CUST.DBF");
          files.erase("CUST.BAK");
          if (fault.fired && k == NthFault::kUnlink) files.erase("0.DBF");
          EXPECT_TRUE(files.empty()) << *files.begin();
          fs::remove(dir_.File("0.DBF"));
          if (!fault.fired) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(fs::exists(dir_.File("CUST.BAK")), !empty);
            break;
          }
          if (n > 200) FAIL() << "the fault loop does not end";
        }
      }
    }
  }
  EXPECT_GT(runs, 50);
}

// ---------------------------------------------------------------------------------------------
// Copying and renaming a set.

TEST_F(MaintenanceTest, RenameSetIsAllOrNothing) {
  WriteBytes(dir_.File("A.DBF"), {1});
  WriteBytes(dir_.File("A.DBT"), {2});
  WriteBytes(dir_.File("A.NTX"), {3});
  WriteBytes(dir_.File("B.NTX"), {9});  // the third target exists: renames never replace
  const std::vector<MaintFileMove> moves = {{dir_.File("A.DBF"), dir_.File("B.DBF")},
                                            {dir_.File("A.DBT"), dir_.File("B.DBT")},
                                            {dir_.File("A.NTX"), dir_.File("B.NTX")}};
  EXPECT_NE(MaintMoveFileSet(moves, MaintMoveMode::kRename), 0);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"A.DBF", "A.DBT", "A.NTX", "B.NTX"}));
  EXPECT_EQ(FileBytes(dir_.File("B.NTX")), (std::vector<uint8_t>{9}));
  fs::remove(dir_.File("B.NTX"));
  EXPECT_EQ(MaintMoveFileSet(moves, MaintMoveMode::kRename), 0);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"B.DBF", "B.DBT", "B.NTX"}));
}

TEST_F(MaintenanceTest, FailedCopyDeletesTheCopiesItMade) {
  WriteBytes(dir_.File("A.DBF"), std::vector<uint8_t>(200000, 5));
  WriteBytes(dir_.File("A.NTX"), {3});
  WriteBytes(dir_.File("C.DBT"), {8});  // an earlier target of a file that is missing now
  const std::vector<MaintFileMove> moves = {{dir_.File("A.DBF"), dir_.File("C.DBF")},
                                            {dir_.File("A.NTX"), dir_.File("C.NTX")},
                                            {dir_.File("A.DBT"), dir_.File("C.DBT")}};
  EXPECT_EQ(MaintMoveFileSet(moves, MaintMoveMode::kCopy), kErrNotFound);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"A.DBF", "A.NTX", "C.DBT"}));
  EXPECT_EQ(FileBytes(dir_.File("C.DBT")), (std::vector<uint8_t>{8}));
  // A write failing in the middle of the first copy leaves no partial copy either.
  NthFault fault(NthFault::kWrite);
  fault.failAt = 2;
  IoSetBackend(&fault);
  const int32_t r = MaintMoveFileSet({moves[0]}, MaintMoveMode::kCopy);
  IoSetBackend(nullptr);
  EXPECT_EQ(r, kErrWriteFailure);
  EXPECT_FALSE(fs::exists(dir_.File("C.DBF")));
  ASSERT_EQ(MaintMoveFileSet({moves[0], moves[1]}, MaintMoveMode::kCopy), 0);
  EXPECT_EQ(FileBytes(dir_.File("C.DBF")), FileBytes(dir_.File("A.DBF")));
}

}  // namespace
