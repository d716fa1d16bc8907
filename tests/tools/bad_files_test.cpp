// Files that cannot be opened or read: missing, of the wrong kind, truncated, random. Every
// command answers with one line on standard error that names the file and the reason, and
// exit status 2 — never a crash or a hang.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

struct BadFileCase {
  const char* name;                 // what the case shows
  std::vector<std::string> args;    // {DIR} is the work directory, {FIX} copies of the fixtures
  std::string failingFile;          // the file the message must name ({DIR}/{FIX} expanded)
  std::string reason;               // a part of the message
};

class BadFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures_ = FixturesDir();
    if (fixtures_.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    std::filesystem::create_directory(dir_.File("fix"));
    CopyAllFiles(fixtures_, dir_.File("fix"));
    const std::string f = fixtures_ + "/";
    CopyCut(f + "cust.dbf", dir_.File("head.dbf"), 20);            // inside the header
    CopyCut(f + "cust.dbf", dir_.File("short.dbf"), 258 + 71 * 10 + 30);  // records missing
    CopyCut(f + "cust_name.ntx", dir_.File("head.ntx"), 100);
    CopyCut(f + "cust.dbt", dir_.File("head.dbt"), 100);
    // An index cut inside its last page (the root, in a bulk-built tree).
    CopyCut(f + "cust_name.ntx", dir_.File("partial.ntx"), 12288 - 500);
    // A table whose memo file lost its later blocks.
    CopyFile(f + "cust.dbf", dir_.File("memocut.dbf"));
    CopyCut(f + "cust.dbt", dir_.File("memocut.dbt"), 3000);
    // A table without its memo file.
    CopyFile(f + "cust.dbf", dir_.File("nomemo.dbf"));
    // An index whose pages are random bytes behind a sound header.
    std::string index = ReadFileBytes(f + "cust_name.ntx");
    WriteFileBytes(dir_.File("pages.ntx"),
                   index.substr(0, 1024) + RandomBytes(index.size() - 1024, 7));
    for (const char* ext : {"dbf", "ntx", "dbt", "bin"}) {
      WriteFileBytes(dir_.File(std::string("random.") + ext), RandomBytes(4096, 11));
      WriteFileBytes(dir_.File(std::string("empty0.") + ext), "");
    }
  }

  std::string Expand(std::string text) const {
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{DIR}", dir_.path()},
                               {"{FIX}", dir_.File("fix")}}) {
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  }

  TestDir dir_;
  std::string fixtures_;
};

TEST_F(BadFilesTest, OneClearLineAndExitTwo) {
  const BadFileCase cases[] = {
      // Missing files and directories.
      {"missing table", {"dump", "{DIR}/none.dbf"}, "{DIR}/none.dbf", "file not found"},
      {"missing file", {"info", "{DIR}/none.dbf"}, "{DIR}/none.dbf", "file not found"},
      {"missing index", {"keys", "{DIR}/none.ntx"}, "{DIR}/none.ntx", "file not found"},
      {"missing index to check", {"check", "{DIR}/none.ntx"}, "{DIR}/none.ntx", "file not found"},
      {"missing table to check",
       {"check", "{FIX}/cust_name.ntx", "--table", "{DIR}/none.dbf"},
       "{DIR}/none.dbf",
       "file not found"},
      {"missing directory", {"info", "{DIR}/no/such.dbf"}, "{DIR}/no/such.dbf", "path not found"},
      {"directory", {"dump", "{DIR}"}, "{DIR}", "is a directory"},
      {"missing memo file", {"dump", "{DIR}/nomemo.dbf", "--memos"}, "{DIR}/nomemo.dbt",
       "file not found"},
      // Files of the wrong kind.
      {"index as a table", {"dump", "{FIX}/cust_name.ntx"}, "{FIX}/cust_name.ntx",
       "invalid dBaseIII version"},
      {"memo file as a table", {"dump", "{FIX}/cust.dbt"}, "{FIX}/cust.dbt", ""},
      {"table as an index", {"keys", "{FIX}/cust.dbf"}, "{FIX}/cust.dbf", ""},
      {"memo file as an index", {"check", "{FIX}/cust.dbt"}, "{FIX}/cust.dbt", ""},
      {"table as the table of an index (wrong index)",
       {"check", "{FIX}/cust.dbf", "--table", "{FIX}/cust.dbf"},
       "{FIX}/cust.dbf",
       ""},
      {"unknown kind", {"info", "{DIR}/random.bin"}, "{DIR}/random.bin",
       "not a DBF table, NTX index or DBT memo file"},
      // Truncated files.
      {"table cut in its header", {"info", "{DIR}/head.dbf"}, "{DIR}/head.dbf", ""},
      {"table cut in its header, dumped", {"dump", "{DIR}/head.dbf"}, "{DIR}/head.dbf", ""},
      {"table cut in its records", {"dump", "{DIR}/short.dbf"}, "{DIR}/short.dbf: record 11",
       "the file does not hold the 300 records its header counts"},
      {"index cut in its header", {"info", "{DIR}/head.ntx"}, "{DIR}/head.ntx", ""},
      {"index cut in its header, walked", {"keys", "{DIR}/head.ntx"}, "{DIR}/head.ntx", ""},
      {"index cut in its last page, walked", {"keys", "{DIR}/partial.ntx"}, "{DIR}/partial.ntx",
       ""},
      {"index cut in its last page, checked",
       {"check", "{DIR}/partial.ntx", "--table", "{FIX}/cust.dbf"},
       "{DIR}/partial.ntx",
       ""},
      {"memo file cut in its header", {"info", "{DIR}/head.dbt"}, "{DIR}/head.dbt", ""},
      {"memo file cut in its blocks", {"dump", "{DIR}/memocut.dbf", "--memos"},
       "{DIR}/memocut.dbt: record", ""},
      {"empty table", {"dump", "{DIR}/empty0.dbf"}, "{DIR}/empty0.dbf", ""},
      {"empty index", {"keys", "{DIR}/empty0.ntx"}, "{DIR}/empty0.ntx", ""},
      {"empty memo file", {"info", "{DIR}/empty0.dbt"}, "{DIR}/empty0.dbt", ""},
      // A demo directory that is a file.
      {"demo into a file", {"demo", "{DIR}/random.bin"}, "{DIR}/random.bin",
       "cannot make the directory"},
      // Random bytes.
      {"random table", {"dump", "{DIR}/random.dbf"}, "{DIR}/random.dbf", ""},
      {"random table info", {"info", "{DIR}/random.dbf"}, "{DIR}/random.dbf", ""},
      {"random index", {"keys", "{DIR}/random.ntx"}, "{DIR}/random.ntx", ""},
      {"random index checked", {"check", "{DIR}/random.ntx"}, "{DIR}/random.ntx", ""},
      {"random memo file info", {"info", "{DIR}/random.dbt"}, "{DIR}/random.dbt", ""},
      {"random index pages walked", {"keys", "{DIR}/pages.ntx"}, "{DIR}/pages.ntx", ""},
  };
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(Expand(arg));
    ToolResult run = RunClipdb(args);
    ASSERT_TRUE(run.Exited()) << "signal " << run.signal << (run.hung ? " (hung)" : "");
    EXPECT_EQ(run.exitCode, 2) << run.out;
    std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("clipdb: " + Expand(c.failingFile), 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    // A reason follows the file name.
    EXPECT_GT(lines[0].size(), ("clipdb: " + Expand(c.failingFile) + ": ").size()) << lines[0];
  }
}

}  // namespace
