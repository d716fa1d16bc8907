/*
 * Computes the value of a key expression or condition over a table's current record and shapes
 * that value into an index key. Each evaluation selects the table first, then walks the text by
 * recursive descent over one shared position. Expression folds terms with Combine, Term passes a
 * function call to its handler or lets Atom read a field, number or literal, and handlers call
 * back into the same evaluator for their arguments. Field reads also update the process-wide
 * LastField, which functions called without a width consult afterwards. Errors travel up as
 * negative codes, and a failed string allocation becomes one at the entry points.
 */
#include "expr/evaluator.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "expr/functions.h"
#include "expr/parser.h"
#include "expr/registry.h"
#include "index/keys.h"
#include "index/ntx_file.h"
#include "table/dates_numbers.h"
#include "table/fields.h"

namespace {

constexpr int32_t kBad = kErrBadKeyExpression;
// Numbers closer than this compare equal.
constexpr double kNumberTolerance = 2.220446049250313e-16;
// An atom names a field when it has at most this many characters: the 11 a column name may
// have (shorter names are what other programs write; 11 are what a descriptor holds, and what
// the driver creates from longer host names).
constexpr size_t kFieldNameLimit = kDbfNameSize;

// Counts one nesting level for as long as it lives, so every return path gives the level back. A
// copy would give it back twice, hence no copying. Expression and Term each hold one, so a call
// around an argument costs two levels: with a limit of 64, an atom can sit inside 31 nested calls
// such as UPPER( and the 32nd fails.
struct DepthGuard {
  explicit DepthGuard(int* depth) : depth_(depth) { ++*depth_; }
  ~DepthGuard() { --*depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  int* depth_;
};

bool IsNumeric(char type) { return type == 'N' || type == 'F'; }

// An empty text also answers true.
bool AllSpaces(const std::string& text) {
  for (char c : text) {
    if (c != ' ') return false;
  }
  return true;
}

// A field's value from the current record. Character and logical fields are their bytes,
// numbers the decimal number the text shows, dates their 8 characters, memos the block number.
int32_t ReadField(int32_t tableHandle, int32_t index, const DbfField& field, ExprValue* out) {
  out->Clear();
  out->type = field.type == 'F' ? 'F' : field.type;
  // Set before the read and for every field type, so a character field changes the default width
  // of a later STR too, and the new values stay even when the read fails.
  LastField().length = field.length;
  LastField().decimals = field.decimals;
  int32_t rc = 0;
  switch (field.type) {
    case 'C':
    case 'L':
    case 'N':
    case 'F': {
      // The buffer has one byte more than the field, and the resize below drops it, so a text
      // value is exactly field.length bytes long.
      std::string bytes(static_cast<size_t>(field.length) + 1, '\0');
      rc = DbfGetFieldText(tableHandle, index, bytes.data(), static_cast<uint32_t>(bytes.size()));
      if (rc < 0) return rc;
      bytes.resize(static_cast<size_t>(field.length));
      if (field.type == 'N' || field.type == 'F') {
        out->number = ReadNumberText(bytes.data(), static_cast<uint32_t>(bytes.size()));
      } else {
        out->text = std::move(bytes);
      }
      return 0;
    }
    case 'D':
    case 'M': {
      // Allocated without throwing, so that a failure is answered here as a code and not left to
      // the callers' bad_alloc handlers.
      std::unique_ptr<FieldValue> value(new (std::nothrow) FieldValue);
      if (!value) return kErrNoMemory;
      rc = DbfGetFieldValue(tableHandle, index, value.get());
      if (rc < 0) return rc;
      if (field.type == 'D') {
        out->text.assign(value->text, kDateTextLength);
      } else {
        out->memoBlock = value->memoBlock;
      }
      return 0;
    }
    default:
      return kBad;
  }
}

// The key of a date value: YYYYMMDD, or 8 spaces for a blank date. The value is read by its
// three numbers, so that the space-padded form of CTOD ("1964 820") gives the same key as the
// date field it stands for; -215 for a text that is no date.
int32_t DateKeyText(const std::string& text, char out[kDateTextLength + 1]) {
  // The size test matters here: an empty text has no non-space character either, but it is no
  // blank date and must go on to the error below.
  if (text.size() == kDateTextLength && text.find_first_not_of(' ') == std::string::npos) {
    std::memset(out, ' ', kDateTextLength);
    out[kDateTextLength] = '\0';
    return 0;
  }
  int32_t y = 0, m = 0, d = 0;
  if (text.size() != kDateTextLength || !ReadDateNumbers(text.c_str(), &y, &m, &d)) {
    return kErrInvalidDate;
  }
  return FormatDate(y, m, d, kEngineDateFormat, out);
}

}  // namespace

uint32_t ExprValue::Length() const {
  switch (type) {
    case 'C':
      return static_cast<uint32_t>(text.size());
    case 'N':
    case 'F':
    case 'D':
      return 8;
    case 'L':
      return 1;
    case 'M':
      return 4;
    default:
      return 0;
  }
}

// One instance serves every evaluator in the process and no evaluation resets it on entry, so a
// value left by one expression is still there for the next one. Handlers write to it as well:
// YEAR, MONTH and DAY store their own widths.
LastFieldRead& LastField() {
  static LastFieldRead last;
  return last;
}

// On a mismatch pos stays where it was.
int32_t ExprEvaluator::Expect(char c) {
  if (!At(c)) return kBad;
  ++pos;
  return 0;
}

// Reads a field, a number or a string literal (after any aliases).
static int32_t Atom(ExprEvaluator& ev, ExprValue* out) {
  ev.pos = SkipAliases(ev.text, ev.pos, ev.end);
  const size_t atomEnd = AtomEnd(ev.text, ev.pos, ev.end);
  const size_t length = atomEnd - ev.pos;
  if (length == 0) return kBad;
  const char* atom = ev.text + ev.pos;
  // A quote decides at once for a literal. Its value is the range between the quotes, while pos
  // moves to the place after the literal that ReadStringLiteral reports, not to atomEnd.
  if (atom[0] == '\'' || atom[0] == '"') {
    size_t valueBegin = 0;
    size_t valueEnd = 0;
    size_t after = 0;
    const int32_t rc = ReadStringLiteral(ev.text, ev.pos, ev.end, &valueBegin, &valueEnd, &after);
    if (rc < 0) return rc;
    out->Clear();
    out->type = 'C';
    out->text.assign(ev.text + valueBegin, valueEnd - valueBegin);
    ev.pos = after;
    return 0;
  }
  // Fields are tried before numbers, so a column whose name looks like a number wins over the
  // number. An atom too long for a column name skips the table lookup and can only be a number.
  if (length <= kFieldNameLimit) {
    const DbfTable* table = DbfTableOf(ev.table);
    if (table == nullptr) return kErrInvalidHandle;
    if (const DbfField* field = table->FieldNamed(atom, length)) {
      ev.pos = atomEnd;
      // The field's index comes from pointer subtraction, which requires that FieldNamed answers a
      // pointer into table->fields itself.
      return ReadField(ev.table, static_cast<int32_t>(field - table->fields.data()), *field, out);
    }
  }
  if (IsNumberText(atom, length)) {
    out->Clear();
    out->type = 'N';
    out->number = NumberTextValue(atom, length);
    ev.pos = atomEnd;
    return 0;
  }
  // Neither a field, a number nor a literal that opens at the atom's start.
  return kBad;
}

// Tries the registered functions, then the built-in ones, then an atom. The registered names carry
// their opening "(" (".NOT." has none), so stepping over the name puts pos on the first argument.
// The handler reads from there and must consume the closing ")" itself. Reaching the end here
// means a missing term, as in "A+".
int32_t ExprEvaluator::Term(ExprValue* out) {
  if (pos >= end) return kBad;
  DepthGuard guard(&depth);
  if (depth > kMaxExpressionDepth) return kBad;
  const RegistrySearch search = RegistryFind(text + pos, end - pos);
  if (search.found) {
    const RegistryEntry* entry = RegistryEntryAt(search.position);
    pos += entry->name.size();
    return entry->handler(*this, out);
  }
  size_t nameLength = 0;
  if (ExprHandler builtIn = FindBuiltIn(text + pos, end - pos, &nameLength)) {
    pos += nameLength;
    return builtIn(*this, out);
  }
  return Atom(*this, out);
}

// Adds or subtracts whole days to a date; a blank date stays blank.
static int32_t ShiftDate(ExprValue* date, double days, bool add) {
  if (AllSpaces(date->text)) return 0;
  const int32_t day = DayNumber(date->text.c_str());
  // DayNumber gives 0 for an invalid date. The finite and size tests must come before the cast,
  // because converting a double outside the integer's range is undefined. The cast drops any
  // fraction, so adding 1.9 moves the date by one day.
  if (day == 0 || !std::isfinite(days) || std::fabs(days) > 1e8) return kBad;
  const int64_t delta = static_cast<int64_t>(days);
  char out[9];
  if (!DateFromDayNumber(add ? day + delta : day - delta, out)) return kBad;
  date->text.assign(out, 8);
  return 0;
}

// Folds term t into the running result after operator op ('+', '-', or 0 for the first term).
static int32_t Combine(ExprValue* result, char op, ExprValue* t) {
  // Type 0 marks the first term, which is taken over whole whatever its type. For "-5+3" the 5 is
  // negated here, and the next call adds 3 to give -2.
  if (result->type == 0) {
    if (op == '-' && IsNumeric(t->type)) t->number = -t->number;
    *result = std::move(*t);
    return 0;
  }
  switch (t->type) {
    case 'C':
      // This comes before the type test, so a text after "-" is ignored behind a number or a date
      // as well, while a text after "+" needs a text before it.
      if (op == '-') return 0;  // a text after "-" is dropped
      if (result->type != 'C') return kBad;
      result->text += t->text;
      return 0;
    case 'N':
    case 'F':
      // Only a date on the left is shifted. With the number first, as in 5+D, the date falls to
      // the default case and the result stays 5.
      if (result->type == 'D') return ShiftDate(result, t->number, op == '+');
      if (!IsNumeric(result->type)) return kBad;
      result->number = op == '+' ? result->number + t->number : result->number - t->number;
      return 0;
    default:
      return 0;  // D, L and M after a sign are dropped
  }
}

// Folds from left to right without precedence, so 10-3-2 gives 5. It stops at the first character
// that is not a sign and leaves pos there, so the caller must check what follows: handlers look
// for "," or ")", the outer callers for the end of their range. *out is written only on success.
int32_t ExprEvaluator::Expression(ExprValue* out) {
  DepthGuard guard(&depth);
  if (depth > kMaxExpressionDepth) return kBad;
  ExprValue result;
  ExprValue t;
  char op = 0;
  if (At('+') || At('-')) op = text[pos++];
  for (;;) {
    int32_t rc = Term(&t);
    if (rc < 0) return rc;
    rc = Combine(&result, op, &t);
    if (rc < 0) return rc;
    if (!At('+') && !At('-')) break;
    op = text[pos++];
  }
  *out = std::move(result);
  return 0;
}

// Narrowing end keeps nested reads from running past finish, and text left over before finish is
// an error. The old end is restored and pos set to finish on failure too, so the evaluator's limit
// is intact for the enclosing call.
int32_t ExprEvaluator::ExpressionIn(size_t begin, size_t finish, ExprValue* out) {
  const size_t savedEnd = end;
  pos = begin;
  end = finish;
  int32_t rc = Expression(out);
  if (rc >= 0 && pos != finish) rc = kBad;
  end = savedEnd;
  pos = finish;
  return rc;
}

int32_t ExprEvaluator::ConditionIn(size_t begin, size_t finish, bool* result) {
  size_t opBegin = 0;
  size_t opEnd = 0;
  const Comparison op = FindComparison(text, begin, finish, &opBegin, &opEnd);
  if (op == Comparison::kNone) {
    ExprValue v;
    const int32_t rc = ExpressionIn(begin, finish, &v);
    if (rc < 0) return rc;
    // Without a comparison the value itself decides: a number is true unless it is 0, any other
    // value is judged by the first byte of its text. An empty text is read as a space, which
    // counts as true.
    if (IsNumeric(v.type)) {
      *result = v.number != 0.0;
    } else {
      const char first = v.text.empty() ? ' ' : v.text[0];
      *result = !(first == 'F' || first == 'N' || first == '0');
    }
    return 0;
  }
  ExprValue left;
  ExprValue right;
  int32_t rc = ExpressionIn(begin, opBegin, &left);
  if (rc < 0) return rc;
  rc = ExpressionIn(opEnd, finish, &right);
  if (rc < 0) return rc;
  int32_t status = 0;
  const int r = nonExactTexts && left.type == 'C' && right.type == 'C'
                    ? CompareTextsNonExact(left.text, right.text)
                    : CompareValues(left, right, &status);
  // Must be checked before r is used: values that cannot be compared also give r = 0, which would
  // read as equal.
  if (status < 0) return status;
  switch (op) {
    case Comparison::kEqual:
      *result = r == 0;
      break;
    case Comparison::kNotEqual:
      *result = r != 0;
      break;
    case Comparison::kLess:
      *result = r < 0;
      break;
    case Comparison::kGreater:
      *result = r > 0;
      break;
    case Comparison::kLessEqual:
      *result = r <= 0;
      break;
    case Comparison::kGreaterEqual:
      *result = r >= 0;
      break;
    case Comparison::kNone:
      break;
  }
  return 0;
}

// The result depends on which side is which: "SMITH  " against "SMITH" is 0, but "SMITH" against
// "SMITH  " is -1. Swapping the operands therefore changes the outcome.
int CompareTextsNonExact(const std::string& left, const std::string& right) {
  const size_t common = left.size() < right.size() ? left.size() : right.size();
  const int c = std::memcmp(left.data(), right.data(), common);
  if (c != 0) return c < 0 ? -1 : 1;
  return left.size() < right.size() ? -1 : 0;
}

int CompareValues(const ExprValue& left, const ExprValue& right, int32_t* status) {
  *status = 0;
  if (IsNumeric(left.type) && IsNumeric(right.type)) {
    const double difference = left.number - right.number;
    // The tolerance is absolute, not relative. It makes 0.1+0.2 equal to 0.3, but two different
    // doubles of 2 or more are always further apart than this, so larger numbers compare exactly.
    if (std::fabs(difference) <= kNumberTolerance) return 0;
    return difference < 0 ? -1 : 1;
  }
  // N against F was settled above and does not get here. Of the equal pairs that pass, only C and
  // D have an order; two logical or two memo values end in kBad at the bottom.
  if (left.type != right.type) {
    *status = kBad;
    return 0;
  }
  if (left.type == 'C') {
    const size_t common = left.text.size() < right.text.size() ? left.text.size() : right.text.size();
    const int c = std::memcmp(left.text.data(), right.text.data(), common);
    if (c != 0) return c < 0 ? -1 : 1;
    if (left.text.size() == right.text.size()) return 0;
    return left.text.size() > right.text.size() ? -1 : 1;
  }
  if (left.type == 'D') {
    const int c = std::memcmp(left.text.data(), right.text.data(), 8);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  *status = kBad;
  return 0;
}

// Works in a local result, so the caller's value is either complete or cleared. Text left after
// the expression, such as a stray ")", makes the whole expression bad.
int32_t EvaluateNormalized(int32_t tableHandle, const std::string& expression,
                           const KeyGeometry* index, ExprValue* value) {
  value->Clear();
  int32_t rc = DbfSelect(tableHandle);
  if (rc < 0) return rc;
  try {
    ExprEvaluator ev;
    ev.table = tableHandle;
    ev.text = expression.c_str();
    ev.pos = 0;
    ev.end = expression.size();
    ev.index = index;
    ExprValue result;
    rc = ev.Expression(&result);
    if (rc >= 0 && ev.pos != ev.end) rc = kBad;
    if (rc >= 0) {
      *value = std::move(result);
      rc = 0;
    }
  } catch (const std::bad_alloc&) {
    rc = kErrNoMemory;
  }
  if (rc < 0) value->Clear();
  return SetEngineError(rc);
}

// Rewrites the caller's buffer, which must therefore be writable. No index geometry is passed, so
// DESCEND of a number falls back on the last field read.
int32_t EvaluateExpression(int32_t tableHandle, char* expression, ExprValue* value) {
  NormalizeExpression(expression);
  try {
    const std::string text(expression);
    return EvaluateNormalized(tableHandle, text, nullptr, value);
  } catch (const std::bad_alloc&) {
    value->Clear();
    return SetEngineError(kErrNoMemory);
  }
}

namespace {

int32_t EvaluateConditionWith(int32_t tableHandle, const std::string& condition, bool nonExact,
                              bool* result) {
  *result = false;
  int32_t rc = DbfSelect(tableHandle);
  if (rc < 0) return rc;
  try {
    ExprEvaluator ev;
    ev.table = tableHandle;
    ev.text = condition.c_str();
    ev.end = condition.size();
    ev.nonExactTexts = nonExact;
    // No check for leftover text is needed here, because ConditionIn evaluates its parts through
    // ExpressionIn, which insists that each range is used up.
    rc = ev.ConditionIn(0, condition.size(), result);
  } catch (const std::bad_alloc&) {
    rc = kErrNoMemory;
  }
  return SetEngineError(rc < 0 ? rc : 0);
}

}  // namespace

int32_t EvaluateCondition(int32_t tableHandle, const std::string& condition, bool* result) {
  return EvaluateConditionWith(tableHandle, condition, false, result);
}

int32_t EvaluateIndexCondition(int32_t tableHandle, const std::string& condition,
                               bool* result) {
  return EvaluateConditionWith(tableHandle, condition, true, result);
}

int32_t NtxKeyFromRecord(int32_t tableHandle, int32_t indexHandle, std::string* key) {
  key->clear();
  const NtxIndex* index = FindIndex(indexHandle);
  if (index == nullptr) return SetEngineError(kErrInvalidHandle);
  // The same geometry serves twice: DESCEND reads it during evaluation, and a numeric result is
  // formatted with it below.
  const KeyGeometry geometry{index->keySize(), index->decimals};
  const size_t keySize = static_cast<size_t>(geometry.keySize);
  try {
    ExprValue value;
    int32_t rc = EvaluateNormalized(tableHandle, index->expression, &geometry, &value);
    if (rc < 0) return rc;
    switch (value.type) {
      case 'C':
        *key = std::move(value.text);
        // With a key size of 5, "AB" becomes "AB   " and "ABCDEFG" becomes "ABCDE".
        key->resize(keySize, ' ');
        return SetEngineError(0);
      case 'N':
      case 'F': {
        std::string buffer(keySize + 1, '\0');
        rc = NtxNumericKeyFor(buffer.data(), value.number, geometry.keySize, geometry.decimals);
        // Only negative codes lose the key; a positive status is returned together with it.
        if (rc < 0) return SetEngineError(rc);
        buffer.resize(keySize);
        *key = std::move(buffer);
        return SetEngineError(rc);
      }
      case 'D': {
        char date[kDateTextLength + 1];
        rc = DateKeyText(value.text, date);
        if (rc < 0) return SetEngineError(rc);
        key->assign(date, kDateTextLength);
        key->resize(keySize, ' ');
        return SetEngineError(0);
      }
      default:
        return SetEngineError(kBad);
    }
  } catch (const std::bad_alloc&) {
    key->clear();
    return SetEngineError(kErrNoMemory);
  }
}

// Adds the day's place in its year to the days of all earlier years. For 19640820 that is 212 + 20
// + 1 (leap year, after February) = 233, plus 716970 days for the 1963 years before, plus 1721425,
// giving 2438628. Valid dates start at 1721426, so 0 is free to mean an invalid one.
int32_t DayNumber(const char* text) {
  int32_t y = 0, m = 0, d = 0;
  if (!ReadDateNumbers(text, &y, &m, &d) || y < 1 || !IsValidDate(y, m, d)) return 0;
  static const int32_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int32_t before = y - 1;
  int32_t n = kDaysBefore[m - 1] + d + ((m > 2 && IsLeapYear(y)) ? 1 : 0);
  n += 365 * before + before / 4 - before / 100 + before / 400;
  return n + 1721425;
}

// Splits the day count by integer division into centuries (146097 days per 400 years), years (1461
// days per 4) and months, with years starting in March so that the leap day comes last. For
// 2438628: n = 68, i = 64, the remaining l = 203, j = 6, which gives day 20, month 8, year 1964.
// The truncating divisions depend on this order of steps.
bool DateFromDayNumber(int64_t day, char out[9]) {
  if (day < 1721426) return false;
  int64_t l = day + 68569;
  const int64_t n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  const int64_t i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const int64_t j = 80 * l / 2447;
  const int64_t d = l - 2447 * j / 80;
  // l is 1 only for j = 11 and 12, January and February, which belong to the following calendar
  // year: it takes 12 off the month and adds one to the year.
  l = j / 11;
  const int64_t m = j + 2 - 12 * l;
  const int64_t y = 100 * (n - 49) + i + l;
  if (y < 1 || y > 9999) return false;
  // Formatting goes to a local buffer so that out stays untouched when the function answers false.
  char buffer[9];
  if (FormatDate(static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d),
                 kEngineDateFormat, buffer) < 0) {
    return false;
  }
  std::memcpy(out, buffer, 9);
  return true;
}
