// A table pack killed at random moments, in a table with memos.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "memo/dbt.h"
#include "table/maintenance.h"
#include "table/maintenance_support.h"

namespace {

namespace fs = std::filesystem;
using namespace maintenance_test;

class TablePackKillTest : public EngineTest {};

// A pack killed at random moments: the table opens afterwards with all its records or exactly
// the live ones, and every live record's memo reads its own text (memo fields keep their block
// numbers through a table pack).
TEST_F(TablePackKillTest, KilledPackLeavesOldOrNewTableWithItsMemos) {
  constexpr int kCount = 20000;
  const std::string path = dir_.File("CUST.DBF");
  const std::string memoName = dir_.File("CUST.DBT");
  ASSERT_EQ(DbtCreate(memoName.c_str()), 0);
  int32_t memo = -1;
  ASSERT_EQ(DbtOpen(&memo, memoName.c_str(), 0), 0);
  MakeSample(path, kCount, [&](int n) {
    int32_t block = 0;
    return DbtWrite(memo, &block, "memo of " + NameOf(n), 0) == 0 ? block : -1;
  });
  ASSERT_EQ(DbtClose(memo), 0);
  const std::vector<uint8_t> pristine = FileBytes(path);
  // How long an undisturbed pack takes, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunChild([&] {
              int32_t h = -1;
              if (DbfOpen(&h, path.c_str(), 6) != 0) return 1;
              return DbfPack(&h) == 0 ? 0 : 2;
            }),
            0);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  std::mt19937 random(15);
  int oldSeen = 0, newSeen = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    WriteBytes(path, pristine);
    fs::remove(dir_.File("CUST.BAK"));
    const int delay = static_cast<int>(random() % static_cast<uint32_t>(micros + 1));
    pid_t pid = fork();
    if (pid == 0) {
      int32_t h = -1;
      if (EngineStartup(255, 15) != 0 || DbfOpen(&h, path.c_str(), 6) != 0) _exit(1);
      _exit(DbfPack(&h) == 0 ? 0 : 2);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::vector<std::string> records = Records(path);
    const std::vector<int> numbers = Numbers(records);
    const bool packed = numbers == Expected(kCount, true);
    ASSERT_TRUE(packed || numbers == Expected(kCount, false));
    (packed ? newSeen : oldSeen)++;
    ASSERT_EQ(DbtOpen(&memo, memoName.c_str(), kDbfOpenReadOnly), 0);
    for (const std::string& record : records) {
      if (record[0] != ' ') continue;
      std::string text;
      ASSERT_EQ(DbtRead(memo, std::atoi(record.c_str() + 1 + kNameLength), &text), 0);
      ASSERT_EQ(text, "memo of " + record.substr(1, kNameLength));
    }
    ASSERT_EQ(DbtClose(memo), 0);
    fs::remove(dir_.File("0.DBF"));  // the work file of a pack killed before its swap
  }
  std::printf("killed packs: %d left the old table, %d the packed one (pack %lld us)\n", oldSeen,
              newSeen, static_cast<long long>(micros));
}

}  // namespace
