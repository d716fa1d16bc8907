// Shared set-up of the write tests: a set with four maintained keys (unique character, a
// descending number with negatives, a date, a key computed over two fields) and a memo, values
// put into the host record by label, and the check of every index against the table as
// `clipdb check --table` makes it (the structural checker, then every entry against the key its
// record gives), through handles of the test's own.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "expr/evaluator.h"
#include "index/check.h"
#include "index/search.h"
#include "memo/dbt.h"
#include "ops_test_support.h"
#include "table/dbf_records.h"

// One record's values as the host writes them.
struct Row {
  std::string code;   // unique key BYCODE
  std::string name;   // with the date, the computed key BYNAMEDAY
  double amount = 0;  // BYAMOUNT, descending
  int year = 2024, month = 1, day = 1;  // BYDAY
  std::string memo;
  bool operator==(const Row& o) const {
    return code == o.code && name == o.name && amount == o.amount && year == o.year &&
           month == o.month && day == o.day && memo == o.memo;
  }
};

class WritesTest : public OpsTest {
 protected:
  static constexpr int32_t kMemoSize = 2000;

  // The set's declaration; `uniqueCode` false lets BYCODE hold duplicates.
  FileDeclaration& Set(bool uniqueCode = true, const std::string& base = "set",
                       int32_t memoSize = kMemoSize, uint8_t memoAttributes = 0) {
    FileDeclaration& d = NewFile(dir_.File(base));
    decl_ = &d;
    d.Attributes(kFileAttrCreate);
    code_ = d.Field(kHostTypePictured, "SET:CODE", 8);
    name_ = d.Field(kHostTypePictured, "SET:NAME", 12);
    amount_ = d.Field(kHostTypeDouble, "SET:AMOUNT", 8, Named("AMOUNT=N(9,2)"));
    day_ = d.Field(kHostTypeDate, "SET:DAY", 4);
    notes_ = d.Field(kHostTypeLong, "SET:NOTES", 4);
    d.Key("", "SET:BYCODE", {code_}, uniqueCode ? 0u : kKeyAttrDuplicates);
    d.Key("", "SET:BYAMOUNT", {-amount_}, kKeyAttrDuplicates);
    d.Key("", "SET:BYDAY", {day_}, kKeyAttrDuplicates);
    d.Key("", "SET:BYNAMEDAY", {name_, day_}, kKeyAttrDuplicates);
    d.Memo("NOTES", "SET:NOTES", memoSize, memoAttributes);
    return d;
  }
  // Creates the set and opens it (shared, read and write, unless asked).
  HostFile* CreateAndOpen(FileDeclaration& d, int32_t mode = 0x42) {
    HostFile* f = d.Build();
    EXPECT_EQ(st_.Create(f), 0);
    EXPECT_EQ(st_.Open(f, mode), 0);
    return f;
  }

  uint8_t* At(HostFile* f, int entry) {
    return f->recordBuffer + decl_->Entry(entry).offset;
  }
  void SetText(HostFile* f, int entry, const std::string& text, int32_t size) {
    std::string padded = text;
    padded.resize(static_cast<size_t>(size), ' ');
    std::memcpy(At(f, entry), padded.data(), padded.size());
  }
  void SetMemo(HostFile* f, const std::string& text) {
    Drv_MCB* memo = &f->slot->memos[0];
    std::memset(memo->buffer, MemoPad(memo), static_cast<size_t>(memo->size));
    std::memcpy(memo->buffer, text.data(), text.size());
  }
  static char MemoPad(const Drv_MCB* memo) { return (memo->attributes & 0x06) ? '\0' : ' '; }
  void Put(HostFile* f, const Row& row) {
    SetText(f, code_, row.code, 8);
    SetText(f, name_, row.name, 12);
    std::memcpy(At(f, amount_), &row.amount, sizeof row.amount);
    uint8_t date[4] = {static_cast<uint8_t>(row.day), static_cast<uint8_t>(row.month),
                       static_cast<uint8_t>(row.year & 0xff), static_cast<uint8_t>(row.year >> 8)};
    std::memcpy(At(f, day_), date, 4);
    SetMemo(f, row.memo);
  }

  int32_t Add(HostFile* f, const Row& row) {
    Put(f, row);
    return st_.Call(kOpAdd, f);
  }
  int32_t PutFl(HostFile* f, int32_t record, const Row& row) {
    Put(f, row);
    return st_.Call(kOpPutFl, f, {}, {Statements::Word(record)});
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Every file of the directory with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : Files()) files[name] = Read(dir_.File(name));
    return files;
  }

  // The table as its own handle reads it: number -> (deleted, fields as stored).
  struct StoredRecord {
    bool deleted = false;
    std::vector<std::string> fields;
    std::string memo;  // the text at the M field's block, "" for block 0
    int32_t block = 0;
  };
  std::vector<StoredRecord> Stored(const std::string& table = "set.DBF",
                                   const std::string& memoFile = "set.DBT") {
    std::vector<StoredRecord> records;
    int32_t t = -1, m = -1;
    if (DbfOpen(&t, Path(table).c_str(), kDbfDialectClipper | kDbfOpenReadOnly | kDbfOpenShared) != 0) {
      ADD_FAILURE() << "cannot open " << table << ": " << Engine().engineError;
      return records;
    }
    if (!memoFile.empty()) {
      EXPECT_EQ(DbtOpen(&m, Path(memoFile).c_str(), kDbtDialect | kDbtModeReadOnly | kDbtModeShared), 0);
    }
    int32_t count = 0, length = 0, fields = 0;
    uint8_t* image = nullptr;
    EXPECT_EQ(DbfRecordCount(t, &count), 0);
    EXPECT_EQ(DbfRecordLayout(t, &length, &fields, &image), 0);
    for (int32_t n = 1; n <= count; ++n) {
      StoredRecord s;
      int32_t r = DbfReadRecord(t, n);
      EXPECT_GE(r, 0);
      s.deleted = r == kStatusDeleted;
      for (int32_t i = 0; i < fields; ++i) {
        char text[300] = {};
        EXPECT_GE(DbfGetFieldText(t, i, text, sizeof text), 0);
        s.fields.push_back(text);
        char type = 0;
        EXPECT_EQ(DbfFieldInfo(t, i, nullptr, &type, nullptr, nullptr), 0);
        if (type == 'M') {
          s.block = std::atoi(text);
          // A block that cannot be read (a test damaged it) shows as its error.
          if (s.block > 0 && DbtRead(m, s.block, &s.memo) < 0) s.memo = "<unreadable>";
        }
      }
      records.push_back(s);
    }
    EXPECT_EQ(DbfClose(t), 0);
    if (m >= 0) {
      EXPECT_EQ(DbtClose(m), 0);
    }
    return records;
  }

  // The entries of an index, in order.
  static std::vector<std::pair<std::string, int32_t>> Entries(const std::string& path) {
    std::vector<std::pair<std::string, int32_t>> entries;
    int32_t index = -1;
    if (NtxOpen(&index, path.c_str(), kDbfOpenReadOnly | kDbfOpenShared) != 0) {
      ADD_FAILURE() << "cannot open " << path;
      return entries;
    }
    NtxInfoRecord info{};
    EXPECT_EQ(NtxInfo(index, &info), 0);
    std::string key(static_cast<size_t>(info.keySize) + 1, '\0');
    uint32_t recno = 0;
    int32_t r = NtxFirst(index, key.data(), &recno);
    while (r == 0) {
      entries.emplace_back(key.substr(0, static_cast<size_t>(info.keySize)),
                           static_cast<int32_t>(recno));
      r = NtxNext(index, key.data(), &recno);
    }
    EXPECT_EQ(NtxClose(index), 0);
    return entries;
  }

  // The check of one index against the table, as `clipdb check --table` makes it: the tree is
  // sound; every entry names a record with the key that record gives; a record has at most one
  // entry; each record in `indexed` has its entry, except that a unique index holds each value
  // once (a deleted record's entry may have been purged for a live record of its value). Answers
  // the faults found, one text each.
  std::vector<std::string> CheckIndex(const std::string& indexFile, const std::set<int32_t>& indexed,
                                      const std::string& table = "set.DBF") {
    std::vector<std::string> faults;
    int32_t t = -1, index = -1;
    if (DbfOpen(&t, Path(table).c_str(), kDbfDialectClipper | kDbfOpenReadOnly | kDbfOpenShared) != 0 ||
        NtxOpen(&index, Path(indexFile).c_str(), kDbfOpenReadOnly | kDbfOpenShared) != 0) {
      faults.push_back("cannot open " + indexFile);
      return faults;
    }
    NtxCheckReport report;
    if (NtxCheck(index, &report) != 0) faults.push_back(indexFile + ": the tree is damaged");
    NtxInfoRecord info{};
    EXPECT_EQ(NtxInfo(index, &info), 0);
    const bool unique = (info.options & kNtxUnique) != 0;
    std::map<int32_t, int> seen;
    std::set<std::string> values;
    std::string key(static_cast<size_t>(info.keySize) + 1, '\0');
    uint32_t recno = 0;
    int32_t count = 0;
    EXPECT_EQ(DbfRecordCount(t, &count), 0);
    for (int32_t r = NtxFirst(index, key.data(), &recno); r == 0;
         r = NtxNext(index, key.data(), &recno)) {
      const int32_t record = static_cast<int32_t>(recno);
      const std::string value = key.substr(0, static_cast<size_t>(info.keySize));
      std::string expected;
      if (record < 1 || record > count || DbfReadRecord(t, record) < 0 ||
          NtxKeyFromRecord(t, index, &expected) < 0 || expected != value)
        faults.push_back(indexFile + ": entry \"" + value + "\" for record " +
                         std::to_string(record) + " is not its record's key");
      if (++seen[record] > 1)
        faults.push_back(indexFile + ": record " + std::to_string(record) + " twice");
      if (unique && !values.insert(value).second)
        faults.push_back(indexFile + ": value \"" + value + "\" twice in a unique index");
    }
    for (int32_t record : indexed) {
      if (seen.count(record)) continue;
      if (!unique) {
        faults.push_back(indexFile + ": record " + std::to_string(record) + " missing");
        continue;
      }
      std::string value;
      bool deleted = DbfReadRecord(t, record) == kStatusDeleted;
      EXPECT_GE(NtxKeyFromRecord(t, index, &value), 0);
      if (!deleted || !values.count(value))
        faults.push_back(indexFile + ": record " + std::to_string(record) + " missing");
    }
    for (const auto& [record, times] : seen)
      if (!indexed.count(record))
        faults.push_back(indexFile + ": record " + std::to_string(record) + " should have no entry");
    EXPECT_EQ(NtxClose(index), 0);
    EXPECT_EQ(DbfClose(t), 0);
    return faults;
  }
  std::vector<std::string> CheckAll(const std::set<int32_t>& indexed) {
    std::vector<std::string> faults;
    for (const char* file : {"BYCODE.NTX", "BYAMOUNT.NTX", "BYDAY.NTX", "BYNAMEDAY.NTX"}) {
      std::vector<std::string> more = CheckIndex(file, indexed);
      faults.insert(faults.end(), more.begin(), more.end());
    }
    return faults;
  }
  static std::set<int32_t> Records(int32_t from, int32_t to) {
    std::set<int32_t> s;
    for (int32_t n = from; n <= to; ++n) s.insert(n);
    return s;
  }

  FileDeclaration* decl_ = nullptr;
  int code_ = 0, name_ = 0, amount_ = 0, day_ = 0, notes_ = 0;
};
