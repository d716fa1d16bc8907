// DESCEND of a number in a character key formats the number with the decimals the index
// records. An index made here over DESCEND of a numeric field records the field's decimals, so
// values that differ only in their decimals get keys of their own in the order of the values;
// an index whose header records 0 decimals (as other writers leave a character key) keeps the
// keys it always had.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "index/ntx_file.h"
#include "index/update.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

constexpr int32_t kWidth = 10;
constexpr int32_t kDecimals = 2;
constexpr char kExpression[] = "DESCEND(AMOUNT)";

// Values of an N(10,2) field: pairs that differ only in their decimals, zero, the smallest
// steps around it, and both ends of what the field shows.
const double kAmounts[] = {12.30, 12.40, 0.0,   0.01,      -0.01,     -12.30,
                           -12.40, 99.99, 100.0, 9999999.99, -999999.99, 1234.56};

// The key of DESCEND over a number: the number in kWidth characters with `decimals`
// decimals, padded with "0", and every character c replaced by 0x5C - c. A value that rounds
// to zero is written without a sign.
std::string DescendKey(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*.*f", kWidth, decimals, value);
  if (std::stod(text) == 0) std::snprintf(text, sizeof text, "%0*.*f", kWidth, decimals, 0.0);
  std::string key(text);
  for (char& c : key) c = static_cast<char>(0x5C - static_cast<unsigned char>(c));
  return key;
}

class DescendNumber : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = dir_.File("T.DBF");
    ASSERT_EQ(EngineStartup(255, 15), 0);
    DbfFieldDefinition field{};
    std::snprintf(field.name, sizeof field.name, "%s", "AMOUNT");
    field.type = 'N';
    field.length = kWidth;
    field.decimals = kDecimals;
    ASSERT_EQ(DbfCreate(table_.c_str(), 1, &field, 6), 0);
    int32_t h = -1;
    ASSERT_EQ(DbfOpen(&h, table_.c_str(), 6), 0);
    for (double amount : kAmounts) {
      FieldValue value;
      value.number = amount;
      ASSERT_EQ(DbfPutFieldValue(h, 0, &value), 0) << amount;
      int32_t record = 0;
      ASSERT_EQ(DbfWriteRecord(h, &record, kDbfAppend), 0);
    }
    ASSERT_EQ(DbfClose(h), 0);
  }
  void TearDown() override { EngineShutdown(); }

  // Creates the index with the given decimals and adds each record's key one at a time, as
  // the driver does on ADD: keys computed by the engine, or given by `keyOf`.
  void InsertOneAtATime(const std::string& index, int32_t decimals,
                        std::string (*keyOf)(double value) = nullptr) {
    char expression[sizeof kExpression];
    std::snprintf(expression, sizeof expression, "%s", kExpression);
    ASSERT_EQ(NtxCreate(index.c_str(), 'C', expression, kWidth, decimals), 0);
    bool computed = false;
    ASSERT_EQ(RegisterExpressionFunctions(expression, &computed), 0);
    int32_t h = -1, ix = -1;
    ASSERT_EQ(DbfOpen(&h, table_.c_str(), 6), 0);
    ASSERT_EQ(NtxOpen(&ix, index.c_str(), 0), 0);
    for (size_t i = 0; i < std::size(kAmounts); ++i) {
      const int32_t record = static_cast<int32_t>(i) + 1;
      std::string key;
      if (keyOf) {
        key = keyOf(kAmounts[i]);
      } else {
        ASSERT_EQ(DbfReadRecord(h, record), 0);
        ASSERT_EQ(NtxKeyFromRecord(h, ix, &key), 0);
      }
      ASSERT_EQ(NtxAddKey(ix, key.data(), static_cast<uint32_t>(key.size()),
                          static_cast<uint32_t>(record)),
                0);
    }
    ASSERT_EQ(NtxClose(ix), 0);
    ASSERT_EQ(DbfClose(h), 0);
  }

  TestDir dir_;
  std::string table_;
};

// The records of `clipdb keys` output, in key order.
std::vector<int> RecordsInKeyOrder(const std::string& out) {
  std::vector<int> records;
  for (const std::string& line : Lines(out)) records.push_back(std::stoi(TabFields(line)[0]));
  return records;
}

TEST_F(DescendNumber, KeysKeepTheFieldsDecimalsInBulkAndOneAtATime) {
  const std::string bulk = dir_.File("BULK.NTX");
  ToolResult built = RunClipdb({"index", table_, bulk, kExpression});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_NE(built.out.find("key C 10 2"), std::string::npos) << built.out;
  ToolResult info = RunClipdb({"info", bulk});
  EXPECT_NE(info.out.find("decimals: 2\n"), std::string::npos) << info.out;

  const std::string single = dir_.File("SINGLE.NTX");
  InsertOneAtATime(single, kDecimals);

  ToolResult bulkKeys = RunClipdb({"keys", bulk});
  ToolResult singleKeys = RunClipdb({"keys", single});
  ASSERT_EQ(bulkKeys.exitCode, 0) << bulkKeys.err;
  EXPECT_EQ(bulkKeys.out, singleKeys.out);
  for (const std::string& index : {bulk, single}) {
    ToolResult check = RunClipdb({"check", index, "--table", table_});
    EXPECT_EQ(check.exitCode, 0) << index << "\n" << check.out << check.err;
  }

  // Every record has the key of its value with both decimals, so no two values share one.
  std::vector<std::string> keys;
  for (const std::string& line : Lines(bulkKeys.out)) {
    const std::vector<std::string> fields = TabFields(line);
    const int record = std::stoi(fields[0]);
    EXPECT_EQ(fields[1], DescendKey(kAmounts[record - 1], kDecimals)) << kAmounts[record - 1];
    for (const std::string& earlier : keys) EXPECT_NE(fields[1], earlier);
    keys.push_back(fields[1]);
  }
  ASSERT_EQ(keys.size(), std::size(kAmounts));

  // Values of zero and above come first, largest first; the negative values follow them.
  const std::vector<int> order = RecordsInKeyOrder(bulkKeys.out);
  size_t negativesFrom = 0;
  while (negativesFrom < order.size() && kAmounts[order[negativesFrom] - 1] >= 0) ++negativesFrom;
  for (size_t i = 1; i < negativesFrom; ++i)
    EXPECT_GT(kAmounts[order[i - 1] - 1], kAmounts[order[i] - 1]) << "entry " << i;
  for (size_t i = negativesFrom; i < order.size(); ++i)
    EXPECT_LT(kAmounts[order[i] - 1], 0) << "entry " << i;
}

// An index that records 0 decimals for its character key, as other writers leave it, holds
// keys of whole numbers; it checks clean as before, and a rebuild here records the decimals.
TEST_F(DescendNumber, AnIndexRecordingNoDecimalsKeepsItsKeys) {
  const std::string index = dir_.File("OTHER.NTX");
  InsertOneAtATime(index, 0, [](double value) { return DescendKey(value, 0); });
  ToolResult info = RunClipdb({"info", index});
  EXPECT_NE(info.out.find("decimals: 0\n"), std::string::npos) << info.out;
  ToolResult check = RunClipdb({"check", index, "--table", table_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

  ToolResult rebuilt = RunClipdb({"index", table_, index, kExpression});
  ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
  info = RunClipdb({"info", index});
  EXPECT_NE(info.out.find("decimals: 2\n"), std::string::npos) << info.out;
  check = RunClipdb({"check", index, "--table", table_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// Other character keys record no decimals, whatever the caller passes.
TEST_F(DescendNumber, OnlyKeysOverDescendRecordDecimals) {
  struct Case {
    const char* expression;
    int32_t size;
    int32_t decimals;
    int32_t recorded;
  };
  const Case cases[] = {{"STR(AMOUNT,10,2)", 10, 2, 0},
                        {"descend(AMOUNT)", 10, 2, 2},
                        {"DESCEND(AMOUNT)", 10, 9, 0},  // no number of 10 characters shows 9
                        {"DESCEND(AMOUNT)", 10, 16, 0}};
  for (const Case& c : cases) {
    const std::string index = dir_.File("C.NTX");
    char expression[64];
    std::snprintf(expression, sizeof expression, "%s", c.expression);
    ASSERT_EQ(NtxCreate(index.c_str(), 'C', expression, c.size, c.decimals), 0) << c.expression;
    int32_t ix = -1;
    ASSERT_EQ(NtxOpen(&ix, index.c_str(), 0), 0);
    NtxInfoRecord record{};
    ASSERT_EQ(NtxInfo(ix, &record), 0);
    EXPECT_EQ(record.decimals, c.recorded) << c.expression << " " << c.decimals;
    ASSERT_EQ(NtxClose(ix), 0);
  }
}

}  // namespace
