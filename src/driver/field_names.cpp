/*
 * Reads field names and pictures into DBF types, lengths and decimals. Every name takes the same
 * route, upper-casing and then SplitName, so a name taken for comparison matches the one in a
 * parsed result. Pictures are scanned in their own case. Both number syntaxes end in
 * NumericSizeFits, so they share one set of limits.
 */
#include "driver/field_names.h"

#include <cctype>

#include "driver/decl_reports.h"
#include "hostif/file_names.h"
#include "table/dbf_table.h"

namespace {

// The name upper-cased by the host (drv_Strup works in place on a copy).
std::string UpperCased(const char* text) {
  std::string copy = text ? text : "";
  drv_Strup(copy.data());
  return copy;
}

// Splits "PREFIX:NAME=FORM" (upper case) into the name and the form after '=' ("" when none).
void SplitName(const std::string& upper, std::string* name, std::string* form, bool* hasForm) {
  size_t equals = upper.find('=');
  std::string head = equals == std::string::npos ? upper : upper.substr(0, equals);
  *hasForm = equals != std::string::npos;
  *form = *hasForm ? upper.substr(equals + 1) : std::string();
  // Only the part before '=' is searched, and its last colon counts: "A:B:NAME=N(5)" gives NAME,
  // while a colon in the form has no effect.
  size_t colon = head.rfind(':');
  *name = colon == std::string::npos ? head : head.substr(colon + 1);
}

// One or two digits at text[*pos]; false when there are none or more than two.
bool ReadSmallNumber(const std::string& text, size_t* pos, int32_t* value) {
  size_t start = *pos;
  int32_t v = 0;
  while (*pos < text.size() && std::isdigit(static_cast<unsigned char>(text[*pos]))) {
    v = v * 10 + (text[*pos] - '0');
    ++*pos;
  }
  size_t digits = *pos - start;
  *value = v;
  return digits >= 1 && digits <= 2;
}

// "(l)", "(l,d)" or "(l.d)" after the N.
bool ParseNumericForm(const std::string& form, int32_t* length, int32_t* decimals) {
  size_t pos = 1;
  if (pos >= form.size() || form[pos] != '(') return false;
  ++pos;
  if (!ReadSmallNumber(form, &pos, length)) return false;
  *decimals = 0;
  if (pos < form.size() && (form[pos] == ',' || form[pos] == '.')) {
    ++pos;
    if (!ReadSmallNumber(form, &pos, decimals)) return false;
  }
  if (pos >= form.size() || form[pos] != ')') return false;
  return NumericSizeFits(*length, *decimals);
}

// One to three digits at text[*pos].
bool ReadPictureNumber(const char* text, size_t* pos, int32_t* value) {
  size_t start = *pos;
  int32_t v = 0;
  // The loop takes at most four digits, so the value stays below 10000; a fourth digit is read
  // only to make the count fail.
  while (std::isdigit(static_cast<unsigned char>(text[*pos])) && *pos - start < 4) {
    v = v * 10 + (text[*pos] - '0');
    ++*pos;
  }
  *value = v;
  return *pos - start >= 1 && *pos - start <= 3;
}

}  // namespace

bool NumericSizeFits(int32_t length, int32_t decimals) {
  if (length < 1 || length > kDbfMaxNumericLength) return false;
  if (decimals < 0 || decimals > kDbfMaxDecimals) return false;
  // A fraction needs the point and one digit before it: length 5 allows up to 3 decimals
  // ("9.999"), length 2 allows none.
  return decimals == 0 || decimals <= length - 2;
}

std::string FieldNamePart(const char* text) {
  std::string name, form;
  bool hasForm = false;
  SplitName(UpperCased(text), &name, &form, &hasForm);
  return name;
}

int32_t ParseFieldName(const char* text, int32_t hostSize, ParsedFieldName* out) {
  std::string form;
  bool hasForm = false;
  *out = ParsedFieldName{};
  SplitName(UpperCased(text), &out->name, &form, &hasForm);
  if (!hasForm) return 0;
  char letter = form.empty() ? '\0' : form[0];
  switch (letter) {
    case 'C': out->type = 'C'; out->length = hostSize; return 0;
    case 'D': out->type = 'D'; out->length = kDbfDateLength; return 0;
    case 'L': out->type = 'L'; out->length = kDbfLogicalLength; return 0;
    case 'M': out->type = 'M'; out->length = kDbfMemoLength; return 0;
    case 'N':
      // The parse may fail after storing numbers: "N(5,4)" has filled in 5 and 4 before the limits
      // refuse it. Breaking out reaches the reset below, and the type is still 0.
      if (!ParseNumericForm(form, &out->length, &out->decimals)) break;
      out->type = 'N';
      return 0;
    default:
      break;
  }
  out->length = 0;
  out->decimals = 0;
  return kDeclBadNameForm;
}

bool ParseNumericPicture(const char* picture, int32_t* length, int32_t* decimals) {
  if (!picture || (picture[0] != 'N' && picture[0] != 'n')) return false;
  size_t pos = 1;
  // The position moves only past a character that has matched, so it cannot step over the
  // terminating 0. "N-_8.2b" gives length 8, decimals 2.
  if (picture[pos] == '-') ++pos;
  if (picture[pos] == '_') ++pos;
  int32_t l = 0, d = 0;
  if (!ReadPictureNumber(picture, &pos, &l)) return false;
  if (picture[pos] == '.') {
    ++pos;
    if (!ReadPictureNumber(picture, &pos, &d)) return false;
  }
  if (picture[pos] == 'b' || picture[pos] == 'B') ++pos;
  // The results are stored only after this test, so a refused picture leaves the caller's values
  // as they were.
  if (picture[pos] != '\0' || !NumericSizeFits(l, d)) return false;
  *length = l;
  *decimals = d;
  return true;
}

bool IsDatePicture(const char* picture) {
  // The tests run left to right and stop at the first mismatch, so a one-character "D" is not read
  // past its terminator.
  return picture && (picture[0] == 'D' || picture[0] == 'd') && picture[1] == '1' &&
         picture[2] == '2';
}
