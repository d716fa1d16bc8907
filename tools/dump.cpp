// clipdb dump TABLE.DBF [--memos]: one line per record in record order: the record number, the
// deletion flag ("*" or a blank), then each field's text as stored, separated by tabs. With
// --memos each memo field is followed by the memo's text from the table's DBT file.

#include <string>
#include <vector>

#include "memo/dbt.h"
#include "table/dbf_format.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_error.h"
#include "table/fields.h"
#include "tools/clipdb.h"
#include "tools/files.h"
#include "tools/handles.h"
#include "tools/listing_output.h"
#include "tools/record_blocks.h"
#include "tools/record_count.h"
#include "tools/refusals.h"
#include "tools/table_memos.h"

namespace {

// The memo file a dump with --memos reads beside its table.
struct MemoSource {
  MemoHandle handle;
  std::string path;
};

// Appends the memo text of memo field f of the table's current record. 0 or the tool's exit
// status after reporting.
int AppendMemo(int32_t table, const std::string& path, int32_t f, int32_t n, MemoSource& memo,
               std::string& memoText, TextEncoding& text, ListingOutput& out) {
  FieldValue value;
  int32_t status = DbfGetFieldValue(table, f, &value);
  if (status < 0) {
    out.Flush();
    return ReportEngineFailure(RecordWhere(path, n), status);
  }
  status = ReadRecordMemo(memo.handle.get(), value.memoBlock, &memoText);
  if (status < 0) {
    out.Flush();
    return ReportEngineFailure(MemoWhere(memo.path, n, value.memoBlock), status);
  }
  out.Char('\t');
  out.Escaped(text.Convert(memoText));
  return kExitOk;
}

}  // namespace

int RunDump(const CommandArgs& args) {
  EncodingRequest encoding;
  if (!EncodingOption(args, "dump", &encoding)) return kExitFailure;
  return DumpTable(FoundFileName(args.positional[0]), args.Has("--memos"), -1, encoding);
}

// The records are read in blocks (DbfReadRecordBlock), each as the file holds it at its read:
// a program that changes the table meanwhile may be seen in one block and not yet in another.
int DumpTable(const std::string& path, bool memos, int32_t maxRecords,
              const EncodingRequest& encoding) {
  if (int refused = RefuseDirectory(path)) return refused;
  TableHandle table;
  int32_t status = DbfOpen(table.out(), path.c_str(), kToolReadMode);
  if (status < 0) return ReportTableOpenFailure(path, status);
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
  std::string note;
  TextEncoding text = ResolveEncoding(encoding, dbf->header.raw[kDbfCodePageOffset], &note);
  if (!note.empty()) ReportNote(path, note);

  MemoSource memo;
  if (memos && HasMemoField(*dbf)) {
    bool found = false;
    memo.path = MemoFileOf(path, &found);
    status = DbtOpen(memo.handle.out(), memo.path.c_str(), kToolReadMode);
    if (status < 0) return ReportEngineFailure(memo.path, status);
  }

  RecordBlocks blocks(table.get(), dbf->RecordLength(), count);
  std::string memoText;
  ListingOutput out;
  while ((status = blocks.Next()) != 0) {
    int32_t n = blocks.first();
    if (status < 0) {
      out.Flush();
      if (!sizeMismatch) return ReportEngineFailure(RecordWhere(path, n), status);
      return ReportFailure(RecordWhere(path, n),
                           std::string(EngineMessage(status)) + " (engine error " +
                               std::to_string(status) + "): the file does not hold the " +
                               std::to_string(headerCount) + " records its header counts");
    }
    for (int32_t i = 0; i < blocks.held(); ++i, ++n) {
      const uint8_t* record = blocks.record(i);
      const char* bytes = reinterpret_cast<const char*>(record);
      if (memo.handle.open()) (void)DbfUseRecordImage(table.get(), n, record);
      out.Decimal(static_cast<uint32_t>(n));
      out.Char('\t');
      out.Char(record[0] != kDbfActive ? '*' : ' ');
      for (int32_t f = 0; f < fieldCount; ++f) {
        const DbfField& field = dbf->fields[static_cast<size_t>(f)];
        out.Char('\t');
        out.Escaped(
            text.Convert(std::string_view(bytes + field.offset, static_cast<size_t>(field.length))));
        if (!memo.handle.open() || field.type != 'M') continue;
        if (int failed = AppendMemo(table.get(), path, f, n, memo, memoText, text, out)) {
          return failed;
        }
      }
      out.Char('\n');
    }
  }
  return kExitOk;
}
