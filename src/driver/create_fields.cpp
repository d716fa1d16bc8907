/*
 * Turns the field declarations of a file block into the DBF columns a new table is made with.
 * Column numbers must be assigned first, because BuildCreateFields skips fields whose column is
 * negative. BuildColumnList keeps the result in the block as a heap copy or marks the count as
 * faulty, and ColumnsForCreate reads that state.
 */
#include "driver/create_fields.h"

#include <cstdlib>
#include <cstring>

#include "driver/decl_reports.h"
#include "driver/field_names.h"
#include "driver/field_types.h"
#include "table/dbf_format.h"

namespace {

bool HasColumn(const Drv_FLD& field) { return field.column >= 0; }

DbfFieldDefinition DefinitionOf(const ParsedFieldName& parsed) {
  DbfFieldDefinition definition{};
  std::strncpy(definition.name, parsed.name.c_str(), kDbfNameSize);
  definition.name[kDbfNameSize] = '\0';
  definition.type = parsed.type;
  definition.length = parsed.type == 'M' ? kDbfMemoLength : parsed.length;
  definition.decimals = parsed.decimals;
  return definition;
}

// Memo error 702 for each memo without NAME and label, when memos and M fields differ in number.
int32_t CheckMemoNames(Drv_FCB* file, int32_t derivedMemos) {
  // Only types derived from the host field are counted, not an M given by the name itself. With
  // equal counts no memo is looked at.
  if (file->memoCount == derivedMemos) return 0;
  for (int32_t i = 0; file->memos && i < file->memoCount; ++i) {
    Drv_MCB* memo = &file->memos[i];
    bool named = (memo->name && memo->name[0]) || (memo->label && memo->label[0]);
    if (named) continue;
    int32_t r = MemoDeclarationError(memo, kDeclNoPairing);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

void AssignColumnNumbers(Drv_FCB* file) {
  int32_t next = 0;
  for (int32_t i = 0; file->fields && i < file->fieldCount; ++i) {
    Drv_FLD& field = file->fields[i];
    // Fields without a column do not use up a number: if the second of four fields lies over
    // another, the columns are 0, -1, 1, 2.
    field.column = field.over || field.type == kHostTypeGroup ? -1 : next++;
  }
}

int32_t BuildCreateFields(Drv_FCB* file, std::vector<DbfFieldDefinition>* definitions, bool* complete) {
  definitions->clear();
  *complete = false;
  int32_t derivedMemos = 0;
  for (int32_t i = 0; file->fields && i < file->fieldCount; ++i) {
    Drv_FLD* field = &file->fields[i];
    if (!HasColumn(*field)) continue;
    // Reported when the block was built (an unsupported type); no table is made for it.
    if (IsDecimalHostType(field->type)) return 0;
    ParsedFieldName parsed;
    int32_t code = ParseFieldName(field->dbfName, HostFieldSize(field), &parsed);
    // Type 0 means that the name gave no type, so it is derived from the host field.
    if (code == 0 && parsed.type == 0) {
      code = DeriveFieldType(file, field, &parsed);
      if (parsed.type == 'M') ++derivedMemos;
    }
    field->dbfType = static_cast<unsigned char>(parsed.type);
    field->dbfLength = parsed.length;
    field->dbfDecimals = parsed.decimals;
    // The walk ends here even when the host answers 0, so callers must test *complete and not the
    // answer alone.
    if (code != 0) return FieldDeclarationError(field, code);
    definitions->push_back(DefinitionOf(parsed));
  }
  *complete = true;
  return CheckMemoNames(file, derivedMemos);
}

int32_t BuildColumnList(Drv_FCB* file) {
  ReleaseColumnList(file);
  std::vector<DbfFieldDefinition> definitions;
  bool complete = false;
  int32_t r = BuildCreateFields(file, &definitions, &complete);
  if (!complete) {
    file->columnCount = kColumnListFaulty;
    return r;
  }
  if (!definitions.empty()) {
    auto* list = static_cast<DbfFieldDefinition*>(std::malloc(definitions.size() * sizeof(DbfFieldDefinition)));
    // Allocated with malloc to match the free in ReleaseColumnList.
    if (!list) return kHostNoMemory;
    std::memcpy(list, definitions.data(), definitions.size() * sizeof(DbfFieldDefinition));
    file->columns = list;
  }
  file->columnCount = static_cast<int32_t>(definitions.size());
  return r;
}

void ReleaseColumnList(Drv_FCB* file) {
  std::free(file->columns);
  file->columns = nullptr;
  file->columnCount = 0;
}

// Hands out the block's own list, not a copy: the caller must not free it, and it is valid only
// until the list is released or rebuilt.
int32_t ColumnsForCreate(const Drv_FCB* file, DbfFieldDefinition** definitions, int32_t* count) {
  *definitions = nullptr;
  *count = 0;
  if (file->columnCount == kColumnListFaulty) return kHostBadDeclaration;
  *definitions = file->columns;
  *count = file->columnCount;
  return 0;
}
