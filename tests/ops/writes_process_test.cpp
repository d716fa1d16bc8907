// Real processes writing one shared set at once: each forked child declares and opens the set
// with handles of its own, appends records (ADD), tries to add values every other child adds
// at the same moment into the unique key, and rewrites only its own records (PUTfl). Then no
// write is lost, each contested value was won by exactly one process, and every index checks
// clean against the table.
#include <sys/wait.h>
#include <unistd.h>

#include "writes_support.h"

namespace {

constexpr int kOwnRecords = 12;
constexpr int kContested = 6;  // a child's exit status carries the values it won as bits

class WritesProcessTest : public WritesTest, public ::testing::WithParamInterface<int> {
 protected:
  static Row Own(int child, int k, int version) {
    Row r;
    r.code = "P" + std::to_string(child) + "K" + std::to_string(k);
    r.name = version == 0 ? "first" : "rewritten";
    r.amount = (child * 100 + k) * (version == 0 ? 1 : -1) / 4.0;
    r.year = 2000 + k;
    r.month = 1 + child;
    r.day = 1 + version;
    r.memo = std::string(static_cast<size_t>(50 + 37 * k + 300 * version), static_cast<char>('a' + child));
    return r;
  }
  static Row Contested(int v, int child) {
    Row r;
    r.code = "S" + std::to_string(v);
    r.name = "child" + std::to_string(child);
    r.amount = v;
    return r;
  }

  // The child's work: 0..63 the contested values it won, 100 + n a failed step.
  int ChildBody(int child) {
    FileDeclaration& d = Set();
    HostFile* f = d.Build();
    if (st_.Open(f, 0x42) != 0) return 100;
    std::vector<int32_t> mine;
    int won = 0;
    for (int k = 0; k < kOwnRecords; ++k) {
      if (Add(f, Own(child, k, 0)) != 0) return 101;
      mine.push_back(f->slot->currentRecord);
      if (k < kContested) {
        int32_t r = Add(f, Contested(k, child));
        if (r == 0) won |= 1 << k;
        else if (r != 40) return 102;
      }
    }
    for (int k = 0; k < kOwnRecords; ++k)
      if (PutFl(f, mine[static_cast<size_t>(k)], Own(child, k, 1)) != 0) return 103;
    return st_.Close(f) == 0 ? won : 104;
  }
};

TEST_P(WritesProcessTest, NoWriteIsLostAndEveryIndexStaysClean) {
  const int children = GetParam();
  HostFile* made = Set().Build();
  ASSERT_EQ(st_.Create(made), 0);
  ASSERT_EQ(st_.Destroy(made), 0);
  // Forked before this process opens anything, so no child shares its open files.
  std::vector<pid_t> pids;
  for (int c = 0; c < children; ++c) {
    pid_t pid = ::fork();
    if (pid == 0) _exit(ChildBody(c));
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  std::vector<int> wins(kContested, 0);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_LT(code, 100) << "a child failed a step: " << code;
    for (int v = 0; v < kContested; ++v)
      if (code & (1 << v)) ++wins[static_cast<size_t>(v)];
  }
  for (int v = 0; v < kContested; ++v) EXPECT_EQ(wins[static_cast<size_t>(v)], 1) << "value S" << v;

  // The engines run while a block exists: the set is opened again for the check.
  ASSERT_EQ(st_.Open(Set().Build(), 0x42), 0);
  std::vector<StoredRecord> stored = Stored();
  ASSERT_EQ(stored.size(), static_cast<size_t>(children * kOwnRecords + kContested));
  std::map<std::string, const StoredRecord*> byCode;
  for (const StoredRecord& s : stored) {
    EXPECT_FALSE(s.deleted);
    byCode[s.fields[0]] = &s;
  }
  for (int c = 0; c < children; ++c) {
    for (int k = 0; k < kOwnRecords; ++k) {
      Row last = Own(c, k, 1);
      std::string code = last.code;
      code.resize(8, ' ');
      ASSERT_TRUE(byCode.count(code)) << code << " was lost";
      const StoredRecord& s = *byCode[code];
      EXPECT_EQ(s.fields[1], "rewritten   ") << code;
      EXPECT_EQ(s.memo, last.memo) << code;
    }
  }
  EXPECT_EQ(CheckAll(Records(1, static_cast<int32_t>(stored.size()))), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Processes, WritesProcessTest, ::testing::Values(2, 4));

}  // namespace
