// Evaluation of key expressions over the current record of a table, and the key of an index
// computed from a record.
//
// The evaluator walks the normal form of the text (parser.h) directly. It is not re-entrant
// across threads; the driver serialises every engine call.
//
// Decisions where the expression language leaves a choice (each is tested in tests/expr):
//  * IIF(cond, a, b): the condition runs to the first "," outside quotes and parentheses; a
//    runs to the next such ","; b to the ")" that closes the IIF. Both branches are evaluated
//    (so a faulty branch fails on every record, not only on the records that take it) and the
//    value of the chosen one is the result.
//  * A parenthesis holds a condition when its content has a comparison operator outside
//    quotes and nested parentheses; it then gives the logical "T" or "F". Otherwise its content
//    is an expression and gives that value. The decision depends on the text only, never on
//    the data of a record.
//  * DESCEND of a number takes the key size and decimals of the index being used; without an
//    index (a key type being inferred) it takes the length and decimals of the last field read,
//    10 and 0 when no field was read, so the inferred key length is the field's length.
//  * A date plus or minus a number is the date that many days later or earlier (a blank date
//    stays blank; a result outside the years 1 to 9999 is -207). A date or a logical value
//    after "+" or "-" is dropped, as is a text after "-".
//  * DESCEND of a date counts days truly (functions.cpp, kDescendDateBase): its keys equal
//    the stored ones for dates in 31-day months and for blank dates, and order every date.
//  * A leading "-" negates a number (the leading sign of any other value is ignored).
//  * N and F values compare with each other; other type pairs that differ are -207.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One evaluated value.
//   C  text: the characters
//   N  number
//   F  number (marked as float)
//   D  text: 8 characters YYYYMMDD, 8 spaces when blank
//   L  text: one character, "T" or "F" (or a logical field's own byte)
//   M  memoBlock
struct ExprValue {
  char type = 0;  // 0: no value
  std::string text;
  double number = 0.0;
  int32_t memoBlock = 0;

  // Bytes of the value: C its text length, N and F 8, D 8, L 1, M 4.
  uint32_t Length() const;
  void Clear() {
    type = 0;
    text.clear();
    number = 0.0;
    memoBlock = 0;
  }
};

// The geometry of the index a key is computed for (DESCEND of a number uses it).
struct KeyGeometry {
  int32_t keySize = 0;
  int32_t decimals = 0;
};

// Evaluates `expression` (spaces removed and upper-cased in place first) over the current
// record of the table. 0 and the value; -207 (and no value) for a bad expression; -213 when
// the handle is not a table; errors of the field layer (e.g. -215 for an impossible date in a
// date field). Functions are found only when registered (RegisterExpressionFunctions).
[[nodiscard]] int32_t EvaluateExpression(int32_t tableHandle, char* expression, ExprValue* value);
// The same over a text already in normal form, with the geometry of an index (or null).
[[nodiscard]] int32_t EvaluateNormalized(int32_t tableHandle, const std::string& expression,
                                         const KeyGeometry* index, ExprValue* value);

// The key of the table's current record for the index: its stored expression evaluated, then
// C: the text cut or padded with spaces to the key size; N: the numeric key (NtxNumericKey;
// the status 206 of a number that does not fit is answered with the key); D: the date in the
// engine's date form, made from the value's three numbers so that CTOD's space-padded text
// gives the key of the same date (8 spaces when blank; -215 when the value is no date). *key receives exactly key size bytes. -213 for a
// bad index handle, -207 for a value of another type, or the evaluation error.
[[nodiscard]] int32_t NtxKeyFromRecord(int32_t tableHandle, int32_t indexHandle, std::string* key);

// Evaluates a condition text in normal form: *result true or false; -207 when bad.
[[nodiscard]] int32_t EvaluateCondition(int32_t tableHandle, const std::string& condition,
                                        bool* result);
// The condition of an index (the text other writers keep after its flags, in the normal form of
// NormalizeCondition), evaluated as the program that wrote the index evaluates it: texts
// compare as Clipper's non-exact comparison does (CompareTextsNonExact), so that a padded field
// equals a shorter literal that starts it. *result true or false; -207 when bad.
[[nodiscard]] int32_t EvaluateIndexCondition(int32_t tableHandle, const std::string& condition,
                                             bool* result);
// Clipper's non-exact text comparison: the texts compare over the right-hand text's length, so
// a left text that starts with the right one is equal to it (every text equals ""); a left text
// shorter than the right one and equal over its length is the smaller.
int CompareTextsNonExact(const std::string& left, const std::string& right);
// Negative, 0 or positive; -207 in *status for values that cannot be compared.
int CompareValues(const ExprValue& left, const ExprValue& right, int32_t* status);

// Julian day number of a date text YYYYMMDD, or of its space-padded form that CTOD gives
// (0001-01-01 is 1721426); 0 for a text that is not a valid date.
int32_t DayNumber(const char* text);
// The inverse: 8 characters YYYYMMDD into out[9]; false when outside the years 1 to 9999.
bool DateFromDayNumber(int64_t day, char out[9]);

// ---- The evaluator, shared with the function handlers (functions.cpp) ----

constexpr int kMaxExpressionDepth = 64;

struct ExprEvaluator {
  int32_t table = -1;
  const char* text = nullptr;
  size_t pos = 0;
  size_t end = 0;                   // the current limit; sub-ranges narrow it
  const KeyGeometry* index = nullptr;
  bool nonExactTexts = false;       // comparisons of texts as CompareTextsNonExact
  int depth = 0;                    // nesting of expressions, bounded by kMaxExpressionDepth

  bool At(char c) const { return pos < end && text[pos] == c; }
  // Steps over c when it is next; -207 otherwise.
  [[nodiscard]] int32_t Expect(char c);
  [[nodiscard]] int32_t Expression(ExprValue* out);
  [[nodiscard]] int32_t Term(ExprValue* out);
  // Evaluates [begin, finish) as one expression that must use it up.
  [[nodiscard]] int32_t ExpressionIn(size_t begin, size_t finish, ExprValue* out);
  [[nodiscard]] int32_t ConditionIn(size_t begin, size_t finish, bool* result);
};

// The remembered length and decimals of the last field read (STR without a width uses them).
struct LastFieldRead {
  int32_t length = 10;
  int32_t decimals = 0;
};
LastFieldRead& LastField();
