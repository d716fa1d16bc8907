// Shared set-up of the handler tests: files declared with the host stand-in's declaration API
// and driven through the entry CLIPPER, in a temporary directory; helpers that look at the files
// through the engines and tell whether any handle still holds a file open.
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "field_options.h"
#include "frame/frame_test_support.h"
#include "index/ntx_file.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "table/io.h"
#include "test_dir.h"

// One column of a table as its header gives it.
struct ColumnInfo {
  std::string name;
  char type;
  int32_t length;
  int32_t decimals;
  bool operator==(const ColumnInfo& o) const {
    return name == o.name && type == o.type && length == o.length && decimals == o.decimals;
  }
};

inline std::ostream& operator<<(std::ostream& out, const ColumnInfo& c) {
  return out << c.name << ' ' << c.type << ' ' << c.length << ' ' << c.decimals;
}

// An index header as the index engine reads it.
struct IndexHeader {
  std::string expression;
  int32_t keySize = 0;
  int32_t decimals = 0;
  bool unique = false;
};

class OpsTest : public FrameTest {
 protected:
  void TearDown() override {
    // Through the entry, so that whatever a test left open is closed by the driver itself.
    for (auto& d : declared_)
      if (d->File() && d->File()->slot) (void)st_.Destroy(d->File());
    FrameTest::TearDown();
  }

  // A declaration with a field of every host type (byte, date, long, double, string, strings
  // with N and D pictures), a group, an OVER field, a key over an expression, a descending key
  // over a number, and a memo.
  FileDeclaration& Customer(const std::string& base = "cust") {
    FileDeclaration& d = NewFile(dir_.File(base));
    d.Attributes(kFileAttrCreate);
    int id = d.Field(kHostTypeDouble, "CUS:ID", 8, Named("ID=N(6)"));
    int name = d.Field(kHostTypePictured, "CUS:NAME", 20);
    d.Field(kHostTypeDate, "CUS:BORN", 4);
    d.Field(kHostTypeByte, "CUS:PAID", 1);
    d.Field(kHostTypePictured, "CUS:CODE", 8, Pictured("N8"));
    d.Field(kHostTypePictured, "CUS:DAY", 8, Pictured("D12"));
    d.Field(kHostTypeDouble, "CUS:AMOUNT", 8);
    d.Field(kHostTypeLong, "CUS:NOTES", 4);
    d.BeginGroup("CUS:ADDR");
    d.Field(kHostTypePictured, "CUS:STREET", 30);
    d.EndGroup();
    d.Field(kHostTypePictured, "CUS:INITIAL", 1, Over(name));
    d.Key("CUSTNAME=C[UPPER(NAME)]", "CUS:BYNAME", {name}, kKeyAttrDuplicates);
    d.Key("", "CUS:BYID", {-id});
    d.Memo("NOTES", "CUS:NOTES", 2000);
    return d;
  }

  // The names in the test directory, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether an exclusive open of the file succeeds now, i.e. no handle of this process or
  // another holds it open.
  static bool OpensExclusively(const std::string& path) {
    SysHandle h = kNoSysHandle;
    uint16_t flags = 0;
    if (IoOpen(&h, path.c_str(), 0, &flags) != 0) return false;
    EXPECT_EQ(IoClose(h), 0);
    return true;
  }
  // Whether a shared open succeeds now (no handle holds the file exclusively).
  static bool OpensShared(const std::string& path) {
    SysHandle h = kNoSysHandle;
    uint16_t flags = 0;
    if (IoOpen(&h, path.c_str(), kOpenShared | kOpenReadOnly, &flags) != 0) return false;
    EXPECT_EQ(IoClose(h), 0);
    return true;
  }

  // The columns of a table, read through the table engine (which runs while a block exists).
  static std::vector<ColumnInfo> Columns(const std::string& path) {
    std::vector<ColumnInfo> columns;
    int32_t table = -1;
    if (DbfOpen(&table, path.c_str(), kDbfDialectClipper | kDbfOpenReadOnly | kDbfOpenShared) != 0) {
      ADD_FAILURE() << "cannot open " << path;
      return columns;
    }
    int32_t length = 0, count = 0;
    uint8_t* image = nullptr;
    EXPECT_EQ(DbfRecordLayout(table, &length, &count, &image), 0);
    for (int32_t i = 0; i < count; ++i) {
      ColumnInfo c{};
      char name[kDbfNameSize + 1] = {};
      EXPECT_EQ(DbfFieldInfo(table, i, name, &c.type, &c.length, &c.decimals), 0);
      c.name = name;
      columns.push_back(c);
    }
    EXPECT_EQ(DbfClose(table), 0);
    return columns;
  }

  static IndexHeader IndexOf(const std::string& path) {
    IndexHeader h;
    int32_t index = -1;
    if (NtxOpen(&index, path.c_str(), kDbfOpenReadOnly | kDbfOpenShared) != 0) {
      ADD_FAILURE() << "cannot open " << path;
      return h;
    }
    NtxInfoRecord info{};
    EXPECT_EQ(NtxInfo(index, &info), 0);
    char expression[kNtxExpressionFieldSize] = {};
    EXPECT_EQ(NtxGetExpression(index, expression), 0);
    h.expression = expression;
    h.keySize = info.keySize;
    h.decimals = info.decimals;
    h.unique = (info.options & kNtxUnique) != 0;
    EXPECT_EQ(NtxClose(index), 0);
    return h;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TestDir dir_;
};
