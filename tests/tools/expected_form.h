// The reference files' own description (expected.txt and keys.txt beside the fixtures), and the
// conversion of clipdb's output into their form, so that the two can be compared line by line.
//
// expected.txt escapes bytes outside 0x20..0x7E, '|' and '\' as \xHH; the tool escapes bytes
// below 0x20, 0x7F and '\' as \xNN and writes every other byte as it is. Conversions therefore
// undo the tool's escaping first and apply the reference form afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ExpectedTable {
  std::string headerLine;          // "TABLE cust.dbf reccount=..."
  std::vector<std::string> records;  // "REC 1 * ID=10 ..." in record order
};

struct ExpectedIndex {
  std::string table;  // from INDEXINFO table=
  std::string key;    // the expression as stored
  std::string condition;
  bool unique = false;
  bool descending = false;
  int keyCount = 0;
  std::vector<uint32_t> recnos;      // INDEX line: record numbers in key order
  std::vector<std::string> keyLines;  // keys.txt: "<recno> <value>" in key order
};

struct ExpectedFixtures {
  std::map<std::string, ExpectedTable> tables;   // by file name
  std::map<std::string, ExpectedIndex> indexes;  // by file name
};

// Reads expected.txt and keys.txt of a fixture directory. False with a reason when they cannot
// be read or a line has an unknown form.
bool LoadExpectedFixtures(const std::string& dir, ExpectedFixtures* fixtures, std::string* error);

// The reference escaping of bytes: outside 0x20..0x7E, '|' and '\' become \xHH.
std::string ReferenceEscape(const std::string& bytes);
// CRC-32 with the zlib polynomial.
uint32_t Crc32(const std::string& bytes);

// One field of a table as `clipdb info` describes it ("field: NAME C 20 0").
struct ToolField {
  std::string name;
  char type = 0;
  int length = 0;
  int decimals = 0;
};

// `clipdb info` output as name -> value (the "field" lines separately, in order).
struct ToolInfo {
  std::map<std::string, std::string> values;
  std::vector<ToolField> fields;
};
ToolInfo ParseInfo(const std::string& output);

// The TABLE line for a table's info output.
std::string TableLineFromInfo(const std::string& file, const ToolInfo& info);
// The REC line for one line of `clipdb dump --memos` output; "" when the line does not have the
// form the fields call for.
std::string RecordLineFromDump(const std::string& dumpLine, const std::vector<ToolField>& fields);
// The keys.txt line ("<recno> <value>") for one line of `clipdb keys` output, given the key's
// type ('C', 'N' or 'D') and decimals.
std::string KeyLineFromKeys(const std::string& keysLine, char keyType, int decimals);
// The type of the key an expression gives over a table: the field's own type when the
// expression is exactly a field name (case and blanks ignored), else C.
char KeyTypeOf(const std::string& expression, const std::vector<ToolField>& fields);
