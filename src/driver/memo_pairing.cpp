/*
 * Links each memo block to the host field that carries its block number, and derives the memo
 * file's name from the table's. PairMemos sets the file name first and then has PairMemo search
 * the fields for each memo. The result is written into both blocks, so the later transfers reach
 * the pointer field, the column and the memo without another search.
 */
#include "driver/memo_pairing.h"

#include <cstdlib>
#include <cstring>

#include "driver/field_names.h"
#include "hostif/file_names.h"

namespace {

// Index of the first character after the last slash of either kind, or 0 without one.
size_t NameStart(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

// Pairs one memo with its field; 0, 75 or 47.
int32_t PairMemo(Drv_FCB* file, Drv_MCB* memo) {
  std::string name = MemoPairingName(memo);
  if (name.empty()) return kHostBadStructure;
  for (int32_t i = 0; i < file->fieldCount; ++i) {
    Drv_FLD* field = &file->fields[i];
    if (field->column < 0 || FieldNamePart(field->dbfName) != name) continue;
    // The first field of that name decides. A wrong type or size ends the search with an error
    // instead of trying a later field.
    if (field->dbfType != 'M') return kHostBadDeclaration;
    // The conditional spans the whole test below: a pictured field is judged by its size alone,
    // any other by type and size.
    bool tenChars = field->type == kHostTypePictured;
    if (tenChars ? field->totalSize != 10
                 : field->type != kHostTypeLong || field->totalSize != 4)
      return kHostBadDeclaration;
    memo->pointerField = reinterpret_cast<char*>(file->recordBuffer) + field->offset;
    // The flag is written in both cases, because the memo transfer chooses between text and binary
    // block numbers by it.
    if (tenChars)
      memo->flags = static_cast<uint8_t>(memo->flags | kMemoFlagTenChars);
    else
      memo->flags = static_cast<uint8_t>(memo->flags & ~kMemoFlagTenChars);
    memo->column = field->column;
    field->memo = memo;
    return 0;
  }
  return kHostBadStructure;
}

}  // namespace

std::string MemoPairingName(const Drv_MCB* memo) {
  std::string name = memo->name ? memo->name : "";
  if (name.empty()) {
    name = memo->label ? memo->label : "";
    // A label "CUS:NOTES" gives "NOTES"; a label without a colon is used whole.
    size_t colon = name.rfind(':');
    if (colon != std::string::npos) name.erase(0, colon + 1);
  }
  drv_Strup(name.data());
  return name;
}

const Drv_MCB* FindMemoNamed(const Drv_FCB* file, const std::string& name) {
  // Without this test an empty name would match a memo that has neither NAME nor label.
  if (name.empty()) return nullptr;
  for (int32_t i = 0; file->memos && i < file->memoCount; ++i)
    if (MemoPairingName(&file->memos[i]) == name) return &file->memos[i];
  return nullptr;
}

std::string MemoFileNameOf(const char* tableName) {
  std::string name = tableName ? tableName : "";
  size_t dot = name.rfind('.');
  // A dot in a directory is no extension: in "DATA.V1/CUST" the dot is at 4 and the name starts at
  // 8, so nothing is cut.
  if (dot != std::string::npos && dot >= NameStart(name)) name.erase(dot);
  return name + ".DBT";
}

int32_t PairMemos(Drv_FCB* file) {
  char completed[kDrvNameSize];
  int32_t r = drv_ChkName(MemoFileNameOf(file->fileName).c_str(), completed, ".DBT", 0);
  if (r != 0) return r;
  char* copy = strdup(completed);
  if (!copy) return kHostNoMemory;
  std::free(file->memoFileName);
  file->memoFileName = copy;
  for (int32_t i = 0; file->memos && i < file->memoCount; ++i) {
    r = PairMemo(file, &file->memos[i]);
    if (r != 0) return r;
  }
  return 0;
}
