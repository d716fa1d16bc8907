/*
 * Builds the text of an index expression from a key's components and registers the functions an
 * expression calls. GenerateExpression settles the key type first, because each component's
 * conversion depends on it, and changes the key only once the whole text is built. It registers
 * nothing itself; that is left to RegisterExpression. Both refresh the composite bit on success.
 */
#include "driver/key_expression.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/field_names.h"
#include "driver/key_names.h"
#include "expr/functions.h"
#include "table/dbf_format.h"

namespace {

constexpr size_t kGeneratedLimit = 255;  // a generated text reaching this is refused
constexpr uint8_t kKeyFlagUpperCase = 0x04;

// The column name of a field, as an expression names it.
std::string ColumnName(const Drv_FLD* field) {
  return FieldNamePart(field->dbfName).substr(0, kDbfNameSize);
}

// The text of one component for key type `keyType` (0 for a bare name); "" when the types have
// no conversion.
std::string ComponentText(const Drv_FLD* field, int32_t keyType) {
  const std::string name = ColumnName(field);
  const int32_t t = field->dbfType;
  if (keyType == 0 || keyType == t) return name;
  const int32_t w = field->dbfLength, d = field->dbfDecimals;
  switch (keyType) {
    case 'C':
      if (t == 'D') return "DTOS(" + name + ")";
      if (t == 'N') {
        // The added power of ten puts a 1 before the column's whole digits, so smaller numbers
        // keep their zeros and text order follows value. For N 8,2 there are 5 zeros: STR(f+
        // 100000,9,2) turns 12.5 into "100012.50".
        const int32_t zeros = d > 0 ? w - d - 1 : w;
        return "STR(" + name + "+ 1" + std::string(static_cast<size_t>(zeros > 0 ? zeros : 0), '0') +
               "," + std::to_string(w + 1) + "," + std::to_string(d) + ")";
      }
      return "";
    case 'D':
      return t == 'C' ? "CTOD(" + name + ")" : "";
    case 'N':
      if (t == 'C') return "VAL(" + name + ")";
      if (t == 'F') return "FIXED(" + name + ")";
      return "";
    case 'F':
      return t == 'N' ? "FLOAT(" + name + ")" : "";
    default:
      return "";
  }
}

void SetComputed(Drv_KCB* key) {
  if (KeyIsComputed(key)) {
    key->state = static_cast<uint8_t>(key->state | kKeyStateComposite);
  } else {
    key->state = static_cast<uint8_t>(key->state & ~kKeyStateComposite);
  }
}

}  // namespace

int32_t RegisterExpression(Drv_KCB* key) {
  if (key->expression) {
    bool calls = false;
    int32_t r = RegisterExpressionFunctions(key->expression, &calls);
    // A failure leaves before the composite bit is touched.
    if (r != 0) return r;
  }
  SetComputed(key);
  return 0;
}

int32_t GenerateExpression(Drv_KCB* key) {
  if (key->componentCount < 1 || !key->components) return kHostErrorUnknownFunction;
  const bool several = key->componentCount > 1;
  // A single component that is not pictured text ignores the flag and keeps its own key type.
  const bool upper = (key->flags & kKeyFlagUpperCase) &&
                     (several || key->components[0].field->type == kHostTypePictured);
  int32_t keyType = key->keyType;
  // Set before the loop, so that dates and numbers inside UPPER( ) are converted to text as well.
  if (upper) keyType = 'C';
  if (keyType == 0 && several) keyType = 'C';
  std::string text = upper ? "UPPER(" : "";
  size_t running = text.size();
  for (int32_t i = 0; i < key->componentCount; ++i) {
    const KeyComponent& c = key->components[i];
    std::string part = ComponentText(c.field, keyType);
    if (part.empty()) return kHostErrorUnknownFunction;
    if (c.descending) part = "DESCEND(" + part + ")";
    // The extra character pays for each '+' and the closing parenthesis. With UPPER the final
    // count is the exact length; without it, one more.
    running += part.size() + 1;
    if (running >= kGeneratedLimit) return kHostErrorUnknownFunction;
    if (i > 0) text += '+';
    text += part;
  }
  if (upper) text += ')';
  // Copied before the old expression is freed, so running out of memory leaves the key as it was.
  char* copy = strdup(text.c_str());
  if (!copy) return kHostNoMemory;
  std::free(key->expression);
  key->expression = copy;
  key->keyType = keyType;
  SetComputed(key);
  return 0;
}
