// Damage at random places of good files: whatever the bytes, every command ends by itself with
// one of its exit statuses (0, 1 for faults found, 2 for a file it cannot read), and a failure
// is one line on standard error. Run under the sanitizer build, this also shows that no read
// leaves its buffer.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

struct DamageTarget {
  const char* file;         // the reference file damaged
  size_t from;              // damage only at or after this offset
  std::vector<std::vector<std::string>> commands;  // {F} is the damaged copy, {T} the table
};

void ExpectOrderlyEnd(const ToolResult& run, const std::string& what) {
  ASSERT_TRUE(run.Exited()) << what << ": signal " << run.signal << (run.hung ? " (hung)" : "");
  ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1 || run.exitCode == 2)
      << what << ": exit " << run.exitCode << "\n" << run.err;
  if (run.exitCode == 2) {
    EXPECT_EQ(Lines(run.err).size(), 1u) << what << "\n" << run.err;
  } else {
    EXPECT_EQ(run.err, "") << what;
  }
}

TEST(RandomDamageTest, EveryCommandEndsInOrder) {
  const std::string fixtures = FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
  const DamageTarget targets[] = {
      {"cust_name.ntx", 0, {{"keys", "{F}"}, {"check", "{F}", "--table", "{T}"}, {"info", "{F}"}}},
      {"cust_nc.ntx", 1024, {{"keys", "{F}", "--reverse"}, {"check", "{F}", "--table", "{T}"}}},
      {"cust.dbf", 0, {{"dump", "{F}", "--memos"}, {"info", "{F}"}}},
      {"cust.dbt", 0, {{"dump", "{T}", "--memos"}, {"info", "{F}"}}},
  };
  constexpr int kRounds = 12;
  std::mt19937 random(20261222);
  for (const DamageTarget& target : targets) {
    const std::string good = ReadFileBytes(fixtures + "/" + target.file);
    ASSERT_GT(good.size(), target.from);
    for (int round = 0; round < kRounds; ++round) {
      TestDir dir;
      CopyFile(fixtures + "/cust.dbf", dir.File("cust.dbf"));
      CopyFile(fixtures + "/cust.dbt", dir.File("cust.dbt"));
      std::string bytes = good;
      // From a single byte to a few dozen, in one spot or scattered.
      int changes = 1 + static_cast<int>(random() % 40);
      size_t spot = target.from + random() % (bytes.size() - target.from);
      for (int i = 0; i < changes; ++i) {
        size_t at = (round % 2) ? target.from + random() % (bytes.size() - target.from)
                                : std::min(bytes.size() - 1, spot + static_cast<size_t>(i));
        bytes[at] = static_cast<char>(random() & 0xFF);
      }
      WriteFileBytes(dir.File(target.file), bytes);
      for (const std::vector<std::string>& command : target.commands) {
        std::vector<std::string> args;
        std::string what = target.file;
        for (const std::string& arg : command) {
          args.push_back(arg == "{F}" ? dir.File(target.file)
                         : arg == "{T}" ? dir.File("cust.dbf")
                                        : arg);
          what += " " + arg;
        }
        what += " (round " + std::to_string(round) + ")";
        ExpectOrderlyEnd(RunClipdb(args), what);
      }
    }
  }
}

}  // namespace
