/*
 * Splits a key's NAME into index file, type and expression, completes the file's path, and decides
 * whether the key's value needs its expression evaluated. ParseKeyName gathers its results in
 * local variables and moves them into the key block at the end, which owns the malloc'd texts from
 * then on. Expression comparisons go through NormalExpression, so spacing and case make no
 * difference.
 */
#include "driver/key_names.h"

#include <cstdlib>
#include <cstring>

#include "driver/field_names.h"
#include "index/ntx_file.h"
#include "hostif/file_names.h"
#include "table/dbf_format.h"
#include "table/engine_error.h"

namespace {

bool HasDirectory(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

std::string DirectoryOf(const char* tableName) {
  std::string name = tableName ? tableName : "";
  size_t slash = name.find_last_of("/\\");
  // The separator stays on the result, so a file name can be appended directly: "data/orders.dbf"
  // gives "data/", a bare table name gives an empty text.
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Reads "=T[EXPR]" (the text after '='): the type letter and the expression.
int32_t ParseKeyForm(const std::string& form, char* type, std::string* expression, bool* has) {
  size_t pos = 0;
  *type = 0;
  *has = false;
  if (pos < form.size() && (form[pos] == 'C' || form[pos] == 'D' || form[pos] == 'N'))
    *type = form[pos++];
  if (pos == form.size()) return 0;
  // For "N[QTY*2]" pos is 1 and the size 8, so the expression is the 8 - 1 - 2 = 5 characters from
  // position 2, "QTY*2".
  if (form[pos] != '[' || form.back() != ']' || form.size() - pos < 2) return kErrBadKeyExpression;
  *expression = form.substr(pos + 1, form.size() - pos - 2);
  if (expression->find(']') != std::string::npos || expression->size() > kKeyExpressionLimit)
    return kErrBadKeyExpression;
  *has = true;
  return 0;
}

char* Duplicate(const std::string& text) { return strdup(text.c_str()); }

}  // namespace

int32_t CompleteIndexName(const Drv_FCB* file, const std::string& given, char** completedName) {
  std::string path = given;
  if (!HasDirectory(path)) {
    // Upper-casing comes before the directory is put in front, so the table's directory keeps its
    // case.
    drv_Strup(path.data());
    path = DirectoryOf(file->fileName) + path;
  }
  char completed[kDrvNameSize];
  int32_t r = drv_ChkName(path.c_str(), completed, ".NTX", 0);
  if (r != 0) return r;
  *completedName = strdup(completed);
  return *completedName ? 0 : kHostNoMemory;
}

int32_t ParseKeyName(const Drv_FCB* file, Drv_KCB* key) {
  if (!key->fileName || !key->fileName[0]) {
    // No NAME: the index file comes from the label (NameKeyIndex), type and expression later.
    std::free(key->indexFileName);
    std::free(key->expression);
    key->indexFileName = nullptr;
    key->expression = nullptr;
    key->keyType = 0;
    return 0;
  }
  std::string name = key->fileName;
  drv_Strup(name.data());
  size_t equals = name.find('=');
  if (equals == std::string::npos && name.size() >= kKeyExpressionLimit) return kErrBadKeyExpression;
  char type = 0;
  std::string expression;
  bool hasExpression = false;
  if (equals != std::string::npos) {
    int32_t r = ParseKeyForm(name.substr(equals + 1), &type, &expression, &hasExpression);
    if (r != 0) return r;
  }
  // The NAME's own spelling of a path is kept; only the table's directory is taken as stored.
  char* indexFile = nullptr;
  // The position was found in the upper-cased copy but cuts the original, as upper-casing in place
  // moves nothing. Without '=' it is npos and the whole NAME is taken.
  int32_t r = CompleteIndexName(file, std::string(key->fileName).substr(0, equals), &indexFile);
  if (r != 0) return r;
  char* text = hasExpression ? Duplicate(expression) : nullptr;
  if (hasExpression && !text) {
    std::free(indexFile);
    return kHostNoMemory;
  }
  // Every step that can fail lies behind, so a rejected NAME leaves the key's earlier texts and
  // type intact.
  std::free(key->indexFileName);
  std::free(key->expression);
  key->indexFileName = indexFile;
  key->expression = text;
  key->keyType = static_cast<unsigned char>(type);
  return 0;
}

std::string NormalExpression(const char* expression) {
  std::string text = expression ? expression : "";
  NormalizeExpression(&text);
  return text;
}

bool SameKeyExpression(const char* a, const char* b) {
  return NormalExpression(a) == NormalExpression(b);
}

bool KeyIsComputed(const Drv_KCB* key) {
  if (key->componentCount != 1 || !key->components) return true;
  // One component and no expression: the value is the field itself.
  if (!key->expression) return false;
  const Drv_FLD* field = key->components[0].field;
  if (!field) return true;
  std::string column = FieldNamePart(field->dbfName).substr(0, kDbfNameSize);
  // Over a column NAME, the expression "Name" normalizes to the column and is not computed, while
  // "UPPER(NAME)" is.
  return NormalExpression(key->expression) != column;
}
