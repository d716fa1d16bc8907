// clipdb check INDEX.NTX [--table TABLE.DBF]: the index engine's structural checker, and with
// --table a comparison of every record's key (the index's expression evaluated on the record)
// with the entries of the index. One line per fault, then a summary line; exit 1 on faults.
//
// What the index must hold for a table of n records:
//  * every record 1..n once, with the key its record gives (deleted records included);
//  * no entry for a record number outside 1..n;
//  * an index whose header carries a condition (as other writers add after the flags) holds
//    only the records for which the condition holds, evaluated as the writer evaluates it
//    (literals as stored, texts compared non-exactly). When the condition cannot be evaluated
//    here on every record, only wrong entries are faults: nothing is said of records the
//    condition may have left out or kept;
//  * a unique index: no value twice. Which record holds a value is not checked: a unique index
//    kept up one record at a time keeps, after key changes, some values for a later record than
//    the first that gives them and loses others. That drift is counted on a "note:" line before
//    the summary and is no fault (a rebuild restores one entry for each value's first record).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "expr/functions.h"
#include "expr/parser.h"
#include "index/check.h"
#include "index/ntx_file.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_error.h"
#include "tools/clipdb.h"
#include "tools/escape.h"
#include "tools/files.h"
#include "tools/handles.h"
#include "tools/index_reader.h"
#include "tools/progress.h"
#include "tools/record_count.h"
#include "tools/refusals.h"
#include "tools/stored_header.h"
#include "tools/walk.h"

namespace {

class FaultList {
 public:
  void Add(const std::string& text) {
    WriteLine("fault: " + text);
    ++count_;
  }
  uint64_t count() const { return count_; }

 private:
  uint64_t count_ = 0;
};

std::string Quoted(const std::string& key) { return "\"" + EscapeBytes(key) + "\""; }

struct TableComparison {
  int32_t records = 0;
  bool conditionEvaluated = true;
  // Unique index: values not kept for the first record that gives them.
  uint64_t keptForLaterRecord = 0;
  uint64_t notKept = 0;
  uint64_t drift() const { return keptForLaterRecord + notKept; }
};

// Faults that depend on the index's condition: reported only when the condition could be
// evaluated on every record, since a condition evaluated otherwise than the program that wrote
// the index evaluates it would turn records it rightly left out into faults.
class ConditionFaults {
 public:
  void Add(const std::string& text) { texts_.push_back(text); }
  void ReportTo(FaultList* faults) const {
    for (const std::string& text : texts_) faults->Add(text);
  }

 private:
  std::vector<std::string> texts_;
};

// What the comparison knows of a unique index's values.
struct UniqueValues {
  std::map<std::string, int32_t> firstGiver;       // value -> first record (in the index's scope)
  std::map<std::string, std::vector<size_t>> held;  // value -> entries whose record gives it
};

// Entries of a unique index that repeat a value: faults, whatever records they are for (a
// record's second entry of one value is reported with the record instead).
void ReportRepeatedValues(const std::vector<IndexEntry>& entries, FaultList* faults) {
  std::map<std::string, size_t> firstEntry;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto [first, isNew] = firstEntry.emplace(entries[i].key, i);
    if (isNew || entries[first->second].recno == entries[i].recno) continue;
    faults->Add("entry " + std::to_string(i + 1) + " (record " + std::to_string(entries[i].recno) +
                ") repeats the value " + Quoted(entries[i].key) + " of entry " +
                std::to_string(first->second + 1) + " (record " +
                std::to_string(entries[first->second].recno) + ") in the unique index");
  }
}

// A unique index kept up one record at a time keeps, after key changes, some values for a
// later record than the first that gives them and loses others: drift, not damage.
void CountDrift(const std::vector<IndexEntry>& entries, const UniqueValues& values,
                TableComparison* done) {
  for (const auto& [value, first] : values.firstGiver) {
    auto found = values.held.find(value);
    if (found == values.held.end()) {
      ++done->notKept;
      continue;
    }
    bool forFirst = false;
    for (size_t i : found->second) forFirst = forFirst || entries[i].recno == static_cast<uint32_t>(first);
    if (!forFirst) ++done->keptForLaterRecord;
  }
}

// Compares the walked entries with the keys the table's records give. Answers 0, or the engine
// error of a table that cannot be read (reported by the caller).
int32_t CompareWithTable(int32_t tableHandle, int32_t indexHandle,
                         const std::vector<IndexEntry>& entries, bool unique,
                         const std::string& condition, FaultList* faults, int32_t* failedRecord,
                         TableComparison* done, ProgressBar& progress) {
  const DbfTable* table = DbfTableOf(tableHandle);
  const int32_t count = table->RecordCount();
  done->records = count;
  done->conditionEvaluated = true;

  // An expression that fails on the first record is unusable here (a function this system
  // does not have, say): nothing is compared then. A later failure comes from the record's own
  // data and is a fault of that record.
  std::string key;
  if (count > 0) {
    int32_t status = DbfReadRecord(tableHandle, 1);
    if (status >= 0 && NtxKeyFromRecord(tableHandle, indexHandle, &key) == kErrBadKeyExpression) {
      status = kErrBadKeyExpression;
    }
    if (status < 0) {
      *failedRecord = 1;
      return status;
    }
  }

  // Entries by record number, in key order.
  std::map<uint32_t, std::vector<size_t>> byRecord;
  for (size_t i = 0; i < entries.size(); ++i) {
    uint32_t recno = entries[i].recno;
    if (recno < 1 || recno > static_cast<uint32_t>(count)) {
      faults->Add("entry " + std::to_string(i + 1) + " " + Quoted(entries[i].key) +
                  " points at record " + std::to_string(recno) + ", which the table (" +
                  std::to_string(count) + " records) does not hold");
    } else {
      byRecord[recno].push_back(i);
    }
  }

  ConditionFaults conditionFaults;
  UniqueValues values;
  const bool conditional = !condition.empty();
  for (int32_t n = 1; n <= count; ++n) {
    progress.Update(n);
    int32_t status = DbfReadRecord(tableHandle, n);
    if (status < 0) {
      *failedRecord = n;
      return status;
    }
    const std::string record = "record " + std::to_string(n);
    status = NtxKeyFromRecord(tableHandle, indexHandle, &key);
    if (status < 0) {
      faults->Add(record + ": its key cannot be computed: " + EngineMessage(status));
      continue;
    }
    auto found = byRecord.find(static_cast<uint32_t>(n));
    const std::vector<size_t> none;
    const std::vector<size_t>& held = found == byRecord.end() ? none : found->second;

    // In scope: a record the condition holds for, or any record while no condition is known.
    bool inScope = true;
    if (conditional && done->conditionEvaluated) {
      if (EvaluateIndexCondition(tableHandle, condition, &inScope) < 0) {
        done->conditionEvaluated = false;
        inScope = true;
      } else if (!inScope && !held.empty()) {
        conditionFaults.Add(record +
                            ": in the index, though the index's condition does not hold for it");
      }
    }
    // Only a record the index must hold, by an evaluated condition or for want of one, is
    // missing; a unique index accounts for its values below instead.
    if (inScope && held.empty() && !unique) {
      const std::string missing = record + ": key " + Quoted(key) + " missing from the index";
      if (!conditional) {
        faults->Add(missing);
      } else if (done->conditionEvaluated) {
        conditionFaults.Add(missing);
      }
    }
    if (unique && inScope && (!conditional || done->conditionEvaluated)) {
      values.firstGiver.emplace(key, n);
    }
    if (held.size() > 1) {
      faults->Add(record + ": " + std::to_string(held.size()) + " entries in the index (entries " +
                  std::to_string(held[0] + 1) + " and " + std::to_string(held[1] + 1) + ")");
    }
    for (size_t i : held) {
      if (entries[i].key != key) {
        faults->Add(record + ": the index holds " + Quoted(entries[i].key) + " (entry " +
                    std::to_string(i + 1) + "), the record gives " + Quoted(key));
      } else if (unique && inScope) {
        values.held[key].push_back(i);
      }
    }
  }
  if (done->conditionEvaluated) conditionFaults.ReportTo(faults);
  if (unique) {
    ReportRepeatedValues(entries, faults);
    // The first giver of a value is known only where the index's scope is.
    if (!conditional || done->conditionEvaluated) CountDrift(entries, values, done);
  }
  return 0;
}

}  // namespace

int RunCheck(const CommandArgs& args) {
  return CheckIndex(FoundFileName(args.positional[0]), args.Has("--table"),
                    FoundFileName(args.Option("--table")), &args);
}

int CheckIndex(const std::string& path, bool withTable, const std::string& tablePath,
               const CommandArgs* progress) {
  if (int refused = RefuseDirectory(path)) return refused;
  if (withTable) {
    if (int refused = RefuseDirectory(tablePath)) return refused;
  }

  ReadOnlyIndex index;
  int32_t status = index.Open(path, false);
  if (status < 0 && index.copyFailed()) {
    return ReportFailure(path, std::string("held open elsewhere, and no private copy to check "
                                           "could be made in the temporary directory: ") +
                                   EngineMessage(status) + " (engine error " +
                                   std::to_string(status) + ")");
  }
  if (status < 0) return ReportIndexOpenFailure(path, status);
  TableHandle table;
  if (withTable) {
    status = DbfOpen(table.out(), tablePath.c_str(), kToolReadMode);
    if (status < 0) return ReportTableOpenFailure(tablePath, status);
    status = SettleRecordCount(table.get(), tablePath);
    if (status < 0) return ReportEngineFailure(tablePath, status);
    status = RegisterAllKnownFunctions();
    if (status < 0) return ReportEngineFailure(tablePath, status);
  }

  FaultList faults;
  NtxCheckReport report;
  status = NtxCheck(index.get(), &report);
  if (status < 0 && report.problems.empty() && report.misplaced.empty()) return ReportEngineFailure(path, status);
  for (const std::string& problem : report.problems) faults.Add(problem);
  for (const std::string& entry : report.misplaced) faults.Add(entry + " (misplaced; a rebuild clears it)");
  for (const std::string& note : report.notes) WriteLine("note: " + note);

  // The walk and the comparison run on a damaged tree too: its entries may still tell which
  // records are affected. A walk that fails is one more fault.
  std::vector<IndexEntry> entries;
  status = WalkIndex(index.get(), false, [&entries](const IndexEntry& e) { entries.push_back(e); });
  bool walked = status >= 0;
  if (!walked) {
    faults.Add("walk in key order stopped after " + std::to_string(entries.size()) +
               " entries: " + EngineMessage(status));
  }

  TableComparison compared;
  if (withTable && walked) {
    const NtxIndex* ntx = FindIndex(index.get());
    StoredIndexHeader stored;
    status = ReadStoredHeader(index.get(), &stored);
    if (status < 0) return ReportEngineFailure(path, status);
    std::string condition = stored.condition;
    NormalizeCondition(&condition);
    int32_t failedRecord = 0;
    const int32_t count = DbfTableOf(table.get())->RecordCount();
    ProgressBar bar("check " + tablePath, count, progress && WantsProgress(*progress, count));
    status = CompareWithTable(table.get(), index.get(), entries, ntx->Unique(), condition,
                              &faults, &failedRecord, &compared, bar);
    if (status >= 0) bar.Finish(count);
    if (status == kErrBadKeyExpression) {
      return ReportFailure(path, "the expression \"" + EscapeBytes(ntx->expression) +
                                     "\" cannot be evaluated on " + tablePath + ": " +
                                     EngineMessage(status));
    }
    if (status < 0) {
      return ReportEngineFailure(tablePath + ": record " + std::to_string(failedRecord), status);
    }
  }

  std::string summary = "summary: " + std::to_string(entries.size()) + " entries, " +
                        std::to_string(report.treePages) + " tree pages, " +
                        std::to_string(report.freePages) + " free pages, " +
                        std::to_string(report.unusedPages) + " unused pages, depth " +
                        std::to_string(report.depth);
  if (withTable) {
    summary += walked ? ", " + std::to_string(compared.records) + " records compared"
                      : ", records not compared";
    if (!compared.conditionEvaluated) summary += " (the index's condition could not be evaluated)";
  }
  summary += ", " + std::to_string(faults.count()) + " faults";
  if (compared.drift() > 0) {
    WriteLine("note: drift of the unique index: " + std::to_string(compared.drift()) +
              " values not kept for the first record that gives them (" +
              std::to_string(compared.keptForLaterRecord) + " for a later record, " +
              std::to_string(compared.notKept) +
              " not at all); no fault: a rebuild restores the one-entry-per-first-record form");
  }
  WriteLine(summary);
  return faults.count() ? kExitFaults : kExitOk;
}
