// clipdb declare TABLE.DBF [INDEX.NTX ...]: writes the declaration of `clipdb run` that opens an
// existing set through the driver. One field per column, of the host type that matches it
// (C string of its length, N and F double, D date, L byte, M a LONG pointer field with a memo
// of the same name, any other type a string of the column's length); one key per index, whose
// NAME carries the index file and its stored expression and whose components are the columns
// the expression reads (descending when the index is). Every key allows duplicates, a unique
// index's too: the set then behaves as for the programs that wrote it, which accept every
// record and keep the first record of each value in a unique index.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "table/fields.h"
#include "tools/clipdb.h"
#include "tools/files.h"
#include "tools/handles.h"
#include "tools/stored_header.h"

using nlohmann::ordered_json;

namespace {

// The largest memo text a read gives back, and so the memo buffer a declaration asks for.
constexpr int32_t kDeclaredMemoSize = 65535;
// N(length,decimals) in a field's NAME: the driver's numeric limits.
constexpr int32_t kNumericNameMaxLength = 19;

std::string Directory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string LabelOf(const std::string& text) {
  std::string label;
  for (char c : text) {
    label += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : '_';
  }
  return label.empty() ? "KEY" : label;
}

// The columns an expression reads, in the order it first names them: its words that are column
// names and not called as functions.
std::vector<std::string> ColumnsRead(const std::string& expression,
                                     const std::set<std::string>& columns) {
  std::vector<std::string> found;
  size_t i = 0;
  while (i < expression.size()) {
    unsigned char c = static_cast<unsigned char>(expression[i]);
    if (!std::isalpha(c) && c != '_') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < expression.size() &&
           (std::isalnum(static_cast<unsigned char>(expression[end])) || expression[end] == '_')) {
      ++end;
    }
    std::string word = expression.substr(i, end - i);
    for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    size_t next = expression.find_first_not_of(' ', end);
    bool called = next != std::string::npos && expression[next] == '(';
    if (!called && columns.count(word) &&
        std::find(found.begin(), found.end(), word) == found.end()) {
      found.push_back(word);
    }
    i = end;
  }
  return found;
}

ordered_json FieldOf(const char* name, char type, int32_t length, int32_t decimals) {
  ordered_json field;
  field["label"] = name;
  switch (type) {
    case 'N':
      field["type"] = "double";
      if (length <= kNumericNameMaxLength && (decimals == 0 || decimals <= length - 2)) {
        field["name"] = std::string(name) + "=N(" + std::to_string(length) +
                        (decimals ? "," + std::to_string(decimals) : "") + ")";
      }
      break;
    case 'F': field["type"] = "double"; break;
    case 'D': field["type"] = "date"; break;
    case 'L': field["type"] = "byte"; break;
    case 'M': field["type"] = "long"; break;
    default:
      field["type"] = "string";
      field["size"] = length;
      break;
  }
  return field;
}

// The JSON text; false when a text in it is not UTF-8 (the library reports that by exception,
// which stops here).
bool DumpDeclaration(const ordered_json& declaration, std::string* text) {
  try {
    *text = declaration.dump(2);
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace

int RunDeclare(const CommandArgs& args) {
  const std::string tablePath = FoundFileName(args.positional[0]);
  if (int refused = RefuseDirectory(tablePath)) return refused;
  TableHandle table;
  int32_t status = DbfOpen(table.out(), tablePath.c_str(), kToolReadMode);
  if (status < 0) return ReportEngineFailure(tablePath, status);

  ordered_json declaration;
  declaration["file"] = tablePath;
  ordered_json fields = ordered_json::array(), memos = ordered_json::array();
  std::set<std::string> columns, labels;
  const DbfTable* dbf = DbfTableOf(table.get());
  for (int32_t i = 0; i < dbf->fieldCount; ++i) {
    char name[kDbfNameSize + 1] = {};
    char type = 0;
    int32_t length = 0, decimals = 0;
    status = DbfFieldInfo(table.get(), i, name, &type, &length, &decimals);
    if (status < 0) return ReportEngineFailure(tablePath, status);
    if (!name[0] || !labels.insert(name).second) {
      return ReportFailure(tablePath, "column " + std::to_string(i + 1) +
                                          " has no name of its own, which a declaration needs");
    }
    columns.insert(name);
    fields.push_back(FieldOf(name, type, length, decimals));
    if (type == 'M') memos.push_back({{"label", name}, {"name", name}, {"size", kDeclaredMemoSize}});
  }
  declaration["fields"] = fields;

  ordered_json keys = ordered_json::array();
  for (size_t i = 1; i < args.positional.size(); ++i) {
    const std::string indexPath = FoundFileName(args.positional[i]);
    if (int refused = RefuseDirectory(indexPath)) return refused;
    IndexHandle index;
    status = OpenIndex(index.out(), indexPath);
    if (status < 0) return ReportEngineFailure(indexPath, status);
    StoredIndexHeader stored;
    status = ReadStoredHeader(index.get(), &stored);
    if (status < 0) return ReportEngineFailure(indexPath, status);
    const std::string expression = stored.header.expression;
    // The driver puts the table's directory before a key file named without one.
    const std::string file = Directory(indexPath) == Directory(tablePath)
                                 ? indexPath.substr(Directory(indexPath).size())
                                 : indexPath;
    std::string label = LabelOf(BaseName(indexPath));
    while (!labels.insert(label).second) label += "_";
    ordered_json components = ordered_json::array();
    for (const std::string& column : ColumnsRead(expression, columns)) {
      components.push_back((stored.header.descendingFlag ? "-" : "") + column);
    }
    keys.push_back({{"label", label},
                    {"name", file + "=[" + expression + "]"},
                    {"components", components},
                    {"dup", true}});
  }
  if (!keys.empty()) declaration["keys"] = keys;
  if (!memos.empty()) declaration["memos"] = memos;
  std::string text;
  if (!DumpDeclaration(declaration, &text)) {
    return ReportFailure(tablePath, "a name that is not UTF-8 text cannot be written in a "
                                    "declaration (JSON holds only UTF-8 texts)");
  }
  std::printf("%s\n", text.c_str());
  return kExitOk;
}
