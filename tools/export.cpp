// clipdb export TABLE.DBF [--format csv|json|jsonl] [--memos] [--encoding CP]
//                         [--deleted skip|include|only]
//
// The records in record order as values:
//   C  the text without its trailing blanks
//   N  a number (a field that holds no number: its text as a string; blank: null)
//   F  as N
//   D  "YYYY-MM-DD" (blank: null; a field that holds no date: its text as a string)
//   L  true for T, t, Y, y; false for F, f, N, n; null otherwise (blank, '?')
//   M  the memo's text with --memos ("" for no memo), else its block number (null for none);
//      a memo file that cannot be opened gives one warning and nulls
// CSV (RFC 4180): a header row of the field names, CRLF line ends, a value quoted when it
// holds a comma, a quote, CR or LF (quotes doubled); numbers as stored without the blanks,
// logicals true/false, null as an empty value. JSON: one array of objects, members in field
// order; JSON Lines: one object a line. Text is written raw unless --encoding converts it; raw
// bytes that are not UTF-8 become U+FFFD in JSON, which must be UTF-8.

#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "memo/dbt.h"
#include "table/dbf_format.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/fields.h"
#include "tools/clipdb.h"
#include "tools/escape.h"
#include "tools/files.h"
#include "tools/handles.h"
#include "tools/listing_output.h"
#include "tools/progress.h"
#include "tools/record_blocks.h"
#include "tools/record_count.h"
#include "tools/refusals.h"
#include "tools/table_memos.h"

namespace {

enum class ExportFormat { kCsv, kJson, kJsonLines };
enum class DeletedChoice { kSkip, kInclude, kOnly };

struct ExportOptions {
  ExportFormat format = ExportFormat::kCsv;
  DeletedChoice deleted = DeletedChoice::kSkip;
  bool memos = false;
  bool progressForced = false;
  bool progressQuiet = false;
  EncodingRequest encoding;
};

// One field's value: null, or text to be written as a string or as a number or boolean.
struct Value {
  enum Kind { kNull, kText, kNumber, kTrue, kFalse } kind = kNull;
  std::string text;
};

std::string_view TrimBlanks(std::string_view text, bool left) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (left && !text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The decimal form a numeric field holds: an optional minus, digits, an optional point and
// digits, at least one digit in all.
bool IsNumber(std::string_view text) {
  size_t at = text.empty() || text[0] != '-' ? 0 : 1;
  size_t digits = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits > 0;
}

void Set(Value& value, Value::Kind kind, std::string_view text) {
  value.kind = kind;
  value.text.assign(text);
}

bool IsDate(std::string_view text) {
  return text.size() == 8 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

void NumberValue(std::string_view stored, Value& value) {
  const std::string_view text = TrimBlanks(stored, true);
  if (text.empty()) return Set(value, Value::kNull, "");
  if (!IsNumber(text)) return Set(value, Value::kText, text);
  Set(value, Value::kNumber, text);
  // "-.5" and ".5" as stored by some writers: JSON wants a digit before the point, and
  // "5." a digit after it.
  const size_t sign = text[0] == '-' ? 1 : 0;
  if (value.text[sign] == '.') value.text.insert(sign, "0");
  if (value.text.back() == '.') value.text += '0';
}

void DateValue(std::string_view stored, Value& value) {
  const std::string_view text = TrimBlanks(stored, true);
  if (text.empty()) return Set(value, Value::kNull, "");
  if (!IsDate(text)) return Set(value, Value::kText, text);
  Set(value, Value::kText, text.substr(0, 4));
  value.text += '-';
  value.text += text.substr(4, 2);
  value.text += '-';
  value.text += text.substr(6, 2);
}

void LogicalValue(std::string_view stored, Value& value) {
  const char c = stored.empty() ? ' ' : stored[0];
  Value::Kind kind = Value::kNull;
  if (c == 'T' || c == 't' || c == 'Y' || c == 'y') kind = Value::kTrue;
  if (c == 'F' || c == 'f' || c == 'N' || c == 'n') kind = Value::kFalse;
  Set(value, kind, "");
}

// The writer of one format.
class ExportWriter {
 public:
  ExportWriter(ExportFormat format, const DbfTable& table) : format_(format), table_(table) {}

  void Begin() {
    if (format_ == ExportFormat::kJson) out_.Char('[');
    if (format_ != ExportFormat::kCsv) return;
    for (int32_t f = 0; f < table_.fieldCount; ++f) {
      if (f) out_.Char(',');
      CsvText(table_.fields[static_cast<size_t>(f)].name);
    }
    out_.Bytes("\r\n");
  }

  void Record(const std::vector<Value>& values) {
    if (format_ == ExportFormat::kCsv) {
      for (size_t f = 0; f < values.size(); ++f) {
        if (f) out_.Char(',');
        CsvValue(values[f]);
      }
      out_.Bytes("\r\n");
      return;
    }
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (size_t f = 0; f < values.size(); ++f) {
      object[table_.fields[f].name] = JsonValue(values[f]);
    }
    if (format_ == ExportFormat::kJson) out_.Bytes(records_ ? ",\n" : "\n");
    out_.Bytes(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    if (format_ == ExportFormat::kJsonLines) out_.Char('\n');
    ++records_;
  }

  void End() {
    if (format_ == ExportFormat::kJson) out_.Bytes("\n]\n");
    out_.Flush();
  }

  void Flush() { out_.Flush(); }

 private:
  void CsvText(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
      out_.Bytes(text);
      return;
    }
    out_.Char('"');
    for (char c : text) {
      if (c == '"') out_.Char('"');
      out_.Char(c);
    }
    out_.Char('"');
  }

  void CsvValue(const Value& value) {
    switch (value.kind) {
      case Value::kNull: return;
      case Value::kTrue: out_.Bytes("true"); return;
      case Value::kFalse: out_.Bytes("false"); return;
      case Value::kNumber:
      case Value::kText: CsvText(value.text); return;
    }
  }

  static nlohmann::ordered_json JsonValue(const Value& value) {
    switch (value.kind) {
      case Value::kNull: return nullptr;
      case Value::kTrue: return true;
      case Value::kFalse: return false;
      case Value::kNumber: return JsonNumber(value.text);
      case Value::kText: return value.text;
    }
    return nullptr;
  }

  // Whole numbers stay exact as integers; others are the nearest double.
  static nlohmann::ordered_json JsonNumber(const std::string& text) {
    if (text.find('.') == std::string::npos && text.size() < 19) {
      return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
    }
    return std::strtod(text.c_str(), nullptr);
  }

  ExportFormat format_;
  const DbfTable& table_;
  ListingOutput out_;
  int64_t records_ = 0;
};

bool Wanted(DeletedChoice choice, bool deleted) {
  switch (choice) {
    case DeletedChoice::kSkip: return !deleted;
    case DeletedChoice::kInclude: return true;
    case DeletedChoice::kOnly: return deleted;
  }
  return true;
}

class TableExport {
 public:
  TableExport(const std::string& path, const ExportOptions& options)
      : path_(path), options_(options) {}

  int Run() {
    if (int refused = RefuseDirectory(path_)) return refused;
    int32_t status = DbfOpen(table_.out(), path_.c_str(), kToolReadMode);
    if (status < 0) return ReportTableOpenFailure(path_, status);
    status = SettleRecordCount(table_.get(), path_);
    if (status < 0) return ReportEngineFailure(path_, status);
    dbf_ = DbfTableOf(table_.get());
    std::string note;
    text_ = ResolveEncoding(options_.encoding, dbf_->header.raw[kDbfCodePageOffset], &note);
    if (!note.empty()) ReportNote(path_, note);
    OpenMemo();
    return Write();
  }

 private:
  // A missing or unreadable memo file is a warning: the memo values become null.
  void OpenMemo() {
    if (!HasMemoField(*dbf_)) return;
    bool found = false;
    memoPath_ = MemoFileOf(path_, &found);
    const int32_t status = DbtOpen(memo_.out(), memoPath_.c_str(), kToolReadMode);
    if (status < 0) {
      ReportWarning(memoPath_, std::string("cannot be read (") + EngineMessage(status) +
                                   ", engine error " + std::to_string(status) +
                                   "); memo values are null");
    }
  }

  int Write() {
    const int32_t count = dbf_->RecordCount();
    ExportWriter writer(options_.format, *dbf_);
    ProgressBar progress("export " + path_, count,
                         WantsProgress(options_.progressForced, options_.progressQuiet, count));
    RecordBlocks blocks(table_.get(), dbf_->RecordLength(), count);
    std::vector<Value> values(static_cast<size_t>(dbf_->fieldCount));
    writer.Begin();
    int32_t status = 0;
    while ((status = blocks.Next()) > 0) {
      for (int32_t i = 0; i < blocks.held(); ++i) {
        const int32_t n = blocks.first() + i;
        const uint8_t* record = blocks.record(i);
        progress.Update(n);
        if (!Wanted(options_.deleted, record[0] != kDbfActive)) continue;
        if (int failed = Values(n, record, values)) {
          writer.Flush();
          return failed;
        }
        writer.Record(values);
      }
    }
    if (status < 0) {
      writer.Flush();
      return ReportEngineFailure(RecordWhere(path_, blocks.first()), status);
    }
    writer.End();
    progress.Finish(count);
    return kExitOk;
  }

  int Values(int32_t n, const uint8_t* record, std::vector<Value>& values) {
    const char* bytes = reinterpret_cast<const char*>(record);
    for (size_t f = 0; f < values.size(); ++f) {
      const DbfField& field = dbf_->fields[f];
      const std::string_view stored(bytes + field.offset, static_cast<size_t>(field.length));
      switch (field.type) {
        case 'N':
        case 'F': NumberValue(stored, values[f]); break;
        case 'D': DateValue(stored, values[f]); break;
        case 'L': LogicalValue(stored, values[f]); break;
        case 'M': {
          if (int failed = MemoValue(n, record, static_cast<int32_t>(f), values[f])) return failed;
          break;
        }
        default: {
          Set(values[f], Value::kText, "");
          text_.AppendUtf8(TrimBlanks(stored, false), &values[f].text);
          break;
        }
      }
    }
    return kExitOk;
  }

  int MemoValue(int32_t n, const uint8_t* record, int32_t f, Value& value) {
    Set(value, Value::kNull, "");
    if (!memo_.open()) return kExitOk;
    int32_t status = DbfUseRecordImage(table_.get(), n, record);
    if (status >= 0) status = DbfGetFieldValue(table_.get(), f, &field_);
    if (status < 0) return ReportEngineFailure(RecordWhere(path_, n), status);
    if (!options_.memos) {
      if (field_.memoBlock != 0) Set(value, Value::kNumber, std::to_string(field_.memoBlock));
      return kExitOk;
    }
    status = ReadRecordMemo(memo_.get(), field_.memoBlock, &memoText_);
    if (status < 0) return ReportEngineFailure(MemoWhere(memoPath_, n, field_.memoBlock), status);
    Set(value, Value::kText, "");
    text_.AppendUtf8(memoText_, &value.text);
    return kExitOk;
  }

  std::string path_;
  ExportOptions options_;
  TableHandle table_;
  MemoHandle memo_;
  std::string memoPath_;
  const DbfTable* dbf_ = nullptr;
  TextEncoding text_;
  FieldValue field_;
  std::string memoText_;
};

// The options of the command line; false after reporting one the tool does not know.
bool ReadOptions(const CommandArgs& args, ExportOptions* options) {
  const std::string format = args.Has("--format") ? args.Option("--format") : "csv";
  if (format == "csv") {
    options->format = ExportFormat::kCsv;
  } else if (format == "json") {
    options->format = ExportFormat::kJson;
  } else if (format == "jsonl") {
    options->format = ExportFormat::kJsonLines;
  } else {
    ReportUsageError("export", "unknown format " + format + " (csv, json or jsonl)");
    return false;
  }
  const std::string deleted = args.Has("--deleted") ? args.Option("--deleted") : "skip";
  if (deleted == "skip") {
    options->deleted = DeletedChoice::kSkip;
  } else if (deleted == "include") {
    options->deleted = DeletedChoice::kInclude;
  } else if (deleted == "only") {
    options->deleted = DeletedChoice::kOnly;
  } else {
    ReportUsageError("export", "unknown choice --deleted " + deleted + " (skip, include or only)");
    return false;
  }
  options->memos = args.Has("--memos");
  return EncodingOption(args, "export", &options->encoding);
}

}  // namespace

int RunExport(const CommandArgs& args) {
  ExportOptions options;
  if (!ReadOptions(args, &options)) return kExitFailure;
  options.progressForced = args.Has("--progress");
  options.progressQuiet = args.Has("--quiet");
  TableExport run(FoundFileName(args.positional[0]), options);
  return run.Run();
}
