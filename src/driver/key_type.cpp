/*
 * Learns what a key expression yields by writing sample values into the open table's record image
 * and evaluating the expression over it. InferredKeyType only reports type and length, and
 * InferKeyType stores them in the key. NegativeOrderTest uses the same image to compare the key of
 * a positive number with that of a negative one. Both functions that write samples first create a
 * KeptRecordImage, whose destructor restores the image on every way out.
 */
#include "driver/key_type.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/field_types.h"
#include "driver/key_names.h"
#include "expr/evaluator.h"
#include "hostif/trace_file.h"
#include "table/dbf_table.h"
#include "table/fields.h"

namespace {

constexpr const char* kSampleDate = "19640820";
// Serves both as the sample of N and F columns and as the positive side of NegativeOrderTest.
constexpr double kSampleNumber = 1.0;

// Keeps a copy of the table's record image and puts it back when it goes.
class KeptRecordImage {
 public:
  explicit KeptRecordImage(int32_t table) {
    int32_t length = 0, fields = 0;
    // When the layout cannot be read or there is no image, kept_ stays empty and the destructor
    // writes nothing.
    if (DbfRecordLayout(table, &length, &fields, &image_) == 0 && image_ && length > 0)
      kept_.assign(image_, image_ + length);
  }
  ~KeptRecordImage() {
    // Writes through the address taken at construction, so the table must stay open and its image
    // in place for as long as this object lives.
    if (!kept_.empty()) std::memcpy(image_, kept_.data(), kept_.size());
  }
  // A copy would restore the image a second time, possibly over newer contents.
  KeptRecordImage(const KeptRecordImage&) = delete;
  KeptRecordImage& operator=(const KeptRecordImage&) = delete;

 private:
  uint8_t* image_ = nullptr;
  std::vector<uint8_t> kept_;
};

int32_t InvalidKeyType(const Drv_FCB* file, char type) {
  TraceFile* trace = file->trace;
  if (trace && trace->Logging()) {
    const char letter[2] = {type, '\0'};
    trace->Message("Invalid Key type ", false);
    trace->Message(letter, true);
  }
  return kHostBadStructure;
}

int32_t StoreNumber(int32_t table, int32_t column, double number) {
  FieldValue value;
  value.number = number;
  int32_t r = DbfPutFieldValue(table, column, &value);
  // Positive results are warnings and count as stored; only negative ones are passed on.
  return r < 0 ? r : 0;
}

// Stores the sample of a component's column.
int32_t StoreSample(const Drv_FCB* file, const Drv_FLD* field) {
  char type = 0;
  int32_t length = 0, decimals = 0;
  int32_t r = DbfFieldInfo(file->table, field->column, nullptr, &type, &length, &decimals);
  if (r < 0) return r;
  switch (type) {
    case 'C': {
      // The width is the host field's, not the column length that DbfFieldInfo has just returned.
      std::string sample(static_cast<size_t>(HostFieldSize(field)), 'A');
      r = DbfPutFieldText(file->table, field->column, sample.c_str());
      return r < 0 ? r : 0;
    }
    case 'D':
      r = DbfPutFieldText(file->table, field->column, kSampleDate);
      return r < 0 ? r : 0;
    case 'N':
    case 'F':
      return StoreNumber(file->table, field->column, kSampleNumber);
    case 'L':
      r = DbfPutFieldText(file->table, field->column, "T");
      return r < 0 ? r : 0;
    default:
      return InvalidKeyType(file, type);
  }
}

bool HasParenthesis(const char* expression) { return std::strchr(expression, '(') != nullptr; }

// The key's value over the current record image: the index's key when the key holds one (its
// geometry shapes DESCEND of numbers), else the expression's value as text.
int32_t KeyText(Drv_FCB* file, const Drv_KCB* key, std::string* text) {
  if (key->index >= 0) return NtxKeyFromRecord(file->table, key->index, text);
  ExprValue value;
  int32_t r = EvaluateNormalized(file->table, NormalExpression(key->expression), nullptr, &value);
  if (r < 0) return r;
  *text = value.text;
  return 0;
}

bool DecimalFamily(uint8_t type) {
  return type == kHostTypeDouble || type == kHostTypeDecimalA || type == kHostTypeDecimalB;
}

// The most negative number a column shows: "-" and the rest of its width in nines.
double MostNegative(int32_t length, int32_t decimals) {
  // One place goes to the sign and, with decimals, one to the point. Length 8 with 2 decimals
  // leaves 8 - 1 - 3 = 4 digits, and -(10000 - 0.01) is -9999.99, which fills the 8 places.
  int32_t digits = length - 1 - (decimals > 0 ? decimals + 1 : 0);
  if (digits < 0) digits = 0;
  return -(std::pow(10.0, digits) - std::pow(10.0, -decimals));
}

// The key text with the component's column set to `number`; false when it cannot be made.
bool KeyWith(Drv_FCB* file, const Drv_KCB* key, const Drv_FLD* field, double number,
             std::string* text) {
  return StoreNumber(file->table, field->column, number) == 0 && KeyText(file, key, text) == 0;
}

}  // namespace

int32_t InferredKeyType(Drv_FCB* file, const Drv_KCB* key, int32_t* type, int32_t* length) {
  if (!key->expression) return kHostBadStructure;
  // Has to stand before the first StoreSample, or the copy would already contain samples and the
  // current record would be lost.
  KeptRecordImage kept(file->table);
  // All components get their samples before the one evaluation, because the expression may combine
  // several of them.
  for (int32_t i = 0; i < key->componentCount; ++i) {
    int32_t r = StoreSample(file, key->components[i].field);
    if (r != 0) return r;
  }
  ExprValue value;
  int32_t r = EvaluateNormalized(file->table, NormalExpression(key->expression), nullptr, &value);
  if (r < 0) return kHostBadStructure;
  // A float is a numeric key (the index encodes both alike); an index keeps no other values.
  const char keyType = value.type == 'F' ? 'N' : value.type;
  if (keyType != 'C' && keyType != 'D' && keyType != 'N') return InvalidKeyType(file, value.type);
  *type = keyType;
  *length = static_cast<int32_t>(value.Length());
  // Here the column's length replaces the length of the evaluated value. The test looks only for
  // '(' and not for operators, so "QTY*2" over a column of length 10 is also N 10.
  if (key->componentCount == 1 && !HasParenthesis(key->expression)) {
    const Drv_FLD* field = key->components[0].field;
    if (field->dbfType == 'N' || field->dbfType == 'F') {
      *type = 'N';
      *length = field->dbfLength;
    }
  }
  return 0;
}

int32_t InferKeyType(Drv_FCB* file, Drv_KCB* key) {
  int32_t type = 0, length = 0;
  // Works on locals, so a type that contradicts the NAME is refused before anything in the key
  // changes.
  int32_t r = InferredKeyType(file, key, &type, &length);
  if (r != 0) return r;
  if (key->keyType != 0 && key->keyType != type) return kHostBadStructure;
  key->keyType = type;
  key->keyLength = length;
  return 0;
}

void NegativeOrderTest(Drv_FCB* file, Drv_KCB* key) {
  if (key->keyType == 'N' || !key->expression || key->componentCount < 1) return;
  bool decimals = false;
  // This first pass avoids copying the image for keys without such a field. It lets all three
  // decimal-family types through, but the loop below measures only doubles.
  for (int32_t i = 0; i < key->componentCount; ++i)
    decimals = decimals || DecimalFamily(key->components[i].field->type);
  if (!decimals) return;
  KeptRecordImage kept(file->table);
  for (int32_t i = 0; i < key->componentCount; ++i) {
    const Drv_FLD* field = key->components[i].field;
    if (field->type != kHostTypeDouble) continue;
    char type = 0;
    int32_t length = 0, places = 0;
    // A component that cannot be tested is passed over without a mark, and the remaining ones are
    // still tested.
    if (DbfFieldInfo(file->table, field->column, nullptr, &type, &length, &places) < 0) continue;
    std::string positive, negative;
    if (!KeyWith(file, key, field, kSampleNumber, &positive)) continue;
    // The other columns hold the same contents for both keys, so a difference between the two
    // texts comes from this component alone.
    if (!KeyWith(file, key, field, MostNegative(length, places), &negative)) continue;
    // With text padded by blanks to width 6 and 2 decimals, 1.0 gives "  1.00" and the negative
    // "-99.99". The first byte decides: '-' (0x2D) is above the blank (0x20), so the negative key
    // is the greater and the component is marked.
    if (negative <= positive) continue;
    // Zero-filled, so components that are not marked read as 0.
    if (!key->marks) key->marks = static_cast<uint8_t*>(std::calloc(key->componentCount, 1));
    if (key->marks) key->marks[i] = 1;
    key->lowestRule = 1;
  }
}
