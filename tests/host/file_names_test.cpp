// File-name helpers: completion, case-insensitive resolution, copy and rename.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hostif/file_names.h"
#include "test_dir.h"

namespace {

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next call looks at it. An existing file is replaced.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
// A file that cannot be opened reads as an empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FileNamesTest : public ::testing::Test {
 protected:
  // Folds path and code into one string, so a failure appears in the comparison as "error 45"
  // instead of passing for a path. Callers that need the bare code pass result.
  std::string Check(const std::string& name, const char* extension, int32_t* result = nullptr) {
    char out[kDrvNameSize];
    int32_t r = drv_ChkName(name.c_str(), out, extension, 0);
    if (result) *result = r;
    return r == 0 ? std::string(out) : std::string("error ") + std::to_string(r);
  }
  TestDir dir;
};

struct CompletionCase {
  const char* name;       // relative to the test directory
  const char* extension;
  const char* expected;   // relative to the test directory
};

TEST_F(FileNamesTest, CompletesTheDefaultExtensionInUpperCase) {
  // No file is written here, so nothing matches in another case and the completed form itself is
  // seen. The extension may come with or without its dot; a dot in the last part of the name, even
  // a trailing one, prevents completion.
  const CompletionCase cases[] = {
      {"cust", ".dbf", "cust.DBF"},      {"cust", "DBF", "cust.DBF"},
      {"cust.dat", ".DBF", "cust.dat"},  {"cust.", ".DBF", "cust."},
      {"cust", nullptr, "cust"},         {"cust", "", "cust"},
      {"sub.d/cust", ".NTX", "sub.d/cust.NTX"},   // a dot in the directory does not count
      {"sub.d\\cust", ".ntx", "sub.d/cust.NTX"},  // '\' separates as '/' does
  };
  for (const CompletionCase& c : cases) {
    EXPECT_EQ(Check(dir.File(c.name), c.extension), dir.File(c.expected)) << c.name;
  }
}

TEST_F(FileNamesTest, FindsAFileWrittenInAnotherCase) {
  Write(dir.File("CUST.DBF"), "x");
  Write(dir.File("Orders.Ntx"), "x");
  // "cust" is first completed to "cust.DBF"; no file is spelled so, and the directory's own
  // spelling is answered.
  EXPECT_EQ(Check(dir.File("cust"), ".DBF"), dir.File("CUST.DBF"));
  EXPECT_EQ(Check(dir.File("cust.dbf"), ".DBF"), dir.File("CUST.DBF"));
  EXPECT_EQ(Check(dir.File("CUST"), ".dbf"), dir.File("CUST.DBF"));
  EXPECT_EQ(Check(dir.File("orders"), ".NTX"), dir.File("Orders.Ntx"));
  // A name that exists in no case keeps the completed form: a created file gets it.
  EXPECT_EQ(Check(dir.File("new"), ".DBF"), dir.File("new.DBF"));
}

TEST_F(FileNamesTest, ExactNameWinsAndTiesGoToTheSmallestName) {
  Write(dir.File("cust.DBF"), "lower");
  // Both files can exist side by side only on a case-sensitive file system.
  Write(dir.File("CUST.DBF"), "upper");
  EXPECT_EQ(Check(dir.File("cust"), ".DBF"), dir.File("cust.DBF"));
  // "Cust.DBF" matches neither file exactly; 'C' (0x43) sorts before 'c' (0x63), so CUST.DBF is
  // the smaller name.
  EXPECT_EQ(Check(dir.File("Cust"), ".DBF"), dir.File("CUST.DBF"));
}

TEST_F(FileNamesTest, ResolvesDirectoriesWithoutRegardToCase) {
  ASSERT_EQ(::mkdir(dir.File("DATA").c_str(), 0755), 0);
  Write(dir.File("DATA/CUST.DBF"), "x");
  // Each part of the path is matched on its own: "data" becomes DATA, then "cust.DBF" becomes
  // CUST.DBF.
  EXPECT_EQ(Check(dir.File("data\\cust"), ".DBF"), dir.File("DATA/CUST.DBF"));
  // An existing directory takes its stored spelling even if the file is missing; below a missing
  // directory the name stays as given.
  EXPECT_EQ(Check(dir.File("data/none"), ".DBF"), dir.File("DATA/none.DBF"));
  EXPECT_EQ(Check(dir.File("nodir/cust"), ".DBF"), dir.File("nodir/cust.DBF"));
  EXPECT_EQ(drv_PathIsDirectory(dir.File("data").c_str()), 1);
  EXPECT_EQ(drv_PathIsDirectory((dir.File("Data") + "/").c_str()), 1);
  EXPECT_EQ(drv_PathIsDirectory(dir.File("data/cust.dbf").c_str()), 0);
  EXPECT_EQ(drv_PathIsDirectory(dir.File("none").c_str()), 0);
  EXPECT_EQ(drv_PathIsDirectory(""), 0);
  EXPECT_EQ(drv_PathIsDirectory(nullptr), 0);
}

TEST_F(FileNamesTest, UnusableNamesAnswer45) {
  int32_t r = 0;
  // An empty name, a path that ends in a separator and so names no file, and an overlong name.
  for (const std::string& bad : {std::string(), dir.File("sub/"), std::string(5000, 'a')}) {
    Check(bad, ".DBF", &r);
    EXPECT_EQ(r, 45) << bad.size();
  }
  // Filled beforehand to show that a refused name leaves an empty result, not the old content.
  char out[kDrvNameSize] = "junk";
  EXPECT_EQ(drv_ChkName(nullptr, out, ".DBF", 0), 45);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(drv_ChkName("a", nullptr, ".DBF", 0), 45);
}

TEST_F(FileNamesTest, StrupUpperCasesInPlace) {
  char text[] = "cust_no=n(5.0) \xE9";
  // The argument itself is returned, so the call can be used inside an expression; null passes
  // through.
  EXPECT_EQ(drv_Strup(text), text);
  EXPECT_STREQ(text, "CUST_NO=N(5.0) \xE9");  // ASCII letters only by default
  EXPECT_EQ(drv_Strup(nullptr), nullptr);
}

TEST_F(FileNamesTest, CopyReplacesItsTargetAndKeepsTheSource) {
  Write(dir.File("a.dbf"), "contents");
  // 16 bytes against the 8 of the source: a copy that did not cut the target would leave a tail.
  Write(dir.File("b.dbf"), "older and longer");
  EXPECT_EQ(drv_CopyOrRenameFile(dir.File("a.dbf").c_str(), dir.File("b.dbf").c_str(), 0), 0);
  EXPECT_EQ(Read(dir.File("b.dbf")), "contents");
  EXPECT_EQ(Read(dir.File("a.dbf")), "contents");
  // Opening the target for writing would empty the source here, so this has to be refused before
  // any byte is touched.
  EXPECT_EQ(drv_CopyOrRenameFile(dir.File("a.dbf").c_str(), dir.File("a.dbf").c_str(), 0), 5);
  EXPECT_EQ(Read(dir.File("a.dbf")), "contents");  // never emptied by a copy onto itself
}

TEST_F(FileNamesTest, RenameNeverReplacesAndAnswersHostCodes) {
  Write(dir.File("a.dbf"), "a");
  Write(dir.File("b.dbf"), "b");
  // The last argument selects the operation: 1 renames, 0 copies.
  const auto rename = [&](const char* from, const char* to) {
    return drv_CopyOrRenameFile(dir.File(from).c_str(), dir.File(to).c_str(), 1);
  };
  // POSIX rename would silently replace b.dbf, so the refusal cannot be left to it.
  EXPECT_EQ(rename("a.dbf", "b.dbf"), 5);
  EXPECT_EQ(Read(dir.File("b.dbf")), "b");
  // 2 stands for a missing source file, 3 for a missing directory on either side.
  EXPECT_EQ(rename("none.dbf", "c.dbf"), 2);
  EXPECT_EQ(rename("nodir/a.dbf", "c.dbf"), 3);
  EXPECT_EQ(rename("a.dbf", "nodir/c.dbf"), 3);
  EXPECT_EQ(rename("a.dbf", "c.dbf"), 0);
  EXPECT_EQ(Read(dir.File("c.dbf")), "a");
  // An empty or null source counts as a missing file, for renames and copies alike.
  EXPECT_EQ(drv_CopyOrRenameFile("", "x", 1), 2);
  EXPECT_EQ(drv_CopyOrRenameFile(nullptr, "x", 0), 2);
}

// errno is read as the file primitives read it: a directory part that loops (ELOOP) or is a
// file (ENOTDIR) is a path that does not exist, 3, for copies and renames alike.
TEST_F(FileNamesTest, PathFailuresAnswerAsTheFilePrimitivesDo) {
  Write(dir.File("a.dbf"), "a");
  // The link points to itself, so resolving anything below it fails with ELOOP.
  std::filesystem::create_directory_symlink(dir.File("loop"), dir.File("loop"));
  for (int32_t rename : {0, 1}) {
    SCOPED_TRACE(rename);
    EXPECT_EQ(drv_CopyOrRenameFile(dir.File("loop/a.dbf").c_str(), dir.File("b.dbf").c_str(),
                                   rename),
              3);
    EXPECT_EQ(drv_CopyOrRenameFile(dir.File("a.dbf/x").c_str(), dir.File("b.dbf").c_str(),
                                   rename),
              3);
  }
  EXPECT_EQ(Read(dir.File("a.dbf")), "a");
}

TEST_F(FileNamesTest, FilesHeldByAnotherHandleAreRefused) {
  Write(dir.File("a.dbf"), "a");
  Write(dir.File("b.dbf"), "b");
  // flock locks belong to the open file description, so this second handle conflicts even within
  // one process, as a handle of another process would.
  int held = ::open(dir.File("a.dbf").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);  // a shared open elsewhere
  // A rename is refused while anyone holds the file, but a copy can read its source beside a
  // shared lock. Overwriting a held target is refused too.
  EXPECT_EQ(drv_CopyOrRenameFile(dir.File("a.dbf").c_str(), dir.File("c.dbf").c_str(), 1), 5);
  EXPECT_EQ(drv_CopyOrRenameFile(dir.File("a.dbf").c_str(), dir.File("c.dbf").c_str(), 0), 0);
  EXPECT_EQ(drv_CopyOrRenameFile(dir.File("b.dbf").c_str(), dir.File("a.dbf").c_str(), 0), 5);
  EXPECT_EQ(Read(dir.File("a.dbf")), "a");
  // Converts the lock on the same handle; now even reading the source for a copy is refused.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // an exclusive open elsewhere
  EXPECT_EQ(drv_CopyOrRenameFile(dir.File("a.dbf").c_str(), dir.File("d.dbf").c_str(), 0), 5);
  ::close(held);
  // Closing the handle drops its lock. The rename also shows that the refused copy left no d.dbf,
  // since an existing target would answer 5.
  EXPECT_EQ(drv_CopyOrRenameFile(dir.File("a.dbf").c_str(), dir.File("d.dbf").c_str(), 1), 0);
}

// A directory on another file system than the test directory, or "" when there is none here.
std::string OtherFileSystemDir(const std::string& near) {
  // Differing device numbers tell two file systems apart. mkdtemp fills in the X characters in
  // place, which is why the pattern is a local array.
  struct stat here, there;
  if (::stat(near.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return "";
  if (here.st_dev == there.st_dev) return "";
  char pattern[] = "/dev/shm/q71test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  return made ? made : "";
}

TEST_F(FileNamesTest, RenameAcrossFileSystemsMovesTheFile) {
  const std::string other = OtherFileSystemDir(dir.path());
  if (other.empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  // Removes the second directory on every way out of the test, a failed ASSERT included; the
  // error_code overload keeps the destructor from throwing.
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removeOther{other};
  Write(dir.File("a.dbf"), "moved bytes");
  // A rename between file systems fails with EXDEV, so the move takes a copy and a removal of the
  // source. An existing target must be refused on that path as well.
  Write(other + "/taken.dbf", "keep");
  EXPECT_EQ(drv_CopyOrRenameFile(dir.File("a.dbf").c_str(), (other + "/taken.dbf").c_str(), 1), 5);
  EXPECT_EQ(Read(other + "/taken.dbf"), "keep");
  EXPECT_EQ(drv_CopyOrRenameFile(dir.File("a.dbf").c_str(), (other + "/a.dbf").c_str(), 1), 0);
  EXPECT_EQ(Read(other + "/a.dbf"), "moved bytes");
  struct stat st;
  EXPECT_NE(::stat(dir.File("a.dbf").c_str(), &st), 0) << "the source is gone";
  // A source held open elsewhere is refused across file systems too.
  Write(dir.File("b.dbf"), "b");
  int held = ::open(dir.File("b.dbf").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  EXPECT_EQ(drv_CopyOrRenameFile(dir.File("b.dbf").c_str(), (other + "/b.dbf").c_str(), 1), 5);
  // The refusal leaves no partly written target behind.
  EXPECT_NE(::stat((other + "/b.dbf").c_str(), &st), 0);
  ::close(held);
}

}  // namespace
