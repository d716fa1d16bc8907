// Against the indexes another Clipper-compatible system wrote: the stored expression computes
// exactly the stored key of every entry, and a bulk build over the same table walks in the
// same order as the stored index.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expr/build_from_expression.h"
#include "expr/evaluator.h"
#include "expr_test_util.h"
#include "index/check.h"

namespace {

struct FixtureIndex {
  std::string index;
  std::string table;
};

// Every index that expected.txt describes ("INDEXINFO <file> table=<dbf> ..."), with its table.
std::vector<FixtureIndex> FixtureIndexes(const std::string& dir) {
  std::vector<FixtureIndex> indexes;
  std::ifstream in(dir + "/expected.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("INDEXINFO ", 0) != 0) continue;
    const size_t nameEnd = line.find(' ', 10);
    const size_t table = line.find("table=");
    if (nameEnd == std::string::npos || table == std::string::npos) continue;
    const size_t tableEnd = line.find(' ', table);
    indexes.push_back({line.substr(10, nameEnd - 10), line.substr(table + 6, tableEnd - table - 6)});
  }
  return indexes;
}

class FixtureTest : public ExprTest {
 protected:
  void SetUp() override {
    ExprTest::SetUp();
    const std::string shared = FixturesDir();
    if (shared.empty()) GTEST_SKIP() << "no fixtures beside the checkout at " << Q71_FIXTURES_DIR;
    // Byte-identical copies in the test's own directory: an open of the shared files would
    // collide with other suites that open them exclusively while the tests run in parallel.
    fixtures_ = dir_.File("fixtures");
    std::filesystem::create_directory(fixtures_);
    for (const auto& e : std::filesystem::directory_iterator(shared)) {
      std::filesystem::copy_file(e.path(), fixtures_ + "/" + e.path().filename().string());
    }
  }
  std::string fixtures_;
};

TEST_F(FixtureTest, StoredExpressionsGiveTheStoredKeys) {
  const std::vector<FixtureIndex> indexes = FixtureIndexes(fixtures_);
  ASSERT_EQ(indexes.size(), 8u);
  for (const FixtureIndex& f : indexes) {
    SCOPED_TRACE(f.index);
    const std::string tablePath = fixtures_ + "/" + f.table;
    const std::string indexPath = fixtures_ + "/" + f.index;
    int32_t table = -1;
    ASSERT_GE(DbfOpen(&table, tablePath.c_str(), 0x100 | 6), 0);
    int32_t index = -1;
    ASSERT_GE(NtxOpen(&index, indexPath.c_str(), 0x100), 0);
    bool computed = false;
    ASSERT_EQ(RegisterExpressionFunctions(FindIndex(index)->expression.c_str(), &computed), 0);
    const std::vector<Entry> entries = WalkIndex(index);
    EXPECT_FALSE(entries.empty() && f.index != "empty.ntx");
    for (const Entry& e : entries) {
      ASSERT_GE(DbfReadRecord(table, static_cast<int32_t>(e.recno)), 0);
      std::string key;
      ASSERT_GE(NtxKeyFromRecord(table, index, &key), 0) << e.recno;
      ASSERT_EQ(key, e.key) << "record " << e.recno;
    }
    ASSERT_EQ(NtxClose(index), 0);
    ASSERT_EQ(DbfClose(table), 0);
  }
}

// The build needs the key type, which the file does not record: it is the type of the
// expression's value, as when a key's type is inferred.
char KeyTypeOf(int32_t table, const std::string& expression) {
  ExprValue value;
  std::string text = expression;
  if (DbfReadRecord(table, 1) < 0) return 'C';
  if (EvaluateExpression(table, text.data(), &value) < 0) return 'C';
  return value.type == 'F' ? 'N' : value.type;
}

TEST_F(FixtureTest, BulkBuildWalksInTheStoredOrder) {
  for (const FixtureIndex& f : FixtureIndexes(fixtures_)) {
    SCOPED_TRACE(f.index);
    const std::string tableCopy = dir_.File(f.table);
    std::filesystem::copy_file(fixtures_ + "/" + f.table, tableCopy,
                               std::filesystem::copy_options::overwrite_existing);
    const std::vector<Entry> stored = WalkIndexFile(fixtures_ + "/" + f.index);
    int32_t storedIndex = -1;
    ASSERT_GE(NtxOpen(&storedIndex, (fixtures_ + "/" + f.index).c_str(), 0x100), 0);
    const NtxIndex& ix = *FindIndex(storedIndex);
    std::string expression = ix.expression;
    const int32_t keySize = ix.keySize();
    const int32_t decimals = ix.decimals;
    const int32_t options = ix.options;
    ASSERT_EQ(NtxClose(storedIndex), 0);

    int32_t table = -1;
    ASSERT_GE(DbfOpen(&table, tableCopy.c_str(), 6), 0);
    const char type = KeyTypeOf(table, expression);
    const std::string built = dir_.File("BUILT.NTX");
    ASSERT_EQ(NtxBuildFromExpression(table, built.c_str(), type | options, expression.data(),
                                     keySize, decimals),
              0);
    ASSERT_EQ(DbfClose(table), 0);
    int32_t builtIndex = -1;
    ASSERT_EQ(NtxOpen(&builtIndex, built.c_str(), 0x100), 0);
    NtxCheckReport report;
    EXPECT_EQ(NtxCheck(builtIndex, &report), 0);
    ASSERT_EQ(NtxClose(builtIndex), 0);
    // The pages differ (the other system fills leaves completely), but the page count is the
    // same: a level that fits one page is never split.
    EXPECT_EQ(std::filesystem::file_size(built),
              std::filesystem::file_size(fixtures_ + "/" + f.index));
    const std::vector<Entry> rebuilt = WalkIndexFile(built);
    EXPECT_EQ(Recnos(rebuilt), Recnos(stored));
    EXPECT_EQ(rebuilt, stored);
  }
}

// dates.dbf holds dates typed as MM/DD/YY (some with one-digit months or days). An index over
// CTOD(S) builds, checks clean and walks in date order, with the keys YYYYMMDD; one over
// DESCEND(CTOD(S)) walks in the reverse order.
TEST_F(FixtureTest, BulkBuildOverCtodOfTypedDates) {
  const std::vector<Entry> ascending = {{3, "19010209"}, {5, "19491231"}, {6, "19500101"},
                                        {1, "19580307"}, {4, "19760704"}, {2, "19991130"}};
  const struct {
    const char* expression;
    char type;
    int32_t keySize;
  } builds[] = {{"CTOD(S)", 'D', 8}, {"DESCEND(CTOD(S))", 'C', 10}};
  for (const auto& b : builds) {
    SCOPED_TRACE(b.expression);
    int32_t table = -1;
    ASSERT_GE(DbfOpen(&table, (fixtures_ + "/dates.dbf").c_str(), 0x100 | 6), 0);
    std::string expression = b.expression;
    const std::string built = dir_.File("DATES.NTX");
    ASSERT_EQ(NtxBuildFromExpression(table, built.c_str(), b.type, expression.data(), b.keySize, 0),
              0);
    ASSERT_EQ(DbfClose(table), 0);
    int32_t index = -1;
    ASSERT_EQ(NtxOpen(&index, built.c_str(), 0x100), 0);
    NtxCheckReport report;
    EXPECT_EQ(NtxCheck(index, &report), 0);
    const std::vector<Entry> entries = WalkIndex(index);
    ASSERT_EQ(NtxClose(index), 0);
    const std::vector<uint32_t> forward = Recnos(ascending);
    std::vector<uint32_t> order = forward;
    if (b.type == 'C') {
      order.assign(forward.rbegin(), forward.rend());
    } else {
      EXPECT_EQ(entries, ascending);
    }
    EXPECT_EQ(Recnos(entries), order);
  }
}

}  // namespace
