/*
 * Settles, for each declared host field, the DBF type, length and decimals it is transferred with.
 * MatchDeclaredFields asks the table for its column count once, then for one column description
 * per field, and passes that to MatchField, which completes the field block in place. The name is
 * checked before the type, since a type may be taken from the column only once the column is known
 * to be the right one. Table calls fail with negative engine codes, while failures reported for a
 * declaration go through Refuse.
 */
#include "driver/match_fields.h"

#include <cstdlib>
#include <cstring>

#include "driver/decl_reports.h"
#include "driver/field_names.h"
#include "driver/field_types.h"
#include "hostif/trace_file.h"
#include "table/dbf_table.h"
#include "table/engine_error.h"
#include "table/fields.h"

namespace {

struct Column {
  // Zero-filled and one byte longer than kDbfNameSize, so a name of full length still has room for
  // its ending zero.
  char name[kDbfNameSize + 1] = {};
  char type = 0;
  int32_t length = 0;
  int32_t decimals = 0;
};

// A report whose 0 answer still fails with `fallback`.
int32_t Refuse(Drv_FLD* field, int32_t code, int32_t fallback) {
  int32_t answer = FieldDeclarationError(field, code);
  return answer != 0 ? answer : fallback;
}

void TraceNameMismatch(const Drv_FCB* file, const char* dbfName, const std::string& hostName) {
  TraceFile* trace = file->trace;
  if (!trace || !trace->Logging()) return;
  trace->Message("Field name does not match.  Data file has", true);
  trace->Message(dbfName, true);
  trace->Message("File definition has", true);
  trace->Message(hostName.c_str(), true);
}

// A field without name takes the column's (the DBF name is then a text of its own).
int32_t TakeColumnName(Drv_FLD* field, const char* name) {
  // The copy is made before the old name is released, so running out of memory leaves the field
  // unchanged.
  char* copy = strdup(name);
  if (!copy) return kHostNoMemory;
  char* old = field->dbfName;
  // dbfName may point at the same text as name or label. Freeing it then would leave that other
  // pointer dangling.
  if (old != field->name && old != field->label) std::free(old);
  field->dbfName = copy;
  return 0;
}

int32_t MatchField(Drv_FCB* file, Drv_FLD* field, const Column& column) {
  // Reported when the block was built (an unsupported type); such a field cannot be read.
  if (IsDecimalHostType(field->type)) return kHostBadDeclaration;
  ParsedFieldName parsed;
  if (ParseFieldName(field->dbfName, HostFieldSize(field), &parsed) != 0)
    return Refuse(field, kDeclBadNameForm, kHostBadDeclaration);
  if (parsed.name.empty()) {
    int32_t r = TakeColumnName(field, column.name);
    if (r != 0) return r;
  } else if (parsed.name.substr(0, kDbfNameSize) != column.name) {
    // Only the declared name was cut for the comparison: CUSTOMERNUMBER is compared as
    // CUSTOMERNUM, its first 11 characters.
    TraceNameMismatch(file, column.name, parsed.name);
    return Refuse(field, kFieldNameMismatch, kHostBadStructure);
  }
  // Type, length and decimals come as a set from one side, either all from the column or all from
  // the name, never mixed.
  if (parsed.type == 0) {
    field->dbfType = static_cast<unsigned char>(column.type);
    field->dbfLength = column.length;
    field->dbfDecimals = column.decimals;
  } else {
    field->dbfType = static_cast<unsigned char>(parsed.type);
    field->dbfLength = parsed.length;
    field->dbfDecimals = parsed.decimals;
  }
  int32_t code = CheckFieldType(field, static_cast<char>(field->dbfType), column.length,
                                column.decimals);
  if (code != 0) return Refuse(field, code, kHostBadDeclaration);
  return 0;
}

}  // namespace

int32_t MatchDeclaredFields(Drv_FCB* file, int32_t tableHandle) {
  int32_t recordLength = 0, columnCount = 0;
  uint8_t* image = nullptr;
  int32_t r = DbfRecordLayout(tableHandle, &recordLength, &columnCount, &image);
  if (r < 0) return r;
  for (int32_t i = 0; file->fields && i < file->fieldCount; ++i) {
    Drv_FLD* field = &file->fields[i];
    if (field->column < 0) continue;
    // Columns count from 0, so in a table of 5 columns the number 4 is the last accepted and 5 is
    // refused.
    if (field->column >= columnCount) return kErrFieldCount;
    Column column;
    r = DbfFieldInfo(tableHandle, field->column, column.name, &column.type, &column.length,
                     &column.decimals);
    if (r < 0) return r;
    r = MatchField(file, field, column);
    if (r != 0) return r;
  }
  return 0;
}
