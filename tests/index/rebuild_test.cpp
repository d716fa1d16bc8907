// Rebuilding an index in place: the old index stays whole until the new one replaces it, the
// index is open afterwards, a conditional index is refused rather than rebuilt without its
// condition, and a damaged index (opened with the warning 207) is closed and replaced.
#include <gtest/gtest.h>
#include <dirent.h>

#include <filesystem>
#include <set>

#include "index/check.h"
#include "index/ntx_file.h"
#include "index/ntx_format.h"
#include "index/rebuild.h"
#include "table/maintenance_support.h"

namespace {

namespace fs = std::filesystem;
using namespace maintenance_test;

constexpr int kOldCount = 100;
constexpr int kNewCount = 150;

class RebuildTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    table_ = dir_.File("CUST.DBF");
    index_ = dir_.File("CUSTNAME.NTX");
    MakeSample(table_, kNewCount);
    ASSERT_EQ(DbfOpen(&tableHandle_, table_.c_str(), 6), 0);
    // The old index holds the first kOldCount records only: it tells old from new.
    MakeSample(dir_.File("OLD.DBF"), kOldCount);
    int32_t old = -1;
    ASSERT_EQ(DbfOpen(&old, dir_.File("OLD.DBF").c_str(), 6), 0);
    char expression[] = "NAME";
    ASSERT_EQ(NtxBuild(old, index_.c_str(), 'C', expression, kNameLength, 0, nullptr), 0);
    ASSERT_EQ(DbfClose(old), 0);
    fs::remove(dir_.File("OLD.DBF"));
    form_.typeAndOptions = 'C';
    form_.expression = "NAME";
    form_.keySize = kNameLength;
  }

  // The keys of the index file as it is, checked sound; -1 when it does not open or check.
  int KeysOf() {
    int32_t h = -1;
    if (NtxOpen(&h, index_.c_str(), 0) != 0) return -1;
    NtxCheckReport report;
    const int32_t r = NtxCheck(h, &report);
    (void)NtxClose(h);
    return r == 0 ? static_cast<int>(report.keys) : -1;
  }

  std::string table_, index_;
  int32_t tableHandle_ = -1;
  NtxRebuildRequest form_;
};

TEST_F(RebuildTest, OpenIndexIsReplacedAndLeftOpen) {
  int32_t index = -1;
  ASSERT_EQ(NtxOpen(&index, index_.c_str(), 0), 0);
  ASSERT_EQ(NtxRebuild(tableHandle_, index_.c_str(), form_, 0, &index), 0);
  ASSERT_GE(index, 0);
  NtxCheckReport report;
  ASSERT_EQ(NtxCheck(index, &report), 0);
  EXPECT_EQ(report.keys, static_cast<uint32_t>(kNewCount));
  EXPECT_EQ(Engine().handlesInUse, 2);
  ASSERT_EQ(NtxClose(index), 0);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"CUST.DBF", "CUSTNAME.NTX"}));
}

TEST_F(RebuildTest, DamagedIndexOpenedWithWarningIsClosedAndReplaced) {
  std::vector<uint8_t> bytes = FileBytes(index_);
  bytes.resize(bytes.size() + 10, 0);
  WriteBytes(index_, bytes);
  int32_t index = -1;
  ASSERT_EQ(NtxOpen(&index, index_.c_str(), 0), kStatusSizeWarning);
  ASSERT_EQ(NtxRebuild(tableHandle_, index_.c_str(), form_, 0, &index), 0);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Engine().handlesInUse, 2);
  ASSERT_EQ(NtxClose(index), 0);
  EXPECT_EQ(fs::file_size(index_) % 1024, 0u);
  EXPECT_EQ(KeysOf(), kNewCount);
}

TEST_F(RebuildTest, ConditionalIndexIsRefusedAndLeftAsItWas) {
  std::vector<uint8_t> bytes = FileBytes(index_);
  const char condition[] = "NAME>'N5'";
  std::memcpy(&bytes[kNtxConditionOffset], condition, sizeof condition);
  WriteBytes(index_, bytes);
  ASSERT_EQ(NtxFileCondition(index_.c_str(), -1), condition);
  int32_t index = -1;
  ASSERT_GE(NtxOpen(&index, index_.c_str(), 0), 0);
  const int32_t before = index;
  EXPECT_EQ(NtxFileCondition(index_.c_str(), index), condition);
  EXPECT_EQ(NtxRebuild(tableHandle_, index_.c_str(), form_, 0, &index), kNtxRebuildConditional);
  EXPECT_EQ(index, before);
  ASSERT_EQ(NtxClose(index), 0);
  EXPECT_EQ(FileBytes(index_), bytes);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"CUST.DBF", "CUSTNAME.NTX"}));
}

// A condition the caller can evaluate: the index is rebuilt with it, only the records for
// which it holds, and its text is back at 0x11A. A condition that holds for no record leaves
// an empty, sound index.
struct NameAbove {
  char first;
  static int32_t Holds(void* context, const char* text, int32_t table) {
    if (std::string(text) != "NAME>'N5'") return kErrBadKeyExpression;
    const DbfTable* t = DbfTableOf(table);
    const char c = static_cast<char>(t->recordImage[2]);
    return c > static_cast<const NameAbove*>(context)->first ? 1 : 0;
  }
};

TEST_F(RebuildTest, ConditionalIndexIsRebuiltWithItsCondition) {
  std::vector<uint8_t> bytes = FileBytes(index_);
  const char condition[] = "NAME>'N5'";
  std::memcpy(&bytes[kNtxConditionOffset], condition, sizeof condition);
  WriteBytes(index_, bytes);
  struct Case {
    char first;
    uint32_t keys;
  };
  // Names "N<n>": first digits above '5' are 6..9, from 150 records (60..99 and 6..9).
  for (const Case& c : {Case{'5', 44u}, Case{'9', 0u}}) {
    SCOPED_TRACE(c.first);
    NameAbove context{c.first};
    form_.condition = &NameAbove::Holds;
    form_.conditionContext = &context;
    int32_t index = -1;
    ASSERT_EQ(NtxRebuild(tableHandle_, index_.c_str(), form_, 0, &index), 0);
    NtxCheckReport report;
    ASSERT_EQ(NtxCheck(index, &report), 0);
    EXPECT_EQ(report.keys, c.keys);
    ASSERT_EQ(NtxClose(index), 0);
    EXPECT_EQ(NtxFileCondition(index_.c_str(), -1), condition);
  }
}

// Fail the n-th write, flush, replace and delete of a rebuild, n = 1, 2, ... until no fault
// fires: afterwards the index file is the old one or the new one and checks clean, the caller's
// handle is the open index (or -1), no handle leaks, and no work file is left unless deleting it
// was the injected fault.
TEST_F(RebuildTest, FaultLoopLeavesOldOrNewIndex) {
  const std::vector<uint8_t> old = FileBytes(index_);
  int runs = 0;
  for (int k : {NthFault::kWrite, NthFault::kSync, NthFault::kReplace, NthFault::kUnlink}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "kind " << k << " n " << n);
      WriteBytes(index_, old);
      int32_t index = -1;
      ASSERT_EQ(NtxOpen(&index, index_.c_str(), 0), 0);
      NthFault fault(static_cast<NthFault::Kind>(k));
      fault.failAt = n;
      IoSetBackend(&fault);
      const int32_t r = NtxRebuild(tableHandle_, index_.c_str(), form_, 0, &index);
      IoSetBackend(nullptr);
      ++runs;
      EXPECT_EQ(Engine().handlesInUse, index >= 0 ? 2 : 1);
      if (index >= 0) {
        NtxCheckReport report;
        EXPECT_EQ(NtxCheck(index, &report), 0);
        (void)NtxClose(index);
      }
      const int keys = KeysOf();
      if (r == 0) {
        EXPECT_EQ(keys, kNewCount);
      } else {
        EXPECT_TRUE(keys == kOldCount || keys == kNewCount) << keys;
        if (keys == kOldCount) {
          EXPECT_EQ(FileBytes(index_), old);
        }
      }
      std::set<std::string> files = FilesIn(dir_.path());
      if (fault.fired && k == NthFault::kUnlink) files.erase("CUSTNAME.$$$");
      EXPECT_EQ(files, (std::set<std::string>{"CUST.DBF", "CUSTNAME.NTX"}));
      fs::remove(dir_.File("CUSTNAME.$$$"));
      if (!fault.fired) {
        EXPECT_EQ(r, 0);
        break;
      }
      if (n > 500) FAIL() << "the fault loop does not end";
    }
  }
  EXPECT_GT(runs, 8);
}

}  // namespace
