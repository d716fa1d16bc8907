// The bulk index build: page contents for known sizes, order of equal keys, unique and
// descending builds, temporary names, clean-up after failures, and builds checked against a
// sorted model (the structural checker, a walk and a seek of every key).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "expr/build_from_expression.h"
#include "expr/evaluator.h"
#include "expr_test_util.h"
#include "index/build.h"
#include "index/check.h"
#include "index/keys.h"
#include "index/ntx_format.h"
#include "table/dbf_locks.h"
#include "table/io.h"

namespace {

// The number is padded to four digits so that text order equals number order up to 9999;
// KeyText(7) is "K0007" and five blanks. A larger number would make the key 11 characters long.
std::string KeyText(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "K%04d", n);
  return std::string(text) + std::string(5, ' ');  // a 10-character key
}

// A decoded page of an index file.
struct Page {
  // Entry i of the three lists describes item i of the page; a leaf has 0 in all its child
  // entries.
  std::vector<std::string> keys;
  std::vector<uint32_t> recnos;
  std::vector<uint32_t> children;  // keys.size() + 1 entries, the last the right-most link
};

// Cuts one page out of the whole file's bytes and decodes it through the page view. The range
// offset to offset + kNtxPageSize must lie inside the file, so callers assert the file size first.
// A page that fails validation is reported but still decoded.
Page ReadPage(const std::vector<uint8_t>& file, uint32_t offset, const NtxGeometry& geo) {
  Page page;
  std::vector<uint8_t> bytes(file.begin() + offset, file.begin() + offset + kNtxPageSize);
  EXPECT_EQ(NtxValidatePage(bytes.data(), geo), 0);
  NtxPageView view(bytes.data(), geo);
  for (uint32_t i = 0; i < view.Count(); ++i) {
    page.keys.emplace_back(reinterpret_cast<const char*>(view.Key(i)), geo.keySize);
    page.recnos.push_back(view.RecordNumber(i));
    page.children.push_back(view.Child(i));
  }
  // The link after the last key has no key of its own, so the loop above does not reach it. An
  // empty page therefore gives no keys and one child.
  page.children.push_back(view.Child(view.Count()));
  return page;
}

// Both ends are included: Keys(26, 26) is one key, and a first above last gives an empty list.
std::vector<std::string> Keys(int first, int last) {
  std::vector<std::string> keys;
  for (int n = first; n <= last; ++n) keys.push_back(KeyText(n));
  return keys;
}

// MakeKeyTable leaves an open table in table_, Build writes the index at index_ from it, and
// Header and Geometry read that file again on every call, so they describe the latest build.
// Builds in one test share the path, each replacing the index before it.
class BuildTest : public ExprTest {
 protected:
  // The sort area of the builds (tests shrink it to reach many runs with few records).
  NtxBuildOptions options_{kNtxSmallestSortSetting};
  // A table of one C(10) field K with the given keys, in record order.
  void MakeKeyTable(const std::vector<std::string>& keys, uint32_t openMode = 6) {
    // Each key becomes a record of its own, so the key at position i is in record i + 1. The
    // expected record numbers below rest on this.
    std::vector<std::vector<std::string>> records;
    for (const std::string& k : keys) records.push_back({k});
    MakeTable("T.DBF", {{"K", 'C', 10, 0}}, records, openMode);
  }
  int32_t Build(const char* expression, int32_t type = 'C', int32_t keySize = 10,
                int32_t decimals = 0) {
    // The build takes the expression as a writable char pointer, so the literal is copied into a
    // string first. Build options such as kNtxUnique are or-ed into the type argument.
    std::string text = expression;
    return NtxBuildFromExpression(table_, index_.c_str(), type, text.data(), keySize, decimals,
                                  options_);
  }
  // The decoder gets no file size, so call this only after a build that succeeded. The length it
  // also reports is not needed here.
  NtxHeader Header() {
    const std::vector<uint8_t> file = FileBytes(index_);
    NtxHeader h;
    uint32_t length = 0;
    DecodeNtxHeader(file.data(), &h, &length);
    return h;
  }
  // The values are given by position, so their order has to follow the members of NtxGeometry.
  NtxGeometry Geometry() {
    const NtxHeader h = Header();
    return NtxGeometry{h.keySize, h.itemSize, h.maxItems, h.halfPage};
  }
  // dir_ belongs to the base class and is constructed before this member, so its path is ready
  // here.
  std::string index_ = dir_.File("T.NTX");
};

// Even without records the file has a root: 1024 bytes of header and one empty page of 1024 give
// 2048.
TEST_F(BuildTest, EmptyTableGivesHeaderAndEmptyRoot) {
  MakeKeyTable({});
  ASSERT_EQ(Build("K"), 0);
  const std::vector<uint8_t> file = FileBytes(index_);
  ASSERT_EQ(file.size(), 2048u);
  EXPECT_EQ(Header().rootPage, 1024u);
  EXPECT_TRUE(ReadPage(file, 1024, Geometry()).keys.empty());
}

// The list gives the record numbers: key 1 is fourth, so it is in record 4, and key 2 is sixth, in
// record 6. The ten items and the right-most link make the 11 zero children of a leaf.
TEST_F(BuildTest, TenRecordsGiveOneRootPage) {
  std::vector<std::string> keys;
  for (int n : {7, 3, 9, 1, 10, 2, 8, 4, 6, 5}) keys.push_back(KeyText(n));
  MakeKeyTable(keys);
  ASSERT_EQ(Build("K"), 0);
  const std::vector<uint8_t> file = FileBytes(index_);
  ASSERT_EQ(file.size(), 2048u);
  const NtxHeader h = Header();
  EXPECT_EQ(h.rootPage, 1024u);
  // The limit of 50 items for a 10-character key is what the sizes in the next tests are chosen
  // around.
  EXPECT_EQ(h.maxItems, 50);
  const Page root = ReadPage(file, 1024, Geometry());
  EXPECT_EQ(root.keys, Keys(1, 10));
  EXPECT_EQ(root.recnos, (std::vector<uint32_t>{4, 6, 2, 8, 10, 9, 1, 7, 3, 5}));
  EXPECT_EQ(root.children, std::vector<uint32_t>(11, 0));
}

// 50 keys equal maxItems, so the root is full but remains the only page and the file is still 2048
// bytes.
TEST_F(BuildTest, ALevelThatFitsOnePageIsNotSplit) {
  MakeKeyTable(Keys(1, 50));
  ASSERT_EQ(Build("K"), 0);
  const std::vector<uint8_t> file = FileBytes(index_);
  ASSERT_EQ(file.size(), 2048u);
  EXPECT_EQ(ReadPage(file, 1024, Geometry()).keys, Keys(1, 50));
}

// One key more than a page holds forces a second level. Key 26 moves up to the root as separator
// and leaves 25 keys on either side: 25 + 1 + 25 = 51. The leaves are at 1024 and 2048, and the
// root follows them at 3072.
TEST_F(BuildTest, FiftyOneRecordsGiveTwoHalfLeavesAndARoot) {
  std::vector<std::string> keys = Keys(1, 51);
  std::reverse(keys.begin(), keys.end());  // record 51 - n + 1 holds key n
  MakeKeyTable(keys);
  ASSERT_EQ(Build("K"), 0);
  const std::vector<uint8_t> file = FileBytes(index_);
  ASSERT_EQ(file.size(), 4 * 1024u);
  ASSERT_EQ(Header().rootPage, 3072u);
  const NtxGeometry geo = Geometry();
  EXPECT_EQ(ReadPage(file, 1024, geo).keys, Keys(1, 25));
  EXPECT_EQ(ReadPage(file, 2048, geo).keys, Keys(27, 51));
  const Page root = ReadPage(file, 3072, geo);
  EXPECT_EQ(root.keys, Keys(26, 26));
  // Key n is in record 52 - n because of the reversal, so the middle key 26 is in record 26.
  EXPECT_EQ(root.recnos, (std::vector<uint32_t>{26}));
  EXPECT_EQ(root.children, (std::vector<uint32_t>{1024, 2048}));
}

// The first leaf is filled to 50 and the rest is shared by the last two, so that neither ends up
// nearly empty: 50 + 1 + 35 + 1 + 33 = 120. The separators 51 and 87 exist only in the root, not
// in a leaf as well.
TEST_F(BuildTest, HundredTwentyRecordsGiveThreeLeaves) {
  MakeKeyTable(Keys(1, 120));
  ASSERT_EQ(Build("K"), 0);
  const std::vector<uint8_t> file = FileBytes(index_);
  ASSERT_EQ(file.size(), 5 * 1024u);
  ASSERT_EQ(Header().rootPage, 4096u);
  const NtxGeometry geo = Geometry();
  EXPECT_EQ(ReadPage(file, 1024, geo).keys, Keys(1, 50));
  EXPECT_EQ(ReadPage(file, 2048, geo).keys, Keys(52, 86));
  EXPECT_EQ(ReadPage(file, 3072, geo).keys, Keys(88, 120));
  const Page root = ReadPage(file, 4096, geo);
  EXPECT_EQ(root.keys, (std::vector<std::string>{KeyText(51), KeyText(87)}));
  EXPECT_EQ(root.children, (std::vector<uint32_t>{1024, 2048, 3072}));
}

// Key 5 is in records 2 and 4. Ascending gives 0, 1, 5, 5, 9 from records 5, 3, 2, 4, 1. A
// descending index is not simply the reverse of that, because 2 still comes before 4.
TEST_F(BuildTest, EqualKeysFollowRecordNumbers) {
  MakeKeyTable({KeyText(9), KeyText(5), KeyText(1), KeyText(5), KeyText(0)});
  ASSERT_EQ(Build("K"), 0);
  EXPECT_EQ(Recnos(WalkIndexFile(index_)), (std::vector<uint32_t>{5, 3, 2, 4, 1}));
  ASSERT_EQ(Build("K", 'C' | kNtxDescending), 0);
  // Descending: keys backwards, equal keys still in record order.
  EXPECT_EQ(Recnos(WalkIndexFile(index_)), (std::vector<uint32_t>{1, 2, 4, 3, 5}));
}

// "A" is in records 1 and 3, and record 3 gets no entry. The descending build must also keep
// record 1, although it meets the keys in the opposite order.
TEST_F(BuildTest, UniqueKeepsTheFirstRecordOfEachKey) {
  MakeKeyTable({"A", "B", "A", "C"});
  ASSERT_EQ(Build("K", 'C' | kNtxUnique), 0);
  EXPECT_EQ(Recnos(WalkIndexFile(index_)), (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_EQ(Header().uniqueFlag, 1);
  ASSERT_EQ(Build("K", 'C' | kNtxUnique | kNtxDescending), 0);
  EXPECT_EQ(Recnos(WalkIndexFile(index_)), (std::vector<uint32_t>{4, 2, 1}));
}

// Declared ahead of its definition because the test of the killed build already needs it.
std::vector<std::string> DirectoryNames(const std::string& dir);

// Records the primitives' opens, unlinks and writes; can refuse unnamed files, as file
// systems without O_TMPFILE do, and can kill the process at a chosen write.
class WorkFileBackend : public IoBackend {
 public:
  // O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask is compared; a plain non-zero test
  // would also match the opening of a directory. The path of an unnamed file is its directory, so
  // it goes into calls but not into opened. A refused attempt is logged too.
  int Open(const char* path, int flags, mode_t mode) override {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      calls.push_back("unnamed in " + std::string(path));
      if (refuseUnnamed) {
        errno = EOPNOTSUPP;
        return -1;
      }
    } else {
      calls.push_back("open " + std::string(path));
      opened.push_back(path);
    }
    return IoBackend::Open(path, flags, mode);
  }
  // The call is logged before it is passed on, so the log shows the order of attempts, including
  // those that fail.
  int Unlink(const char* path) override {
    calls.push_back("unlink " + std::string(path));
    return IoBackend::Unlink(path);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    calls.push_back("write");
    // Write and PWrite share the counter, so killAtWrite counts both kinds together. The signal
    // comes before the data is passed on, so the chosen write never reaches the file. The counter
    // is at least 1 when compared, which is why 0 never matches.
    if (++writes == killAtWrite) raise(SIGKILL);
    return IoBackend::Write(fd, buffer, count);
  }
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
    calls.push_back("write");
    if (++writes == killAtWrite) raise(SIGKILL);
    return IoBackend::PWrite(fd, buffer, count, offset);
  }
  bool refuseUnnamed = false;
  int killAtWrite = 0;  // 0: never
  int writes = 0;
  // One list for all kinds of call, so that a test can check which call directly follows another.
  std::vector<std::string> calls;
  std::vector<std::string> opened;
};

// Unnamed files are refused to force the build onto names. STKS0.TMP is taken, so the build has to
// move on to STKS1.TMP and leave the first file as it was.
TEST_F(BuildTest, TakesTheNextTemporaryNameWhenOneExists) {
  MakeKeyTable(Keys(1, 30));
  const std::string taken = dir_.File("STKS0.TMP");
  { std::ofstream(taken) << "someone else's"; }
  WorkFileBackend backend;
  backend.refuseUnnamed = true;
  IoBackend* previous = IoSetBackend(&backend);
  const int32_t rc = Build("K");
  // The backend is a local object and a failing ASSERT returns from the test at once, so the
  // previous backend is put back before anything is asserted.
  IoSetBackend(previous);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(std::find(backend.opened.begin(), backend.opened.end(), dir_.File("STKS1.TMP")),
            backend.opened.end());
  EXPECT_EQ(FileBytes(taken).size(), 14u);  // untouched
  EXPECT_FALSE(std::filesystem::exists(dir_.File("STKS1.TMP")));
}

TEST_F(BuildTest, TheWorkFileHasNoNameWhereTheFileSystemAllowsIt) {
  // With 512 bytes of sort memory a run holds 36 items of 14 bytes, so 300 records make 9 runs and
  // the work file is really used.
  MakeKeyTable(Keys(1, 300));
  options_.sortMemory = 512;  // many runs in the work file
  WorkFileBackend backend;
  IoBackend* previous = IoSetBackend(&backend);
  const int32_t rc = Build("K");
  IoSetBackend(previous);
  ASSERT_EQ(rc, 0);
  const std::string unnamed = "unnamed in " + dir_.path() + "/";
  EXPECT_NE(std::find(backend.calls.begin(), backend.calls.end(), unnamed), backend.calls.end());
  // No named open may mention the work file; a match would mean that the build fell back to a name
  // although an unnamed file was available.
  for (const std::string& name : backend.opened) EXPECT_EQ(name.find("STKS"), std::string::npos);
  EXPECT_EQ(Recnos(WalkIndexFile(index_)).size(), 300u);
}

TEST_F(BuildTest, ANamedWorkFileLosesItsNameBeforeAnythingIsWritten) {
  MakeKeyTable(Keys(1, 300));
  options_.sortMemory = 512;
  WorkFileBackend backend;
  backend.refuseUnnamed = true;
  IoBackend* previous = IoSetBackend(&backend);
  const int32_t rc = Build("K");
  IoSetBackend(previous);
  ASSERT_EQ(rc, 0);
  const std::string name = dir_.File("STKS0.TMP");
  auto opened = std::find(backend.calls.begin(), backend.calls.end(), "open " + name);
  ASSERT_NE(opened, backend.calls.end());
  ASSERT_NE(opened + 1, backend.calls.end());
  // The unlink has to be the very next logged call. A write between the two would mean that a
  // process killed at that moment leaves a file with data behind.
  EXPECT_EQ(*(opened + 1), "unlink " + name);
  EXPECT_EQ(Recnos(WalkIndexFile(index_)).size(), 300u);
}

// A build killed while it writes its runs leaves no work file, named or not.
TEST_F(BuildTest, AKilledBuildLeavesNoWorkFile) {
  // 2000 records at 36 items per run make 56 runs.
  MakeKeyTable(Keys(1, 2000));
  // The child opens the table itself, and mode 6 is exclusive, so the parent must have closed its
  // handle first.
  ASSERT_EQ(DbfClose(table_), 0);
  for (const bool refuseUnnamed : {false, true}) {
    SCOPED_TRACE(refuseUnnamed ? "named work file" : "unnamed work file");
    // The kill has to hit a process other than the test program, so the build runs in a child. The
    // backend is installed only there and the parent's own is unaffected.
    const pid_t pid = fork();
    if (pid == 0) {
      WorkFileBackend backend;
      backend.refuseUnnamed = refuseUnnamed;
      backend.killAtWrite = 40;  // the index header and root come first, then runs
      IoSetBackend(&backend);
      int32_t table = -1;
      // Exit codes 3 and 4 tell a table that did not open from a build that ended early. _exit
      // leaves without running the test program's own exit handlers in the child.
      if (DbfOpen(&table, path_.c_str(), 6) < 0) _exit(3);
      std::string expression = "K";
      (void)!NtxBuildFromExpression(table, index_.c_str(), 'C', expression.data(), 10, 0,
                                    NtxBuildOptions{512});
      _exit(4);  // the build ended before the kill
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Only an end by SIGKILL proves that the build was interrupted; after a normal exit the search
    // for leftovers would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Only work file names are looked for. A partly written index may remain, as the killed
    // process had no chance to delete it.
    for (const std::string& name : DirectoryNames(dir_.path())) {
      EXPECT_EQ(name.find("STKS"), std::string::npos) << name;
    }
  }
  // The handle was closed before the fork, so table_ goes back to the value that means no open
  // table.
  table_ = -1;
}

// A name that another handle holds open counts as absent for IoExists; taking the name with an
// exclusive create keeps the build from truncating the other file.
TEST_F(BuildTest, ATemporaryFileHeldOpenElsewhereIsNotReused) {
  MakeKeyTable(Keys(1, 30));
  const std::string taken = dir_.File("STKS0.TMP");
  { std::ofstream(taken) << "in use"; }
  SysHandle other = kNoSysHandle;
  uint16_t flags = 0;
  ASSERT_EQ(IoOpen(&other, taken.c_str(), kOpenShared, &flags), 0);
  EXPECT_EQ(IoExists(taken.c_str()), 0);
  // No special backend is set, so the work file may be unnamed or named depending on the file
  // system. The expectations hold in both cases: the other file keeps its 6 bytes and the index is
  // complete.
  ASSERT_EQ(Build("K"), 0);
  EXPECT_EQ(FileBytes(taken).size(), 6u);
  (void)IoClose(other);
  EXPECT_EQ(Recnos(WalkIndexFile(index_)).size(), 30u);
}

// Everything up to the last slash, backslash or drive colon is kept and only the file name is
// replaced. The number is written without padding, so 12 gives STKS12.TMP.
TEST_F(BuildTest, TemporaryNameKeepsTheIndexDirectory) {
  EXPECT_EQ(NtxBuildTempName("/data/x/CUST.NTX", 0), "/data/x/STKS0.TMP");
  EXPECT_EQ(NtxBuildTempName("C:\\DATA\\CUST.NTX", 3), "C:\\DATA\\STKS3.TMP");
  EXPECT_EQ(NtxBuildTempName("C:CUST.NTX", 1), "C:STKS1.TMP");
  EXPECT_EQ(NtxBuildTempName("CUST.NTX", 12), "STKS12.TMP");
}

std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // A directory iterator gives names in no particular order; sorting lets the tests compare with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(BuildTest, FailingEvaluationDeletesTheNewIndex) {
  // Record 40's date is impossible: DTOS fails there, after the first runs are under way.
  std::vector<std::vector<std::string>> records;
  // Record 40 holds 30 February; the other 59 records hold a valid date.
  for (int n = 1; n <= 60; ++n) records.push_back({n == 40 ? "20050230" : "19991231"});
  MakeTable("T.DBF", {{"D", 'D', 8, 0}}, records);
  // The table is placed on a record that a build would not end on by itself, so that the check of
  // the position below means something.
  ASSERT_EQ(DbfReadRecord(table_, 12), 0);
  std::string expression = "DTOS(D)";
  EXPECT_EQ(NtxBuildFromExpression(table_, index_.c_str(), 'C', expression.data(), 8, 0),
            kErrInvalidDate);
  EXPECT_EQ(DirectoryNames(dir_.path()), (std::vector<std::string>{"T.DBF"}));
  EXPECT_EQ(DbfTableOf(table_)->currentRecord, 12);  // the table's position is restored
  // An expression that cannot be evaluated at all fails before any work.
  expression = "DTOS(D)+";
  EXPECT_EQ(NtxBuildFromExpression(table_, index_.c_str(), 'C', expression.data(), 8, 0),
            kErrBadKeyExpression);
  EXPECT_EQ(DirectoryNames(dir_.path()), (std::vector<std::string>{"T.DBF"}));
  // This expression is well formed but calls a function the evaluator does not have, which gives a
  // different error from the broken syntax above.
  expression = "SOUNDEX(D)";
  EXPECT_EQ(NtxBuildFromExpression(table_, index_.c_str(), 'C', expression.data(), 8, 0),
            kHostErrorUnknownFunction);
}

// A key source that succeeds until the table stands on the record number held in context. It takes
// the record from the table's current position, so the build must move the table before each call.
// It writes 10 bytes, so it fits only builds with a key size of 10.
int32_t FailAtRecord(void* context, int32_t table, int32_t, uint8_t* key) {
  const int32_t failAt = *static_cast<int32_t*>(context);
  if (DbfTableOf(table)->currentRecord == failAt) return kErrReadFailure;
  std::memset(key, 'x', 10);
  return 0;
}

TEST_F(BuildTest, AFailingKeySourceLeavesNoFiles) {
  MakeKeyTable(Keys(1, 500));
  // 1024 bytes hold 73 items of 14 bytes, so the 399 good records fill five runs and the failure
  // falls into the sixth.
  options_.sortMemory = 1024;  // several runs before the failure
  int32_t failAt = 400;
  NtxKeySource source{&FailAtRecord, &failAt};
  std::string expression = "K+K";
  EXPECT_EQ(NtxBuild(table_, index_.c_str(), 'C', expression.data(), 10, 0, &source, options_),
            kErrReadFailure);
  EXPECT_EQ(DirectoryNames(dir_.path()), (std::vector<std::string>{"T.DBF"}));
  // Without a source a computed key cannot be built.
  EXPECT_EQ(NtxBuild(table_, index_.c_str(), 'C', expression.data(), 10, 0, nullptr),
            kErrBadKeyExpression);
  EXPECT_EQ(DirectoryNames(dir_.path()), (std::vector<std::string>{"T.DBF"}));
}

TEST_F(BuildTest, CreationErrorsEndTheBuild) {
  MakeKeyTable(Keys(1, 3));
  // A key size of 100 is accepted in the tests below and 101 is refused, so this is the first
  // length past the limit.
  EXPECT_EQ(Build("K", 'C', 101), kErrKeyLength);
  EXPECT_EQ(Build("K", 'L'), kErrKeyType);
  EXPECT_EQ(DirectoryNames(dir_.path()), (std::vector<std::string>{"T.DBF"}));
}

// A model of the index: (key, record) pairs in key order, equal keys by record number.
std::vector<Entry> ModelOf(const std::vector<std::string>& keys, bool unique, bool descending) {
  std::vector<Entry> model;
  for (size_t i = 0; i < keys.size(); ++i) model.push_back({static_cast<uint32_t>(i + 1), keys[i]});
  // The comparison looks at keys alone, and the stable sort keeps equal keys in record order in
  // both directions. Sorting upwards and reversing the result would turn the equal keys round as
  // well.
  std::stable_sort(model.begin(), model.end(), [&](const Entry& a, const Entry& b) {
    return descending ? a.key > b.key : a.key < b.key;
  });
  if (unique) {
    std::vector<Entry> kept;
    for (const Entry& e : model) {
      if (kept.empty() || kept.back().key != e.key) kept.push_back(e);
    }
    // The first record of each key survives, whichever direction the tree runs.
    std::map<std::string, uint32_t> first;
    // emplace leaves a key that is already present alone, so the keys A, B, A give A record 1 and
    // not 3.
    for (size_t i = 0; i < keys.size(); ++i) first.emplace(keys[i], static_cast<uint32_t>(i + 1));
    for (Entry& e : kept) e.recno = first[e.key];
    model = kept;
  }
  return model;
}

// Builds, then checks the structure, the walk against the model and a seek of every key.
void CheckBuiltIndex(const std::string& path, const std::vector<Entry>& model) {
  // The check returns void because a failing ASSERT returns from it. That ends only this function,
  // and the calling test goes on.
  int32_t index = -1;
  ASSERT_EQ(NtxOpen(&index, path.c_str(), 0), 0);
  NtxCheckReport report;
  EXPECT_EQ(NtxCheck(index, &report), 0);
  // Each problem the checker found becomes a failure of its own, so one run shows them all.
  for (const std::string& p : report.problems) ADD_FAILURE() << p;
  EXPECT_EQ(report.keys, model.size());
  EXPECT_EQ(WalkIndex(index), model);
  for (const Entry& e : model) {
    // The seek takes a writable, NUL-terminated key, so each entry's key is copied. The record
    // number goes in as well, because equal keys differ only in that, and comes back as the entry
    // found.
    std::string key = e.key;
    key.push_back('\0');
    uint32_t recno = e.recno;
    ASSERT_EQ(NtxSeek(index, key.data(), &recno, kSeekEntry), 0) << e.key << " " << e.recno;
    EXPECT_EQ(recno, e.recno);
  }
  ASSERT_EQ(NtxClose(index), 0);
}

// The same seed gives the same keys in every run. At most `distinct` different numbers occur, from
// 0 up, so a small value gives many equal keys; it must not be 0. The numbers are not padded, so
// "R10" sorts before "R2".
std::vector<std::string> RandomKeys(size_t count, int distinct, uint32_t seed, size_t width) {
  std::mt19937 random(seed);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    std::string k = "R" + std::to_string(random() % static_cast<uint32_t>(distinct));
    // This pads short keys and cuts long ones: with width 1 every key is just "R".
    k.resize(width, ' ');
    keys.push_back(k);
  }
  return keys;
}

struct SizeCase {
  size_t records;
  int32_t keySize;
};

TEST_F(BuildTest, SoundTreesForManySizes) {
  // The sizes lie around the points where a page fills up: with 10-character keys 50 fit one page
  // and 51 do not, and 101 is two full leaves with a separator, 50 + 1 + 50. The last case has
  // seven equal keys of one character.
  const SizeCase cases[] = {{1, 10},   {2, 10},   {25, 10},  {26, 10},  {27, 10},  {49, 10},
                            {50, 10},  {51, 10},  {52, 10},  {53, 10},  {99, 10},  {100, 10},
                            {101, 10}, {102, 10}, {150, 10}, {151, 10}, {2551, 10}, {3, 100},
                            {8, 100},  {9, 100},  {17, 100}, {18, 100}, {300, 100}, {7, 1}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records, key size " + std::to_string(c.keySize));
    std::vector<std::vector<std::string>> records;
    const std::vector<std::string> keys =
        RandomKeys(c.records, static_cast<int>(c.records), static_cast<uint32_t>(c.records),
                   static_cast<size_t>(c.keySize));
    for (const std::string& k : keys) records.push_back({k});
    // Each round makes S.DBF again, so the table of the round before has to be closed first.
    if (table_ >= 0) {
      ASSERT_EQ(DbfClose(table_), 0);
    }
    MakeTable("S.DBF", {{"K", 'C', c.keySize, 0}}, records);
    ASSERT_EQ(Build("K", 'C', c.keySize), 0);
    CheckBuiltIndex(index_, ModelOf(keys, false, false));
  }
}

// The page batch and the staging of the upper levels live in the table's block buffer once the
// runs are written. Record lengths that make the buffer many records, eight records and three
// records long (batches of 30, 30 and 22 pages) all give the model's index, and the table reads
// its records correctly afterwards.
TEST_F(BuildTest, PagesAndLevelStreamsInTheTablesBlockBuffer) {
  struct BufferCase {
    std::vector<int32_t> fillers;  // widths of the C fields after the key
    size_t records;
  };
  // A record has one byte before its fields, so the lengths are 1 + 10 = 11 bytes, 11 + 16 * 250 =
  // 4011, and 11 + 32 * 250 + 181 = 8192.
  const std::vector<BufferCase> cases = {
      {{}, 6000},
      {std::vector<int32_t>(16, 250), 400},
      {[] {
         std::vector<int32_t> widths(32, 250);
         widths.push_back(181);  // record length 8192, the largest
         return widths;
       }(),
       400},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.fillers.size()) + " filler fields");
    std::vector<std::string> names;
    // All names are stored before the first c_str() is taken below: a vector that grows moves its
    // strings, and the address of a short string's text changes with it.
    for (size_t f = 0; f < c.fillers.size(); ++f) names.push_back("F" + std::to_string(f));
    std::vector<FieldDef> fields = {{"K", 'C', 10, 0}};
    for (size_t f = 0; f < c.fillers.size(); ++f) fields.push_back({names[f].c_str(), 'C', c.fillers[f], 0});
    // 700 possible values for 6000 records give many equal keys, so the order by record number is
    // tested across pages too.
    const std::vector<std::string> keys = RandomKeys(c.records, 700, 5, 10);
    std::vector<std::vector<std::string>> records;
    for (size_t r = 0; r < keys.size(); ++r) {
      std::vector<std::string> values = {keys[r]};
      for (size_t f = 0; f < c.fillers.size(); ++f) values.push_back("F" + std::to_string(r));
      records.push_back(values);
    }
    if (table_ >= 0) {
      ASSERT_EQ(DbfClose(table_), 0);
    }
    MakeTable("B.DBF", fields, records);
    ASSERT_EQ(DbfReadRecord(table_, 2), 0);
    ASSERT_EQ(Build("K"), 0);
    CheckBuiltIndex(index_, ModelOf(keys, false, false));
    const DbfTable& table = *DbfTableOf(table_);
    // The first, middle and last records are read back, since stale index pages left in the buffer
    // would show up as wrong record contents.
    for (const int32_t r : {1, static_cast<int32_t>(c.records / 2), static_cast<int32_t>(c.records)}) {
      ASSERT_EQ(DbfReadRecord(table_, r), 0);
      // The record image starts with the one-byte deletion mark, so the key field begins at offset
      // 1.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.recordImage.data()) + 1, 10),
                keys[static_cast<size_t>(r - 1)]);
    }
  }
}

// More records than (sort memory / item size)^2: with one merge buffer per run the buffers
// would be empty; the build merges in passes instead and writes the same index.
TEST_F(BuildTest, MergesInPassesPastTheSquareOfTheRunLength) {
  options_.sortMemory = 512;  // 36 items of 14 bytes per run: 1296 records squared
  // 4000 records make 112 runs of 36 items. Divided among them, 512 bytes leave 4 bytes per run,
  // less than a single item of 14.
  const std::vector<std::string> keys = RandomKeys(4000, 900, 7, 10);
  MakeKeyTable(keys);
  ASSERT_EQ(Build("K"), 0);
  CheckBuiltIndex(index_, ModelOf(keys, false, false));
  ASSERT_EQ(Build("K", 'C' | kNtxUnique), 0);
  CheckBuiltIndex(index_, ModelOf(keys, true, false));
  ASSERT_EQ(Build("K", 'C' | kNtxDescending), 0);
  CheckBuiltIndex(index_, ModelOf(keys, false, true));
  ASSERT_EQ(Build("K", 'C' | kNtxUnique | kNtxDescending), 0);
  CheckBuiltIndex(index_, ModelOf(keys, true, true));
  // After four builds in a row the directory holds only the table and the last index, so no work
  // file of the merge passes is left.
  EXPECT_EQ(DirectoryNames(dir_.path()), (std::vector<std::string>{"T.DBF", "T.NTX"}));
}

TEST_F(BuildTest, ComputedKeysMatchTheEvaluator) {
  options_.sortMemory = 2048;
  std::vector<std::vector<std::string>> records;
  std::mt19937 random(3);
  for (int n = 0; n < 700; ++n) {
    // "smith" and "Smith" become equal under UPPER, so within that name the amount decides the
    // order.
    const std::string name = n % 3 == 0 ? "smith" : (n % 3 == 1 ? "Smith" : "jones");
    char amount[16];
    std::snprintf(amount, sizeof amount, "%.2f", static_cast<double>(random() % 20000) / 100 - 50);
    records.push_back({name, amount});
  }
  MakeTable("T.DBF", {{"NAME", 'C', 8, 0}, {"VAL", 'N', 8, 2}}, records);
  // The key size is the sum of both parts: 8 characters of NAME and 10 from STR.
  ASSERT_EQ(Build("UPPER(NAME)+STR(VAL,10,2)", 'C', 18), 0);
  // The model: the evaluator's key for every record, sorted.
  int32_t index = -1;
  ASSERT_EQ(NtxOpen(&index, index_.c_str(), 0), 0);
  std::vector<std::string> keys;
  for (int32_t r = 1; r <= 700; ++r) {
    ASSERT_GE(DbfReadRecord(table_, r), 0);
    std::string key;
    // The key is evaluated from the record the table stands on, with the expression of the open
    // index, so the read has to come first. The keys are collected in record order, as ModelOf
    // expects.
    ASSERT_EQ(NtxKeyFromRecord(table_, index, &key), 0);
    keys.push_back(key);
  }
  ASSERT_EQ(NtxClose(index), 0);
  CheckBuiltIndex(index_, ModelOf(keys, false, false));
}

// The evaluator as a key source, as a build without the compiled form takes its keys.
int32_t EvaluatedKey(void*, int32_t table, int32_t index, uint8_t* key) {
  std::string text;
  const int32_t rc = NtxKeyFromRecord(table, index, &text);
  // A negative result is handed on so that the build stops, and the key buffer is left untouched
  // in that case.
  if (rc < 0) return rc;
  // Only the characters are copied, without a terminator. The evaluated text must therefore be
  // exactly as long as the key size of the build.
  std::memcpy(key, text.data(), text.size());
  return rc;
}

// The index is the same file whatever the sort area (one run, or many runs merged) and whether
// the keys come compiled or from the evaluator; the build counts the entries it wrote.
TEST_F(BuildTest, TheSameFileAtEitherSortAreaAndFromEitherKeyPath) {
  std::vector<std::vector<std::string>> records;
  std::mt19937 random(29);
  const char* names[] = {"Smith, John", "JONES, mary", "brown, Karen", "Smith, JOHN"};
  for (int n = 0; n < 20000; ++n) {
    char key[16];
    std::snprintf(key, sizeof key, "%06X%04X", static_cast<unsigned>(random() % 0x1000000),
                  static_cast<unsigned>(random() % (n % 5 == 0 ? 4 : 0x10000)));
    char val[16];
    // The random number is unsigned, so it is made signed before the subtraction; otherwise small
    // values would wrap round instead of going negative. The amounts run from -2000.00 to
    // 17999.99.
    std::snprintf(val, sizeof val, "%.2f",
                  static_cast<double>(static_cast<int64_t>(random() % 2000000) - 200000) / 100);
    records.push_back({key, val, names[random() % 4]});
  }
  MakeTable("T.DBF", {{"KEY", 'C', 10, 0}, {"VAL", 'N', 10, 2}, {"NAME", 'C', 30, 0}}, records);
  const struct {
    const char* expression;
    int32_t keySize;
  } keys[] = {{"KEY", 10}, {"UPPER(NAME)+STR(VAL,10,2)", 40}, {"LEFT(KEY,4)", 4}};
  for (const auto& k : keys) {
    for (const int32_t options : {0, kNtxUnique, kNtxDescending, kNtxUnique | kNtxDescending}) {
      SCOPED_TRACE(std::string(k.expression) + " options " + std::to_string(options));
      // files[0] comes from the smallest sort area, files[1] from the default one and files[2]
      // from the evaluator's keys.
      std::vector<std::vector<uint8_t>> files;
      std::vector<uint32_t> entries;
      for (const int32_t area : {kNtxSmallestSortSetting, kNtxDefaultSortMemory}) {
        NtxBuildResult result;
        std::string text = k.expression;
        ASSERT_EQ(NtxBuildFromExpression(table_, index_.c_str(), 'C' | options, text.data(),
                                         k.keySize, 0, NtxBuildOptions{area}, &result),
                  0);
        // All three builds write to the same path, so the bytes are read before the next build
        // replaces them.
        files.push_back(FileBytes(index_));
        entries.push_back(result.entries);
      }
      NtxKeySource evaluated{&EvaluatedKey, nullptr};
      std::string text = k.expression;
      ASSERT_EQ(NtxBuild(table_, index_.c_str(), 'C' | options, text.data(), k.keySize, 0,
                         &evaluated, NtxBuildOptions{kNtxSmallestSortSetting}),
                0);
      files.push_back(FileBytes(index_));
      EXPECT_TRUE(files[0] == files[1]);
      EXPECT_TRUE(files[0] == files[2]);
      // The walk sees the file of the last build. Its entry count can stand for all three because
      // the files were just compared; in unique builds it may be below 20000.
      EXPECT_EQ(entries[0], static_cast<uint32_t>(Recnos(WalkIndexFile(index_)).size()));
      EXPECT_EQ(entries[1], entries[0]);
    }
  }
}

TEST_F(BuildTest, NumericAndDateFieldKeys) {
  const std::vector<std::string> amounts = {"12.50", "-1.25", "0.00", "999.99", "-999.99", "3.10"};
  std::vector<std::vector<std::string>> records;
  for (size_t i = 0; i < amounts.size(); ++i) {
    // Records 1, 3 and 5 get a blank date and the others the same valid one.
    records.push_back({amounts[i], i % 2 ? "20000229" : "        "});
  }
  MakeTable("T.DBF", {{"AMOUNT", 'N', 7, 2}, {"BORN", 'D', 8, 0}}, records);
  ASSERT_EQ(Build("AMOUNT", 'N', 7, 2), 0);
  std::vector<std::string> keys;
  for (const std::string& a : amounts) {
    char key[16];
    // The model uses the key form of the index and not the field text, because the order must be
    // right for negative numbers as well: -999.99 in record 5 comes first and 999.99 in record 4
    // last.
    ASSERT_EQ(NtxNumericKeyFor(key, std::stod(a), 7, 2), 0);
    keys.emplace_back(key, 7);
  }
  CheckBuiltIndex(index_, ModelOf(keys, false, false));
  EXPECT_EQ(Recnos(WalkIndexFile(index_)), (std::vector<uint32_t>{5, 2, 3, 6, 1, 4}));
  ASSERT_EQ(Build("BORN", 'D', 8), 0);
  // Blank dates sort before any real date, and within both groups the record numbers rise.
  EXPECT_EQ(Recnos(WalkIndexFile(index_)), (std::vector<uint32_t>{1, 3, 5, 2, 4, 6}));
}

TEST_F(BuildTest, SharedTableIsLockedForTheBuildAndPutBack) {
  MakeKeyTable(Keys(1, 200), 6 | 0x400 | 0x200);
  DbfTable& table = *DbfTableOf(table_);
  // These two checks confirm that the open mode really gave a shared table with direct writes;
  // without them the checks after the build would prove nothing.
  ASSERT_TRUE(table.Shared());
  ASSERT_TRUE(table.DirectWrite());
  ASSERT_EQ(Build("K"), 0);
  // The lock, the direct write mode and the block buffer are only borrowed for the build, so all
  // three must be back as they were.
  EXPECT_EQ(table.lockState, 0);
  EXPECT_TRUE(table.DirectWrite());
  EXPECT_TRUE(table.blockBuffer.empty());
  CheckBuiltIndex(index_, ModelOf(Keys(1, 200), false, false));
}

// A file lock that another process holds stops the build, and nothing is left behind.
TEST_F(BuildTest, FileLockHeldElsewhereStopsTheBuild) {
  MakeKeyTable(Keys(1, 20), 6 | 0x400 | 0x200);
  // The child reports through toParent once it has tried for the lock, and then waits on toChild.
  // This holds the lock for as long as the parent's build needs to run into it.
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    char c = 0;
    // The code stays 1 unless start-up, open and lock all succeed, so 0 tells the parent that the
    // lock is held.
    int code = 1;
    int32_t h = -1;
    if (EngineStartup(255, 15) == 0 && DbfOpen(&h, path_.c_str(), 6 | 0x400 | 0x200) == 0 &&
        DbfLockFile(h) == 0) {
      code = 0;
    }
    (void)!write(toParent[1], &code, 1);
    (void)!read(toChild[0], &c, 1);
    _exit(code);
  }
  char ready = 1;
  ASSERT_EQ(read(toParent[0], &ready, 1), 1);
  ASSERT_EQ(ready, 0);
  EXPECT_EQ(Build("K"), kErrLockRefused);
  EXPECT_EQ(DirectoryNames(dir_.path()), (std::vector<std::string>{"T.DBF"}));
  // The refused build must also undo its preparations: no lock remains and the table writes
  // directly again.
  EXPECT_EQ(DbfTableOf(table_)->lockState, 0);
  EXPECT_TRUE(DbfTableOf(table_)->DirectWrite());
  (void)!write(toChild[1], &ready, 1);
  int status = 0;
  // Waiting for the child ensures that its lock is gone before the last build, which must then
  // succeed.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(Build("K"), 0);
}

TEST_F(BuildTest, DirectWriteTableGetsABufferOnlyForTheBuild) {
  MakeKeyTable(Keys(1, 150), 6 | 0x1000);
  // A copy of the table's bytes from before the build, to be compared with the file afterwards.
  const std::vector<uint8_t> before = FileBytes(path_);
  ASSERT_EQ(DbfReadRecord(table_, 99), 0);
  ASSERT_EQ(Build("K"), 0);
  DbfTable& table = *DbfTableOf(table_);
  EXPECT_TRUE(table.DirectWrite());
  EXPECT_TRUE(table.blockBuffer.empty());
  EXPECT_EQ(table.currentRecord, 99);
  EXPECT_EQ(FileBytes(path_), before);  // the build only reads the table
  CheckBuiltIndex(index_, ModelOf(Keys(1, 150), false, false));
  // The table still writes straight through.
  int32_t record = 0;
  ASSERT_EQ(DbfWriteRecord(table_, &record, kDbfAppend), 0);
  // The appended record shows up in the file at once, without a flush: one byte for the deletion
  // mark and 10 for the key.
  EXPECT_EQ(FileBytes(path_).size(), before.size() + 11);
}

// The build uses the table's block buffer for its own pages, so the buffer's size and the current
// record have to be restored afterwards.
TEST_F(BuildTest, BufferedTableKeepsItsBufferSize) {
  MakeKeyTable(Keys(1, 300));
  int32_t before = 0;
  ASSERT_EQ(DbfBufferRecords(table_, &before, kDbfBufferGet), 0);
  ASSERT_EQ(DbfReadRecord(table_, 17), 0);
  ASSERT_EQ(Build("K"), 0);
  int32_t after = 0;
  ASSERT_EQ(DbfBufferRecords(table_, &after, kDbfBufferGet), 0);
  EXPECT_EQ(after, before);
  EXPECT_EQ(DbfTableOf(table_)->currentRecord, 17);
}

// Fails the n-th write or read of the primitives.
class FaultBackend : public IoBackend {
 public:
  // The chosen call fails without reaching the file, and later ones work again, so the clean-up
  // after the fault can do its own writes. PWrite counts on the same counter, as PRead does with
  // Read.
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (++writes == failWrite) {
      errno = EIO;
      return -1;
    }
    return IoBackend::Write(fd, buffer, count);
  }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    if (++reads == failRead) {
      errno = EIO;
      return -1;
    }
    return IoBackend::Read(fd, buffer, count);
  }
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override {
    if (++writes == failWrite) {
      errno = EIO;
      return -1;
    }
    return IoBackend::PWrite(fd, buffer, count, offset);
  }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
    if (++reads == failRead) {
      errno = EIO;
      return -1;
    }
    return IoBackend::PRead(fd, buffer, count, offset);
  }
  int writes = 0;
  int reads = 0;
  // The counters are raised before they are compared, so 0 here means that no call fails.
  int failWrite = 0;
  int failRead = 0;
};

// Every failing write or read ends the build with an error and leaves only the table behind;
// once no fault fires, the index is sound.
TEST_F(BuildTest, EveryFaultCleansUp) {
  options_.sortMemory = 512;
  // 400 records at 36 items per run make 12 runs, and only 50 possible keys mean that the unique
  // build has many entries to drop.
  const std::vector<std::string> keys = RandomKeys(400, 50, 11, 10);
  MakeKeyTable(keys);
  for (const bool failWrites : {true, false}) {
    // The loop has no limit of its own: n moves the fault one call further each time, until it
    // lies beyond the last call of a complete build and the build succeeds.
    for (int n = 1;; ++n) {
      SCOPED_TRACE((failWrites ? "write " : "read ") + std::to_string(n));
      // A new backend in each round starts both counters at 0, so n counts from the start of that
      // build.
      FaultBackend backend;
      (failWrites ? backend.failWrite : backend.failRead) = n;
      IoBackend* previous = IoSetBackend(&backend);
      const int32_t rc = Build("K", 'C' | kNtxUnique);
      IoSetBackend(previous);
      if (rc == 0) {
        // The ordinary backend is active again here, so the calls of the check itself meet no
        // fault.
        CheckBuiltIndex(index_, ModelOf(keys, true, false));
        EXPECT_GT(n, 20);  // runs, merge passes, levels and pages were all reached
        break;
      }
      ASSERT_LT(rc, 0);
      // The write rounds end with a good index in place. The first failing read round therefore
      // has to remove that file too, not only one it newly made.
      ASSERT_EQ(DirectoryNames(dir_.path()), (std::vector<std::string>{"T.DBF"}));
      ASSERT_EQ(DbfReadRecord(table_, 1), 0);  // the table is still usable
      // Ends the test if the build never succeeds, instead of looping for ever.
      ASSERT_LT(n, 10000);
    }
  }
}

}  // namespace
