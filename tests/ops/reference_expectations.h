// What the reference set holds, as the other program read it back (expected.txt), and the set
// copied into a test's directory with a declaration that matches it.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>
#include <cstring>

#include "host/declare.h"
#include "ops_test_support.h"
#include "hostif/blocks.h"
#include "test_dir.h"

struct ReferenceExpectations {
  int32_t records = 0;
  std::map<int32_t, double> ids;                       // cust.dbf: record -> ID
  std::set<int32_t> deleted;                           // cust.dbf
  std::map<std::string, std::vector<int32_t>> orders;  // index file -> records in key order
  // keys.txt: index file -> (record, key as listed: C keys between |...|, escaped) in key order
  std::map<std::string, std::vector<std::pair<int32_t, std::string>>> keys;
};

inline void ReadKeys(const std::string& path, ReferenceExpectations* e) {
  std::ifstream in(path);
  std::string line, file;
  while (std::getline(in, line)) {
    if (line.rfind("KEYS ", 0) == 0) {
      file = line.substr(5);
    } else if (!line.empty() && line[0] != '#') {
      size_t blank = line.find(' ');
      e->keys[file].emplace_back(std::stoi(line.substr(0, blank)), line.substr(blank + 1));
    }
  }
}

inline ReferenceExpectations ReadExpectations(const std::string& path) {
  ReferenceExpectations e;
  std::ifstream in(path);
  std::string line, table;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "TABLE") {
      words >> table;
    } else if (kind == "REC" && table == "cust.dbf") {
      int32_t n = 0;
      std::string flag, id;
      words >> n >> flag >> id;
      e.records = std::max(e.records, n);
      if (flag == "*") e.deleted.insert(n);
      e.ids[n] = std::stod(id.substr(3));  // "ID=..."
    } else if (kind == "INDEX") {
      std::string file;
      words >> file;
      int32_t n = 0;
      while (words >> n) e.orders[file].push_back(n);
    }
  }
  ReadKeys(std::filesystem::path(path).replace_filename("keys.txt").string(), &e);
  return e;
}

inline const char* const kReferenceSet[] = {"cust.dbf",     "cust.dbt",      "cust_name.ntx",
                                            "cust_id.ntx",  "cust_amt.ntx",  "cust_born.ntx",
                                            "cust_nc.ntx",  "cust_dsc.ntx"};

inline void CopyReferenceSet(const TestDir& dir) {
  for (const char* name : kReferenceSet) {
    std::filesystem::copy_file(FixturesDir() + "/" + name, dir.File(name));
    std::filesystem::permissions(dir.File(name), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

// The keys of the declaration, in order, with their index files.
inline const char* const kReferenceKeys[] = {"cust_name.ntx", "cust_id.ntx", "cust_amt.ntx",
                                             "cust_born.ntx", "cust_nc.ntx", "cust_dsc.ntx"};

// cust.dbf with its memo and one key per index (duplicates allowed but for cust_id).
inline void DeclareCust(FileDeclaration& d) {
  int id = d.Field(kHostTypeDouble, "CUS:ID", 8);
  int name = d.Field(kHostTypePictured, "CUS:NAME", 20);
  int city = d.Field(kHostTypePictured, "CUS:CITY", 15);
  int born = d.Field(kHostTypeDate, "CUS:BORN", 4);
  d.Field(kHostTypeByte, "CUS:PAID", 1);
  int amount = d.Field(kHostTypeDouble, "CUS:AMOUNT", 8);
  d.Field(kHostTypeLong, "CUS:NOTES", 4);
  d.Key("cust_name", "CUS:BYNAME", {name}, kKeyAttrDuplicates);
  d.Key("cust_id", "CUS:BYID", {id});
  d.Key("cust_amt", "CUS:BYAMOUNT", {amount}, kKeyAttrDuplicates);
  d.Key("cust_born", "CUS:BYBORN", {born}, kKeyAttrDuplicates);
  d.Key("cust_nc", "CUS:BYNC", {name, city}, kKeyAttrDuplicates);
  d.Key("cust_dsc=C[DESCEND(NAME)]", "CUS:BYDSC", {name}, kKeyAttrDuplicates);
  d.Memo("NOTES", "CUS:NOTES", 4096);
}

class ReferenceReadsTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    if (FixturesDir().empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    CopyReferenceSet(dir_);
    expected_ = ReadExpectations(FixturesDir() + "/expected.txt");
  }

  // Opened shared (0x42) unless another access mode is given (0x12: exclusive).
  HostFile* OpenCust(const char* driverString = "", int32_t mode = 0x42) {
    FileDeclaration& d = NewFile(dir_.File("cust"));
    d.DriverString(driverString);
    DeclareCust(d);
    HostFile* f = d.Build();
    EXPECT_EQ(st_.Open(f, mode), 0);
    return f;
  }

  static double Id(HostFile* f) {
    double v = 0;
    std::memcpy(&v, f->recordBuffer, sizeof v);
    return v;
  }
  int32_t Pointer(HostFile* f) {
    EXPECT_EQ(st_.Call(kOpPointerF, f), 0);
    return static_cast<int32_t>(st_.Answer());
  }

  // The records a walk delivers, each checked against its ID as the other program stored it.
  std::vector<int32_t> Walk(HostFile* f, int32_t op) {
    std::vector<int32_t> records;
    int32_t r = 0;
    while ((r = st_.Call(op, f)) == 0) {
      int32_t n = Pointer(f);
      records.push_back(n);
      EXPECT_EQ(Id(f), expected_.ids.at(n)) << "record " << n;
      if (records.size() > 400) break;
    }
    EXPECT_EQ(r, kHostSequenceEnd);
    return records;
  }

  std::vector<int32_t> Live(bool withDeleted = false) const {
    std::vector<int32_t> records;
    for (int32_t n = 1; n <= expected_.records; ++n)
      if (withDeleted || !expected_.deleted.count(n)) records.push_back(n);
    return records;
  }
  // The records of an index in key order, without the deleted ones unless asked for.
  std::vector<int32_t> Order(const std::string& index, bool withDeleted = false) const {
    std::vector<int32_t> records;
    for (int32_t n : expected_.orders.at(index))
      if (withDeleted || !expected_.deleted.count(n)) records.push_back(n);
    return records;
  }
  // A field of the record buffer by its declaration ordinal (0: ID, 1: NAME, ...).
  static uint8_t* FieldAt(HostFile* f, int ordinal) {
    return f->recordBuffer + f->slot->fields[ordinal].offset;
  }
  static void SetText(HostFile* f, int ordinal, const std::string& text, size_t size) {
    std::string padded = text;
    padded.resize(size, ' ');
    std::memcpy(FieldAt(f, ordinal), padded.data(), size);
  }
  static void SetDouble(HostFile* f, int ordinal, double v) {
    std::memcpy(FieldAt(f, ordinal), &v, sizeof v);
  }

  ReferenceExpectations expected_;
};
