// clipdb demo [DIR]: makes a small sample data set through the engines — a customer table with
// memos and some deleted records, an index on the names and a unique numeric index on the
// customer numbers — in DIR (created when missing) or in a new temporary directory, then shows
// it with the tool's own commands.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "memo/dbt.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/fields.h"
#include "tools/clipdb.h"
#include "tools/files.h"
#include "tools/handles.h"
#include "tools/walk.h"

namespace {

// One row of the sample. The first six members are stored in the table's fields in this same
// order. The last is not a field: MakeTable turns it into a deletion in a second pass.
struct Customer {
  double id;
  const char* name;
  const char* city;
  const char* born;  // YYYYMMDD, "" when unknown
  double amount;
  const char* notes;  // "" for none
  bool deleted;
};

// Names in several cases sort together under UPPER(NAME); customer 30 appears twice, so the
// unique index keeps only its first record.
const Customer kCustomers[] = {
    {10, "MARTIN, GEORGE", "OSLO", "19331210", -250.75, "Prefers letters.\r\nNo calls.", false},
    {20, "Wilson, James", "TOKYO", "19621011", 1200.00, "", false},
    {30, "JACKSON, KAREN", "PARIS", "19970623", 0.00, "Moved from Lyon in 2019.", true},
    {40, "lee, kim", "NEW YORK", "", 310.10, "", false},
    {30, "Jackson, Karen", "PARIS", "19970623", 55.00, "Second account.", false},
    {50, "WHITE, MARK", "BERLIN", "20050420", 99.99, "Pays by card.", false},
    {60, "van der Berg, Jan", "MADRID", "19780630", -10.00, "", true},
    {70, "LEE, KIM", "DUBLIN", "19210604", 7814.25, "Tab\there, backslash \\ too.", false},
    {80, "BROWN, ROBERT", "OSLO", "19910908", 42.00, "Long standing customer.", false},
    {90, "Garcia, Jose", "MADRID", "19470223", 650.00, "", false},
};

constexpr const char* kTableName = "customer.dbf";
// DumpTable is given only the table's path and gets the memo path from MemoFileOf, so this name
// has to stay one that lookup finds for kTableName.
constexpr const char* kMemoName = "customer.dbt";
constexpr const char* kNameIndex = "cust_name.ntx";
constexpr const char* kIdIndex = "cust_id.ntx";

// Fields are numbered from 0. A negative result is an engine error, which AppendCustomer passes
// on.
int32_t PutNumber(int32_t table, int32_t field, double number) {
  FieldValue value;
  value.number = number;
  return DbfPutFieldValue(table, field, &value);
}

// The text goes into the memo file first, because the field stores the block number that DbtWrite
// hands back. Empty text writes nothing and stores block 0, which the export reads as no memo.
int32_t PutMemo(int32_t table, int32_t memo, int32_t field, const char* text) {
  FieldValue value;
  value.memoBlock = 0;
  if (*text) {
    int32_t status = DbtWrite(memo, &value.memoBlock, text, 0);
    if (status < 0) return status;
  }
  return DbfPutFieldValue(table, field, &value);
}

// Fills the record image with one customer and appends it.
int32_t AppendCustomer(int32_t table, int32_t memo, const Customer& c) {
  // Each step runs only while the status is not negative, so the first failure skips the rest, the
  // append included, and is what the caller gets. The numbers 0 to 5 are positions in MakeTable's
  // field array; reordering that array means changing them here too.
  int32_t status = PutNumber(table, 0, c.id);
  if (status >= 0) status = DbfPutFieldText(table, 1, c.name);
  if (status >= 0) status = DbfPutFieldText(table, 2, c.city);
  if (status >= 0) status = DbfPutFieldText(table, 3, c.born);
  if (status >= 0) status = PutNumber(table, 4, c.amount);
  if (status >= 0) status = PutMemo(table, memo, 5, c.notes);
  int32_t record = 0;
  if (status >= 0) status = DbfWriteRecord(table, &record, kDbfAppend);
  return status;
}

// Writes the table and its memo file. Answers kExitOk or the exit status of a failure
// (reported).
int MakeTable(const std::string& tablePath, const std::string& memoPath) {
  // Name, type, length and decimals of each field. The lengths add up to 69, and with the deletion
  // flag in front a record takes 70 bytes. A longer sample name or city must still fit its 20 or
  // 15 characters.
  DbfFieldDefinition fields[] = {
      {"ID", 'N', 6, 0},     {"NAME", 'C', 20, 0}, {"CITY", 'C', 15, 0},
      {"BORN", 'D', 8, 0},   {"AMOUNT", 'N', 10, 2}, {"NOTES", 'M', 10, 0},
  };
  const int32_t fieldCount = static_cast<int32_t>(sizeof fields / sizeof fields[0]);
  int32_t status = DbfCreate(tablePath.c_str(), fieldCount, fields, kToolWriteMode);
  if (status < 0) return ReportEngineFailure(tablePath, status);
  status = DbtCreate(memoPath.c_str());
  if (status < 0) return ReportEngineFailure(memoPath, status);

  TableHandle table;
  status = DbfOpen(table.out(), tablePath.c_str(), kToolWriteMode);
  if (status < 0) return ReportEngineFailure(tablePath, status);
  MemoHandle memo;
  status = DbtOpen(memo.out(), memoPath.c_str(), kToolWriteMode);
  if (status < 0) return ReportEngineFailure(memoPath, status);
  for (const Customer& customer : kCustomers) {
    status = AppendCustomer(table.get(), memo.get(), customer);
    if (status < 0) return ReportEngineFailure(tablePath, status);
  }
  // Record numbers start at 1 and follow the order of the appends, so counting through kCustomers
  // again finds each record. The count goes up before the skip, which gives records 3 and 7 for
  // the two deleted customers.
  int32_t record = 0;
  for (const Customer& customer : kCustomers) {
    ++record;
    if (!customer.deleted) continue;
    status = DbfDeleteRecord(table.get(), record);
    if (status < 0) return ReportEngineFailure(tablePath, status);
  }
  // Both handles are reset explicitly so that a failure at this point is still reported, and
  // before RunDemo goes back to the same files by path.
  status = memo.Reset();
  if (status < 0) return ReportEngineFailure(memoPath, status);
  status = table.Reset();
  if (status < 0) return ReportEngineFailure(tablePath, status);
  return kExitOk;
}

// The directory to work in: DIR (created when missing) or a new temporary one.
bool ChooseDirectory(const CommandArgs& args, std::string* dir) {
  std::error_code error;
  if (!args.positional.empty()) {
    *dir = args.positional[0];
    // The result is ignored because it is also false when the directory already exists; the error
    // code and the is_directory test decide instead.
    std::filesystem::create_directories(*dir, error);
    if (error || !std::filesystem::is_directory(*dir, error)) {
      ReportFailure(*dir, "cannot make the directory" +
                              (error ? ": " + error.message() : std::string()));
      return false;
    }
    return true;
  }
  // mkdtemp replaces the six X characters in place, so the string must be writable and afterwards
  // holds the real name. A failed lookup of the temporary directory is tested first, and then
  // mkdtemp is not called.
  std::string pattern =
      (std::filesystem::temp_directory_path(error) / "clipdb-demo-XXXXXX").string();
  if (error || ::mkdtemp(pattern.data()) == nullptr) {
    ReportFailure(pattern, "cannot make a temporary directory");
    return false;
  }
  *dir = pattern;
  return true;
}

// Prints the command line only; the caller runs the matching function itself, so the text and the
// arguments of the call after it must be kept in step by hand.
void Show(const std::string& command) {
  std::fflush(stdout);
  WriteLine("");
  WriteLine("$ clipdb " + command);
}

}  // namespace

int RunDemo(const CommandArgs& args) {
  std::string dir;
  if (!ChooseDirectory(args, &dir)) return kExitFailure;
  const std::string table = dir + "/" + kTableName;
  const std::string memo = dir + "/" + kMemoName;
  const std::string names = dir + "/" + kNameIndex;
  const std::string ids = dir + "/" + kIdIndex;

  WriteLine("clipdb demo: a sample data set in " + dir);
  // Here any nonzero value is a failure and becomes the exit status, unlike the engine calls,
  // where only negative values are. The table must be complete before the indexes are built from
  // it.
  if (int status = MakeTable(table, memo)) return status;
  // The total is computed from kCustomers, but the 2 is fixed text that has to match the deleted
  // flags there.
  WriteLine("  " + std::string(kTableName) + "  " +
            std::to_string(sizeof kCustomers / sizeof kCustomers[0]) +
            " customers, 2 of them deleted; their notes in " + kMemoName);

  Show("index " + table + " " + names + " \"UPPER(NAME)\"");
  if (int status = BuildIndex(table, names, "UPPER(NAME)", false, false)) return status;
  Show("index " + table + " " + ids + " ID --unique");
  // Customer number 30 is in records 3 and 5, so the ten records give nine keys.
  if (int status = BuildIndex(table, ids, "ID", true, false)) return status;

  Show("info " + table);
  if (int status = ShowInfo(table)) return status;
  Show("dump " + table + " --memos   (the first 5 records)");
  // The limit of 5 takes in record 3, marked with an asterisk as deleted, and record 5 with the
  // same customer number.
  if (int status = DumpTable(table, true, 5)) return status;
  Show("keys " + names + "   (the first 6 entries)");
  if (int status = ListKeys(names, false, 6)) return status;
  Show("keys " + ids + " --reverse   (the last 4 entries)");
  if (int status = ListKeys(ids, true, 4)) return status;
  Show("check " + names + " --table " + table);
  if (int status = CheckIndex(names, true, table)) return status;
  Show("check " + ids + " --table " + table);
  if (int status = CheckIndex(ids, true, table)) return status;
  std::fflush(stdout);
  return kExitOk;
}
