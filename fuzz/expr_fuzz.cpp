// Fuzz target: any text given to the key-expression evaluator, as an expression and as a
// condition, over a small table; every result must be a value or a clean error.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "expr/evaluator.h"
#include "expr/functions.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"

namespace {

int32_t OpenTable() {
  if (EngineStartup(255, 15) != 0 || RegisterAllKnownFunctions() != 0) std::abort();
  const std::string path =
      (std::filesystem::temp_directory_path() / ("q71fuzz-" + std::to_string(getpid()) + ".dbf"))
          .string();
  DbfFieldDefinition fields[5] = {};
  const char* names[5] = {"NAME", "AMOUNT", "D", "PAID", "CITY"};
  const char types[5] = {'C', 'N', 'D', 'L', 'C'};
  const int32_t lengths[5] = {10, 8, 8, 1, 12};
  for (int i = 0; i < 5; ++i) {
    std::strcpy(fields[i].name, names[i]);
    fields[i].type = types[i];
    fields[i].length = lengths[i];
    fields[i].decimals = i == 1 ? 2 : 0;
  }
  if (DbfCreate(path.c_str(), 5, fields, 6) != 0) std::abort();
  int32_t table = -1;
  if (DbfOpen(&table, path.c_str(), 6) != 0) std::abort();
  const char* values[5] = {"Smith     ", "  -12.50", "19991231", "T", "LEEDS       "};
  for (int i = 0; i < 5; ++i) {
    if (DbfPutFieldRaw(table, i, values[i], static_cast<uint32_t>(lengths[i])) != 0) std::abort();
  }
  int32_t record = 0;
  if (DbfWriteRecord(table, &record, kDbfAppend) != 0) std::abort();
  std::filesystem::remove(path);  // the open handle keeps the data
  return table;
}

bool Clean(int32_t rc) { return rc == 0 || rc == kErrBadKeyExpression || rc == kErrInvalidDate; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int32_t table = OpenTable();
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the expression ends at its terminator
  std::string copy = text;
  ExprValue value;
  if (!Clean(EvaluateExpression(table, copy.data(), &value))) std::abort();
  bool truth = false;
  if (!Clean(EvaluateCondition(table, copy, &truth))) std::abort();
  bool computed = false;
  const int32_t rc = RegisterExpressionFunctions(text.c_str(), &computed);
  if (rc != 0 && rc != kHostErrorUnknownFunction) std::abort();
  return 0;
}
