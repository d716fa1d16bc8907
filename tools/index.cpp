// clipdb index TABLE.DBF INDEX.NTX EXPRESSION [--unique] [--descending]: builds the index in
// bulk over every record of the table (deleted records included).
//
// The key's type and length come from evaluating the expression on the first record (on a
// blank record when the table is empty): a text gives a character key of its length (1 to
// 100), a date an 8-byte date key, a number a numeric key. A numeric key takes the length and
// decimals of the field when the expression is exactly one numeric field; for other numeric
// expressions those of the last field the expression read (10 and 0 when it read none).

#include <filesystem>
#include <string>
#include <vector>

#include "expr/build_from_expression.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "expr/parser.h"
#include "index/ntx_file.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_error.h"
#include "tools/clipdb.h"
#include "tools/escape.h"
#include "tools/files.h"
#include "tools/handles.h"
#include "tools/index_reader.h"
#include "tools/walk.h"

namespace {

struct KeyShape {
  char type = 0;
  int32_t size = 0;
  int32_t decimals = 0;
};

// Evaluates the expression on the table's current record image and derives the key.
int32_t InferKeyShape(int32_t table, const std::string& normalised, KeyShape* shape,
                      std::string* problem) {
  std::vector<char> text(normalised.begin(), normalised.end());
  text.push_back('\0');
  ExprValue value;
  int32_t status = EvaluateExpression(table, text.data(), &value);
  if (status < 0) return status;
  switch (value.type) {
    case 'C':
      shape->type = 'C';
      shape->size = static_cast<int32_t>(value.text.size());
      if (shape->size < 1 || shape->size > kNtxMaxKeySize) {
        *problem = "the expression gives a text of " + std::to_string(shape->size) +
                   " characters; a key holds 1 to " + std::to_string(kNtxMaxKeySize);
        return SetEngineError(kErrKeyLength);
      }
      return 0;
    case 'D':
      shape->type = 'D';
      shape->size = 8;
      return 0;
    case 'N':
    case 'F': {
      shape->type = 'N';
      const DbfField* field = DbfTableOf(table)->FieldNamed(normalised.data(), normalised.size());
      if (field && (field->type == 'N' || field->type == 'F')) {
        shape->size = field->length;
        shape->decimals = field->decimals;
      } else {
        shape->size = LastField().length;
        shape->decimals = LastField().decimals;
      }
      return 0;
    }
    default:
      *problem = std::string("the expression gives a value of type ") + value.type +
                 "; keys are texts, dates or numbers";
      return SetEngineError(kErrKeyType);
  }
}

// A build replaces an existing index, but never a file that is something else (a table or
// memo file named by mistake would be lost).
bool MayReplace(const std::string& indexPath) {
  std::error_code error;
  if (!std::filesystem::exists(indexPath, error)) return true;
  IndexHandle index;
  return OpenIndex(index.out(), indexPath) >= 0;
}

uint64_t CountEntries(const std::string& indexPath, int32_t* status) {
  ReadOnlyIndex index;
  uint64_t count = 0;
  *status = index.Open(indexPath, true);
  if (*status < 0) return 0;
  *status = WalkIndex(index.get(), false, [&count](const IndexEntry&) { ++count; });
  return count;
}

}  // namespace

int RunIndex(const CommandArgs& args) {
  return BuildIndex(args.positional[0], args.positional[1], args.positional[2],
                    args.Has("--unique"), args.Has("--descending"));
}

int BuildIndex(const std::string& tablePath, const std::string& indexPath,
               const std::string& expression, bool unique, bool descending) {
  if (int refused = RefuseDirectory(tablePath)) return refused;
  if (int refused = RefuseDirectory(indexPath)) return refused;
  if (!MayReplace(indexPath)) {
    return ReportFailure(indexPath, "exists and is not an NTX index; it is left as it is");
  }
  // The table is read alone, so that the index matches one state of it.
  TableHandle table;
  int32_t status = DbfOpen(table.out(), tablePath.c_str(), 6 | 0x100);
  if (status < 0) return ReportEngineFailure(tablePath, status);
  status = RegisterAllKnownFunctions();
  if (status < 0) return ReportEngineFailure(tablePath, status);

  std::string normalised = expression;
  NormalizeExpression(&normalised);
  if (normalised.empty() || normalised.size() > static_cast<size_t>(kNtxMaxExpressionLength)) {
    return ReportFailure(indexPath, "the key expression must have 1 to " +
                                        std::to_string(kNtxMaxExpressionLength) + " characters");
  }
  if (DbfTableOf(table.get())->RecordCount() > 0) {
    status = DbfReadRecord(table.get(), 1);
    if (status < 0) return ReportEngineFailure(tablePath + ": record 1", status);
  }
  KeyShape shape;
  std::string problem;
  status = InferKeyShape(table.get(), normalised, &shape, &problem);
  if (status < 0 && !problem.empty()) return ReportFailure(indexPath, problem);
  if (status < 0) return ReportEngineFailure(indexPath + ": " + EscapeBytes(expression), status);

  int32_t typeAndOptions = shape.type;
  if (unique) typeAndOptions |= kNtxUnique;
  if (descending) typeAndOptions |= kNtxDescending;
  std::vector<char> text(normalised.begin(), normalised.end());
  text.push_back('\0');
  status = NtxBuildFromExpression(table.get(), indexPath.c_str(), typeAndOptions, text.data(),
                                  shape.size, shape.decimals);
  if (status == kHostErrorUnknownFunction) {
    return ReportFailure(indexPath, "the expression calls a function the key language lacks");
  }
  if (status < 0) return ReportEngineFailure(indexPath, status);
  status = table.Reset();
  if (status < 0) return ReportEngineFailure(tablePath, status);

  uint64_t entries = CountEntries(indexPath, &status);
  if (status < 0) return ReportEngineFailure(indexPath, status);
  WriteLine("built " + indexPath + ": " + EscapeBytes(normalised) + ", key " + shape.type + " " +
            std::to_string(shape.size) + " " + std::to_string(shape.decimals) +
            (unique ? ", unique" : "") + (descending ? ", descending" : "") + ", " +
            std::to_string(entries) + " entries");
  return kExitOk;
}
