// clipdb dump TABLE.DBF [--memos]: one line per record in record order: the record number, the
// deletion flag ("*" or a blank), then each field's text as stored, separated by tabs. With
// --memos each memo field is followed by the memo's text from the table's DBT file.

#include <string>
#include <vector>

#include "memo/dbt.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_error.h"
#include "table/fields.h"
#include "tools/clipdb.h"
#include "tools/escape.h"
#include "tools/files.h"
#include "tools/handles.h"
#include "tools/record_count.h"
#include "tools/walk.h"

namespace {

bool HasMemoField(const DbfTable& table) {
  for (const DbfField& field : table.fields) {
    if (field.type == 'M') return true;
  }
  return false;
}

std::string Where(const std::string& file, int32_t record) {
  return file + ": record " + std::to_string(record);
}

}  // namespace

int RunDump(const CommandArgs& args) {
  return DumpTable(args.positional[0], args.Has("--memos"), -1);
}

int DumpTable(const std::string& path, bool memos, int32_t maxRecords) {
  if (int refused = RefuseDirectory(path)) return refused;
  TableHandle table;
  int32_t status = DbfOpen(table.out(), path.c_str(), kToolReadMode);
  if (status < 0) return ReportEngineFailure(path, status);
  const bool sizeMismatch = status == kStatusSizeWarning;
  status = SettleRecordCount(table.get(), path);
  if (status < 0) return ReportEngineFailure(path, status);
  const DbfTable* dbf = DbfTableOf(table.get());
  // The header's count: a file shorter than its header says fails at the first missing record
  // instead of being shown shorter.
  const int32_t headerCount = dbf->RecordCount();
  int32_t count = headerCount;
  if (maxRecords >= 0 && maxRecords < count) count = maxRecords;
  const int32_t fieldCount = dbf->fieldCount;

  MemoHandle memo;
  std::string memoPath;
  if (memos && HasMemoField(*dbf)) {
    bool found = false;
    memoPath = MemoFileOf(path, &found);
    status = DbtOpen(memo.out(), memoPath.c_str(), kToolReadMode);
    if (status < 0) return ReportEngineFailure(memoPath, status);
  }

  std::vector<char> text(static_cast<size_t>(dbf->widestField) + 1);
  std::string line;
  std::string memoText;
  for (int32_t n = 1; n <= count; ++n) {
    status = DbfReadRecord(table.get(), n);
    if (status < 0 && sizeMismatch) {
      return ReportFailure(Where(path, n), std::string(EngineMessage(status)) + " (engine error " +
                                               std::to_string(status) +
                                               "): the file does not hold the " +
                                               std::to_string(headerCount) +
                                               " records its header counts");
    }
    if (status < 0) return ReportEngineFailure(Where(path, n), status);
    line = std::to_string(n);
    line += status == kStatusDeleted ? "\t*" : "\t ";
    for (int32_t f = 0; f < fieldCount; ++f) {
      status = DbfGetFieldText(table.get(), f, text.data(), static_cast<uint32_t>(text.size()));
      if (status < 0) return ReportEngineFailure(Where(path, n), status);
      line += '\t';
      line += EscapeBytes(std::string_view(text.data(), dbf->fields[f].length));
      if (!memo.open() || dbf->fields[f].type != 'M') continue;
      FieldValue value;
      status = DbfGetFieldValue(table.get(), f, &value);
      if (status < 0) return ReportEngineFailure(Where(path, n), status);
      memoText.clear();
      if (value.memoBlock != 0) {
        status = DbtRead(memo.get(), value.memoBlock, &memoText);
        if (status < 0) {
          return ReportEngineFailure(
              Where(memoPath, n) + " (memo block " + std::to_string(value.memoBlock) + ")", status);
        }
      }
      line += '\t';
      line += EscapeBytes(memoText);
    }
    WriteLine(line);
  }
  return kExitOk;
}
