// check finds real faults in damaged copies of good files: a swapped key, a removed entry, a
// page with its keys out of order, a child pointer past the end of the file, an entry for a
// record the table does not hold, and records whose key fields were rewritten without the
// index. Each is reported and the exit status is 1.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "index/ntx_format.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// An index file in memory, reached through the index engine's codec.
class IndexBytes {
 public:
  explicit IndexBytes(const std::string& path) : bytes_(ReadFileBytes(path)) {
    uint32_t expressionLength = 0;
    DecodeNtxHeader(Raw(0), &header_, &expressionLength);
    geometry_.keySize = header_.keySize;
    geometry_.itemSize = header_.itemSize;
    geometry_.maxItems = header_.maxItems;
    geometry_.halfPage = header_.halfPage;
  }

  uint32_t Root() const { return header_.rootPage; }
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  NtxPageView Page(uint32_t offset) { return NtxPageView(Raw(offset), geometry_); }
  // The left-most leaf: item 0's child, level by level from the root.
  uint32_t FirstLeaf() {
    uint32_t offset = Root();
    while (!Page(offset).IsLeaf()) offset = Page(offset).Child(0);
    return offset;
  }
  std::string Key(NtxPageView page, uint32_t position) const {
    return std::string(reinterpret_cast<const char*>(page.Key(position)), geometry_.keySize);
  }
  void Save(const std::string& path) const { WriteFileBytes(path, bytes_); }

 private:
  uint8_t* Raw(uint32_t offset) { return reinterpret_cast<uint8_t*>(bytes_.data()) + offset; }

  std::string bytes_;
  NtxHeader header_;
  NtxGeometry geometry_;
};

class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures_ = FixturesDir();
    if (fixtures_.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    for (const char* file :
         {"cust.dbf", "cust.dbt", "cust_name.ntx", "cust_id.ntx", "cust_born.ntx"}) {
      CopyFile(fixtures_ + "/" + file, dir_.File(file));
    }
  }

  // Runs check on the damaged index (with the table when asked) and expects faults.
  std::vector<std::string> ExpectFaults(const std::string& index, bool withTable) {
    std::vector<std::string> args = {"check", dir_.File(index)};
    if (withTable) {
      args.push_back("--table");
      args.push_back(dir_.File("cust.dbf"));
    }
    ToolResult run = RunClipdb(args);
    EXPECT_TRUE(run.Exited()) << "signal " << run.signal;
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines = Lines(run.out);
    EXPECT_GE(lines.size(), 2u) << run.out;
    if (lines.empty()) return lines;
    EXPECT_EQ(lines.back().rfind("summary: ", 0), 0u) << lines.back();
    EXPECT_EQ(lines.back().find(" 0 faults"), std::string::npos) << lines.back();
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("fault: ", 0), 0u) << lines[i];
    }
    return lines;
  }

  static bool HasLineWith(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Rewrites one field of one record through the table engine, leaving the indexes alone.
  void RewriteField(int32_t record, const char* field, const char* text) {
    ASSERT_EQ(EngineStartup(255, 2), 0);
    int32_t table = -1;
    ASSERT_GE(DbfOpen(&table, dir_.File("cust.dbf").c_str(), 6), 0);
    int32_t column = -1;
    ASSERT_EQ(DbfFindField(table, field, &column), 0);
    ASSERT_GE(DbfReadRecord(table, record), 0);
    ASSERT_GE(DbfPutFieldText(table, column, text), 0);
    ASSERT_GE(DbfWriteRecord(table, &record, kDbfUpdate), 0);
    ASSERT_EQ(DbfClose(table), 0);
    EngineShutdown();
  }

  std::string fixtures_;
  TestDir dir_;
};

TEST_F(DamageTest, SwappedKeysAreReported) {
  IndexBytes index(dir_.File("cust_name.ntx"));
  NtxPageView leaf = index.Page(index.FirstLeaf());
  uint32_t last = leaf.Count() - 1u;
  ASSERT_NE(index.Key(leaf, 0), index.Key(leaf, last));
  uint32_t firstRecord = leaf.RecordNumber(0);
  uint32_t lastRecord = leaf.RecordNumber(last);
  std::string first = index.Key(leaf, 0);
  std::string other = index.Key(leaf, last);
  leaf.SetKey(0, reinterpret_cast<const uint8_t*>(other.data()));
  leaf.SetKey(last, reinterpret_cast<const uint8_t*>(first.data()));
  index.Save(dir_.File("cust_name.ntx"));

  ExpectFaults("cust_name.ntx", false);  // the keys are out of order now
  std::vector<std::string> lines = ExpectFaults("cust_name.ntx", true);
  EXPECT_TRUE(HasLineWith(lines, "fault: record " + std::to_string(firstRecord) +
                                     ": the index holds"));
  EXPECT_TRUE(HasLineWith(lines, "fault: record " + std::to_string(lastRecord) +
                                     ": the index holds"));
}

TEST_F(DamageTest, RemovedEntryIsReportedAsMissing) {
  IndexBytes index(dir_.File("cust_name.ntx"));
  NtxPageView leaf = index.Page(index.FirstLeaf());
  ASSERT_GT(leaf.Count(), 1u);
  uint32_t removed = leaf.RecordNumber(1);
  leaf.CloseSlot(1);
  leaf.SetCount(static_cast<uint16_t>(leaf.Count() - 1));
  index.Save(dir_.File("cust_name.ntx"));

  std::vector<std::string> lines = ExpectFaults("cust_name.ntx", true);
  EXPECT_TRUE(HasLineWith(lines, "fault: record " + std::to_string(removed) + ": key "));
  EXPECT_TRUE(HasLineWith(lines, "missing from the index"));
}

TEST_F(DamageTest, PageWithKeysOutOfOrderIsReported) {
  IndexBytes index(dir_.File("cust_name.ntx"));
  NtxPageView leaf = index.Page(index.FirstLeaf());
  uint32_t n = leaf.Count();
  ASSERT_NE(index.Key(leaf, 0), index.Key(leaf, n - 1));
  // Reverse the order of the keys by reversing the slot table's first n entries: every item
  // keeps its own record number, only the order is wrong.
  for (uint32_t i = 0; i < n / 2; ++i) {
    uint16_t low = leaf.Slot(i);
    leaf.SetSlot(i, leaf.Slot(n - 1 - i));
    leaf.SetSlot(n - 1 - i, low);
  }
  index.Save(dir_.File("cust_name.ntx"));
  std::vector<std::string> lines = ExpectFaults("cust_name.ntx", false);
  // The leaf holds runs of equal keys: the pairs at the runs' borders are out of order.
  EXPECT_TRUE(HasLineWith(lines, "fault: page " + std::to_string(index.FirstLeaf()) + ": keys "));
  EXPECT_TRUE(HasLineWith(lines, " and the next are out of order"));
  ExpectFaults("cust_name.ntx", true);
}

TEST_F(DamageTest, ChildPointerPastTheEndIsReported) {
  IndexBytes index(dir_.File("cust_name.ntx"));
  NtxPageView root = index.Page(index.Root());
  ASSERT_FALSE(root.IsLeaf());
  const uint32_t pastTheEnd = index.Size() + 4 * kNtxPageSize;
  root.SetChild(0, pastTheEnd);
  index.Save(dir_.File("cust_name.ntx"));
  std::vector<std::string> lines = ExpectFaults("cust_name.ntx", false);
  EXPECT_TRUE(HasLineWith(lines, "fault: child page " + std::to_string(pastTheEnd) +
                                     " is outside the file"));
  ExpectFaults("cust_name.ntx", true);

  // Walking it fails cleanly.
  ToolResult keys = RunClipdb({"keys", dir_.File("cust_name.ntx")});
  EXPECT_TRUE(keys.Exited());
  EXPECT_EQ(keys.exitCode, 2);
  EXPECT_EQ(Lines(keys.err).size(), 1u) << keys.err;
}

TEST_F(DamageTest, EntryForARecordTheTableDoesNotHold) {
  IndexBytes index(dir_.File("cust_name.ntx"));
  NtxPageView leaf = index.Page(index.FirstLeaf());
  uint32_t moved = leaf.RecordNumber(2);
  leaf.SetRecordNumber(2, 4000);
  index.Save(dir_.File("cust_name.ntx"));
  std::vector<std::string> lines = ExpectFaults("cust_name.ntx", true);
  EXPECT_TRUE(HasLineWith(lines, "points at record 4000"));
  EXPECT_TRUE(HasLineWith(lines, "fault: record " + std::to_string(moved) + ": key "));
}

TEST_F(DamageTest, KeyFieldRewrittenWithoutTheIndex) {
  RewriteField(7, "NAME", "ZZZ REWRITTEN");
  std::vector<std::string> lines = ExpectFaults("cust_name.ntx", true);
  EXPECT_TRUE(HasLineWith(lines, "fault: record 7: the index holds"));
  EXPECT_TRUE(HasLineWith(lines, "the record gives \"ZZZ REWRITTEN       \""));
  // The structure itself is sound: without the table nothing is found.
  ToolResult plain = RunClipdb({"check", dir_.File("cust_name.ntx")});
  EXPECT_EQ(plain.exitCode, 0) << plain.out;
}

// A record of a unique index rewritten to an earlier record's value, without the index: its
// entry still holds the old value, which the record no longer gives.
TEST_F(DamageTest, UniqueKeyRewrittenToAnEarlierRecordsValue) {
  RewriteField(5, "ID", "    10");  // record 1 holds ID 10
  std::vector<std::string> lines = ExpectFaults("cust_id.ntx", true);
  EXPECT_TRUE(HasLineWith(lines, "fault: record 5: the index holds "));
  EXPECT_TRUE(HasLineWith(lines, "the record gives \"000010\""));
}

// Two entries of one value in a unique index are damage, whichever records they are for.
TEST_F(DamageTest, AValueTwiceInAUniqueIndex) {
  RewriteField(5, "ID", "    10");  // record 1 holds ID 10
  ASSERT_EQ(RunClipdb({"index", dir_.File("cust.dbf"), dir_.File("id_all.ntx"), "ID"}).exitCode, 0);
  // The same entries under the unique flag: ID 10 is there for records 1 and 5.
  std::string bytes = ReadFileBytes(dir_.File("id_all.ntx"));
  bytes[0x116] = 1;  // the unique flag
  WriteFileBytes(dir_.File("id_all.ntx"), bytes);
  ToolResult check = RunClipdb({"check", dir_.File("id_all.ntx"), "--table", dir_.File("cust.dbf")});
  EXPECT_EQ(check.exitCode, 1) << check.out;
  EXPECT_NE(check.out.find("(record 5) repeats the value \"000010\" of entry "), std::string::npos)
      << check.out;
}

// A record whose data gives no key (an impossible date) is a fault of that record; the other
// records are still compared.
TEST_F(DamageTest, RecordWhoseKeyCannotBeComputed) {
  RewriteField(12, "BORN", "20261399");
  std::vector<std::string> lines = ExpectFaults("cust_born.ntx", true);
  EXPECT_TRUE(HasLineWith(lines, "fault: record 12: its key cannot be computed: invalid date"));
  EXPECT_EQ(lines.size(), 2u);  // that fault and the summary
}

// The table of another index: the expression cannot be evaluated on it, which is no finding
// about the index.
TEST_F(DamageTest, TableWithoutTheExpressionsFields) {
  CopyFile(fixtures_ + "/one.dbf", dir_.File("one.dbf"));
  ToolResult run = RunClipdb({"check", dir_.File("cust_born.ntx"), "--table", dir_.File("one.dbf")});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("the expression \"BORN\" cannot be evaluated"), std::string::npos)
      << run.err;
}

}  // namespace
