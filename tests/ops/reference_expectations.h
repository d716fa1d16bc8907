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

#include "host/declare.h"
#include "hostif/blocks.h"
#include "test_dir.h"

struct ReferenceExpectations {
  int32_t records = 0;
  std::map<int32_t, double> ids;                       // cust.dbf: record -> ID
  std::set<int32_t> deleted;                           // cust.dbf
  std::map<std::string, std::vector<int32_t>> orders;  // index file -> records in key order
};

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
