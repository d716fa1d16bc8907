/*
 * Turns the current host record into the key text of one key, by one of two routes. A computed key
 * has its host fields written into the table's record image through the store callback, and the
 * engine then evaluates the index's expression over that image; the image keeps those values
 * afterwards. A plain key is made from the bytes of its single component in the host record
 * buffer. BuildKeyValue checks the key type and the open bit before either route starts.
 */
#include "driver/key_values.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "driver/field_names.h"
#include "driver/field_transfer.h"
#include "driver/field_types.h"
#include "driver/host_dates.h"
#include "driver/key_names.h"
#include "expr/evaluator.h"
#include "hostif/trace_file.h"
#include "index/keys.h"
#include "index/ntx_format.h"
#include "table/dbf_format.h"

namespace {

constexpr size_t kNumberTextLimit = 64;
constexpr size_t kNumericKeyLimit = kNtxMaxKeySize;  // the widest key an index has

bool IndexOpen(const Drv_KCB* key) { return (key->state & kKeyStateOpen) != 0; }

const uint8_t* HostBytes(const Drv_FCB* file, const Drv_FLD* field) {
  return file->recordBuffer + field->offset;
}

// The words of an expression's normal form: runs of letters, digits and '_'.
std::set<std::string> WordsOf(const char* expression) {
  std::set<std::string> words;
  std::string text = NormalExpression(expression), word;
  // The added blank ends the last word, which would otherwise never be inserted.
  // "UPPER(NAME)+DTOS(ORDDATE)" gives UPPER, NAME, DTOS and ORDDATE; function names do no more
  // than match no column.
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += c;
    } else if (!word.empty()) {
      words.insert(word);
      word.clear();
    }
  }
  return words;
}

// Stores what the evaluation reads: the fields the expression names, else the components.
int32_t StoreKeyFields(Drv_FCB* file, Drv_KCB* key, HostFieldStore store) {
  if (!key->expression) {
    for (int32_t i = 0; i < key->componentCount; ++i) {
      int32_t r = store(file, key->components[i].field);
      if (r != 0) return r;
    }
    return 0;
  }
  std::set<std::string> words = WordsOf(key->expression);
  // Goes through all fields of the file, not just the components: the expression may read a column
  // that is no component, and its old contents in the image would then end up in the key.
  for (int32_t i = 0; i < file->fieldCount; ++i) {
    Drv_FLD* field = &file->fields[i];
    if (field->column < 0) continue;
    if (!words.count(FieldNamePart(field->dbfName).substr(0, kDbfNameSize))) continue;
    int32_t r = store(file, field);
    if (r != 0) return r;
  }
  return 0;
}

void CopyPadded(const Drv_FCB* file, const Drv_FLD* field, int32_t keyLength, std::string* value) {
  int32_t size = HostFieldSize(field);
  // With a key length of 12, a host field of 20 gives its first 12 bytes, and one of 8 gives 8
  // bytes and 4 blanks.
  int32_t copied = size < keyLength ? size : keyLength;
  value->assign(reinterpret_cast<const char*>(HostBytes(file, field)), static_cast<size_t>(copied));
  value->resize(static_cast<size_t>(keyLength), ' ');
}

int32_t DateKey(const Drv_FCB* file, const Drv_FLD* field, std::string* value) {
  char text[kDateTextLength + 1];
  int32_t r = HostDateText(ReadHostDate(HostBytes(file, field)), text);
  if (r != 0) return r;
  value->assign(text, kDateTextLength);
  return 0;
}

double NumberOf(const Drv_FCB* file, const Drv_FLD* field) {
  const uint8_t* bytes = HostBytes(file, field);
  if (field->type == kHostTypeDouble) {
    double v = 0;
    // Copied bytewise, since the field's offset in the record buffer need not be aligned for a
    // double.
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
  size_t size = static_cast<size_t>(HostFieldSize(field));
  if (size > kNumberTextLimit) size = kNumberTextLimit;
  char text[kNumberTextLimit + 1];
  // Host text carries no terminator, and strtod needs one to stop at the field's end. Text that
  // holds no number gives 0.
  std::memcpy(text, bytes, size);
  text[size] = '\0';
  return std::strtod(text, nullptr);
}

int32_t InvalidKeyType(const Drv_FCB* file, const Drv_KCB* key) {
  TraceFile* trace = file->trace;
  if (trace && trace->Logging()) {
    char type[2] = {static_cast<char>(key->keyType), '\0'};
    trace->Message("Invalid Key type", false);
    trace->Message(type, true);
  }
  return kHostBadStructure;
}

}  // namespace

int32_t BuildKeyValue(Drv_FCB* file, Drv_KCB* key, HostFieldStore store, std::string* value) {
  value->clear();
  const bool computed = KeyIsComputed(key) || (file->attributes & kFcbAttrOem);
  if (key->keyType != 'C' && key->keyType != 'D' && key->keyType != 'N')
    return InvalidKeyType(file, key);
  // Plain C and D keys are built without the engine, so they also work while the index is closed.
  // An unknown key type has been answered with 47 before this test.
  if ((computed || key->keyType == 'N') && !IndexOpen(key)) return kHostBadKey;
  if (computed) {
    int32_t r = StoreKeyFields(file, key, store);
    if (r != 0) return r;
    r = NtxKeyFromRecord(file->table, key->index, value);
    return r < 0 ? r : 0;
  }
  // A key that is not computed has exactly one component (KeyIsComputed), so element 0 exists.
  const Drv_FLD* field = key->components[0].field;
  if (key->keyType == 'D' && field->type == kHostTypeDate) return DateKey(file, field, value);
  if (key->keyType == 'N') {
    // The zero fill and the extra byte provide the terminator that the assign below relies on,
    // even for a key of the full width.
    char text[kNumericKeyLimit + 1] = {};
    int32_t r = NtxNumericKey(key->index, text, NumberOf(file, field));
    if (r < 0) return r;
    value->assign(text);
    return 0;
  }
  CopyPadded(file, field, key->keyLength, value);
  return 0;
}

int32_t BuildKeyValue(Drv_FCB* file, Drv_KCB* key, std::string* value) {
  return BuildKeyValue(file, key, &HostToField, value);
}
