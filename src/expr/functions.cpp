#include "expr/functions.h"

#include <cstdio>
#include <cstring>

#include "expr/evaluator.h"
#include "expr/parser.h"
#include "host/host_chars.h"
#include "table/dates_numbers.h"
#include "table/dbf_records.h"
#include "table/engine_error.h"

namespace {

constexpr int32_t kBad = kErrBadKeyExpression;

// DESCEND of a date, in ten digits: kDescendDateBase minus the date's true day number, and
// kDescendBlankDate for a blank or invalid date. Indexes of this family have stored
// 5231839 minus a day number that counts the days of the date's own month as already passed
// (January counted as 31 days, not 0), i.e. the true day number plus the length of the month.
// That count puts 31 January after 1 February, so DESCEND keys misordered across every month
// end that follows a short month. The true day number with 5231839 - 31 gives exactly the
// stored keys for every date in a 31-day month and the right order for all dates; a blank
// date (day number 0 either way) keeps its stored key, which sorts after every valid date.
constexpr int64_t kDescendBlankDate = 5231839;
constexpr int64_t kDescendDateBase = kDescendBlankDate - 31;

// Reads one argument expression of type `type` ('N' accepts N and F) and the ")" that closes
// the call.
int32_t SingleArgument(ExprEvaluator& ev, char type, ExprValue* arg) {
  int32_t rc = ev.Expression(arg);
  if (rc < 0) return rc;
  if (type == 'N' ? (arg->type != 'N' && arg->type != 'F') : arg->type != type) return kBad;
  return ev.Expect(')');
}

void SetText(ExprValue* out, char type, std::string text) {
  out->Clear();
  out->type = type;
  out->text = std::move(text);
}

void SetNumber(ExprValue* out, char type, double v) {
  out->Clear();
  out->type = type;
  out->number = v;
}

int32_t Upper(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = SingleArgument(ev, 'C', &a);
  if (rc < 0) return rc;
  for (char& c : a.text) c = static_cast<char>(Kex$isftoupper(static_cast<unsigned char>(c)));
  SetText(out, 'C', std::move(a.text));
  return 0;
}

int32_t Lower(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = SingleArgument(ev, 'C', &a);
  if (rc < 0) return rc;
  for (char& c : a.text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  SetText(out, 'C', std::move(a.text));
  return 0;
}

int32_t TrimCall(ExprEvaluator& ev, ExprValue* out, bool leading, bool trailing) {
  ExprValue a;
  int32_t rc = SingleArgument(ev, 'C', &a);
  if (rc < 0) return rc;
  size_t first = 0;
  size_t last = a.text.size();
  if (leading) {
    while (first < last && a.text[first] == ' ') ++first;
  }
  if (trailing) {
    while (last > first && a.text[last - 1] == ' ') --last;
  }
  SetText(out, 'C', a.text.substr(first, last - first));
  return 0;
}

int32_t Ltrim(ExprEvaluator& ev, ExprValue* out) { return TrimCall(ev, out, true, false); }
int32_t Rtrim(ExprEvaluator& ev, ExprValue* out) { return TrimCall(ev, out, false, true); }
int32_t Alltrim(ExprEvaluator& ev, ExprValue* out) { return TrimCall(ev, out, true, true); }

// Reads a decimal number at text[*at]; a text that does not start with one reads as 0.
int64_t ReadLooseNumber(const std::string& text, size_t* at) {
  while (*at < text.size() && text[*at] == ' ') ++*at;  // as a decimal conversion skips them
  int64_t v = 0;
  bool negative = false;
  if (*at < text.size() && (text[*at] == '-' || text[*at] == '+')) {
    negative = text[*at] == '-';
    ++*at;
  }
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    if (v < 100000000) v = v * 10 + (text[*at] - '0');
    ++*at;
  }
  return negative ? -v : v;
}

// CTOD: month, day and year, each a decimal number, separated by one character each
// ("08/20/64"). The year counts from 1900.
int32_t Ctod(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = SingleArgument(ev, 'C', &a);
  if (rc < 0) return rc;
  size_t at = 0;
  const int64_t month = ReadLooseNumber(a.text, &at);
  if (at < a.text.size()) ++at;
  const int64_t day = ReadLooseNumber(a.text, &at);
  if (at < a.text.size()) ++at;
  const int64_t year = ReadLooseNumber(a.text, &at);
  std::string date(8, ' ');
  // Years that would not fit four characters make the date invalid (8 spaces) as well.
  if (year > 0 && year + 1900 <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%4d%2d%2d", static_cast<int>(year + 1900),
                  static_cast<int>(month), static_cast<int>(day));
    date.assign(buffer, 8);
  }
  SetText(out, 'D', std::move(date));
  return 0;
}

int32_t Dtos(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = SingleArgument(ev, 'D', &a);
  if (rc < 0) return rc;
  SetText(out, 'C', std::move(a.text));
  return 0;
}

// DESCEND of a number: the number in key-size characters with the index's decimals, padded
// with "0", every character c then replaced by 0x5C - c (the point and a minus sign too).
std::string DescendNumber(const ExprEvaluator& ev, double v) {
  int32_t width = LastField().length;
  int32_t decimals = LastField().decimals;
  if (ev.index != nullptr && ev.index->keySize > 0) {
    width = ev.index->keySize;
    decimals = ev.index->decimals;
  }
  if (width < 1) width = 1;
  if (width > 255) width = 255;
  char buffer[256];
  (void)FormatNumber(v, width, decimals, '0', buffer);
  std::string text(buffer);
  for (char& c : text) c = static_cast<char>(0x5C - static_cast<unsigned char>(c));
  return text;
}

int32_t Descend(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = ev.Expression(&a);
  if (rc < 0) return rc;
  rc = ev.Expect(')');
  if (rc < 0) return rc;
  switch (a.type) {
    case 'C':
      for (char& c : a.text) c = static_cast<char>((256 - static_cast<unsigned char>(c)) & 0xFF);
      SetText(out, 'C', std::move(a.text));
      return 0;
    case 'D': {
      char buffer[24];
      const int32_t day = DayNumber(a.text.c_str());
      const int64_t value = day == 0 ? kDescendBlankDate : kDescendDateBase - day;
      std::snprintf(buffer, sizeof buffer, "%010lld", static_cast<long long>(value));
      SetText(out, 'C', buffer);
      return 0;
    }
    case 'N':
    case 'F':
      SetText(out, 'C', DescendNumber(ev, a.number));
      return 0;
    default:
      return kBad;
  }
}

int32_t Fixed(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = SingleArgument(ev, 'F', &a);
  if (rc < 0) return rc;
  SetNumber(out, 'N', a.number);
  return 0;
}

int32_t Float(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = SingleArgument(ev, 'N', &a);
  if (rc < 0) return rc;
  if (a.type != 'N') return kBad;
  SetNumber(out, 'F', a.number);
  return 0;
}

int32_t Val(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = SingleArgument(ev, 'C', &a);
  if (rc < 0) return rc;
  SetNumber(out, 'N', ReadNumberText(a.text.c_str(), static_cast<uint32_t>(a.text.size())));
  return 0;
}

int32_t Recno(ExprEvaluator& ev, ExprValue* out) {
  int32_t rc = ev.Expect(')');
  if (rc < 0) return rc;
  const DbfTable* table = DbfTableOf(ev.table);
  if (table == nullptr) return kErrInvalidHandle;
  SetNumber(out, 'N', static_cast<double>(table->currentRecord));
  return 0;
}

int32_t Deleted(ExprEvaluator& ev, ExprValue* out) {
  int32_t rc = ev.Expect(')');
  if (rc < 0) return rc;
  rc = DbfIsDeleted(ev.table);
  if (rc < 0) return rc;
  SetText(out, 'L', rc == kStatusDeleted ? "T" : "F");
  return 0;
}

// .NOT. x: x is one term of logical type.
int32_t Not(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = ev.Term(&a);
  if (rc < 0) return rc;
  if (a.type != 'L') return kBad;
  const int first = a.text.empty() ? 0 : Kex$isftoupper(static_cast<unsigned char>(a.text[0]));
  SetText(out, 'L', (first == 'N' || first == 'F' || first == '0') ? "T" : "F");
  return 0;
}

// ( x ): a condition when x holds a comparison operator at its own level, else an expression.
int32_t Parenthesis(ExprEvaluator& ev, ExprValue* out) {
  const size_t close = FindAtDepthZero(ev.text, ev.pos, ev.end, ")");
  if (close >= ev.end) return kBad;
  size_t opBegin = 0;
  size_t opEnd = 0;
  int32_t rc;
  if (FindComparison(ev.text, ev.pos, close, &opBegin, &opEnd) != Comparison::kNone) {
    bool truth = false;
    rc = ev.ConditionIn(ev.pos, close, &truth);
    if (rc < 0) return rc;
    SetText(out, 'L', truth ? "T" : "F");
  } else {
    rc = ev.ExpressionIn(ev.pos, close, out);
    if (rc < 0) return rc;
  }
  ev.pos = close + 1;
  return 0;
}

// IIF(cond, a, b): see evaluator.h for the boundaries; both branches are evaluated.
int32_t Iif(ExprEvaluator& ev, ExprValue* out) {
  const size_t condEnd = FindAtDepthZero(ev.text, ev.pos, ev.end, ",)");
  if (condEnd >= ev.end || ev.text[condEnd] != ',') return kBad;
  const size_t aEnd = FindAtDepthZero(ev.text, condEnd + 1, ev.end, ",)");
  if (aEnd >= ev.end || ev.text[aEnd] != ',') return kBad;
  const size_t bEnd = FindAtDepthZero(ev.text, aEnd + 1, ev.end, ")");
  if (bEnd >= ev.end || ev.text[bEnd] != ')') return kBad;
  bool truth = false;
  int32_t rc = ev.ConditionIn(ev.pos, condEnd, &truth);
  if (rc < 0) return rc;
  ExprValue a;
  ExprValue b;
  rc = ev.ExpressionIn(condEnd + 1, aEnd, &a);
  if (rc < 0) return rc;
  rc = ev.ExpressionIn(aEnd + 1, bEnd, &b);
  if (rc < 0) return rc;
  *out = truth ? std::move(a) : std::move(b);
  ev.pos = bEnd + 1;
  return 0;
}

// ---- Built-in functions ----

// DTOC(d [,1]): the date's 8 characters; ",1" passes them through the engine's date form.
int32_t Dtoc(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = ev.Expression(&a);
  if (rc < 0) return rc;
  if (a.type != 'D') return kBad;
  if (ev.At(',')) {
    int32_t mode = 0;
    rc = ReadIntegerArgument(ev.text, &ev.pos, ev.end, &mode);
    if (rc < 0) return rc;
    if (mode == 1) {
      char converted[kDateTextLength + 1];
      rc = ConvertDate(a.text.c_str(), kEngineDateFormat, converted, kEngineDateFormat);
      if (rc < 0) return rc;
      a.text.assign(converted, kDateTextLength);
    }
  }
  rc = ev.Expect(')');
  if (rc < 0) return rc;
  SetText(out, 'C', std::move(a.text));
  return 0;
}

int32_t LeftOrRight(ExprEvaluator& ev, ExprValue* out, bool left) {
  ExprValue a;
  int32_t rc = ev.Expression(&a);
  if (rc < 0) return rc;
  if (a.type != 'C') return kBad;
  int32_t n = 0;
  rc = ReadIntegerArgument(ev.text, &ev.pos, ev.end, &n);
  if (rc < 0) return rc;
  rc = ev.Expect(')');
  if (rc < 0) return rc;
  const size_t count = static_cast<size_t>(n) < a.text.size() ? static_cast<size_t>(n) : a.text.size();
  SetText(out, 'C', left ? a.text.substr(0, count) : a.text.substr(a.text.size() - count));
  return 0;
}

int32_t Left(ExprEvaluator& ev, ExprValue* out) { return LeftOrRight(ev, out, true); }
int32_t Right(ExprEvaluator& ev, ExprValue* out) { return LeftOrRight(ev, out, false); }

// SUBSTR(c, s [, n]): from character s (1-based; 0 counts as 1) to the end, or n characters.
int32_t Substr(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = ev.Expression(&a);
  if (rc < 0) return rc;
  if (a.type != 'C') return kBad;
  int32_t start = 0;
  rc = ReadIntegerArgument(ev.text, &ev.pos, ev.end, &start);
  if (rc < 0) return rc;
  size_t count = std::string::npos;
  if (ev.At(',')) {
    int32_t n = 0;
    rc = ReadIntegerArgument(ev.text, &ev.pos, ev.end, &n);
    if (rc < 0) return rc;
    count = static_cast<size_t>(n);
  }
  rc = ev.Expect(')');
  if (rc < 0) return rc;
  const size_t from = start > 0 ? static_cast<size_t>(start - 1) : 0;
  SetText(out, 'C', from >= a.text.size() ? std::string() : a.text.substr(from, count));
  return 0;
}

// STR(x [, w [, d]]): x right-aligned in w characters with d decimals; a missing width or
// missing decimals come from the last field read. Widths outside 1..255 are -207.
int32_t Str(ExprEvaluator& ev, ExprValue* out) {
  ExprValue a;
  int32_t rc = ev.Expression(&a);
  if (rc < 0) return rc;
  if (a.type != 'N' && a.type != 'F') return kBad;
  int32_t width = LastField().length;
  int32_t decimals = LastField().decimals;
  if (ev.At(',')) {
    rc = ReadIntegerArgument(ev.text, &ev.pos, ev.end, &width);
    if (rc < 0) return rc;
    if (ev.At(',')) {
      rc = ReadIntegerArgument(ev.text, &ev.pos, ev.end, &decimals);
      if (rc < 0) return rc;
    }
  }
  rc = ev.Expect(')');
  if (rc < 0) return rc;
  if (width < 1 || width > 255 || decimals > 99) return kBad;
  char buffer[256];
  (void)FormatNumber(a.number, width, decimals, ' ', buffer);
  SetText(out, 'C', buffer);
  return 0;
}

// ---- Functions that people's own indexes use, with the results Clipper gives ----

// The widths Clipper gives the numbers of YEAR, MONTH and DAY. They become the width that STR
// without one (and a numeric key over the call) takes, as a field's width does.
constexpr int32_t kYearWidth = 5;
constexpr int32_t kMonthDayWidth = 3;

// The text STR gives without width and decimals: the number in the last field's width and
// decimals (the engine's formatter; nines when it does not fit).
std::string DefaultNumberText(double v) {
  int32_t width = LastField().length;
  const int32_t decimals = LastField().decimals;
  if (width < 1 || width > 255) width = 10;
  char buffer[256];
  (void)FormatNumber(v, width, decimals > width ? 0 : decimals, ' ', buffer);
  return buffer;
}

// STRZERO(x [, w [, d]]): STR's text with its leading spaces made zeros; a minus sign moves to
// the first character ("-0005" for -5 in 5). A number that does not fit keeps STR's nines.
int32_t Strzero(ExprEvaluator& ev, ExprValue* out) {
  int32_t rc = Str(ev, out);
  if (rc < 0) return rc;
  std::string& text = out->text;
  const size_t minus = text.find('-');
  if (minus != std::string::npos) text[minus] = ' ';
  for (size_t i = 0; i < text.size() && text[i] == ' '; ++i) text[i] = '0';
  if (minus != std::string::npos) text[0] = '-';
  return 0;
}

enum class PadSide : uint8_t { kRight, kLeft, kCentre };

// The text a PAD function pads: C as it is, a number as STR without width shows it with its
// leading spaces removed, a date as its 8 characters (DTOC). Other types: -207.
int32_t PadSubject(const ExprValue& a, std::string* text) {
  switch (a.type) {
    case 'C':
    case 'D':
      *text = a.text;
      return 0;
    case 'N':
    case 'F': {
      std::string shown = DefaultNumberText(a.number);
      const size_t first = shown.find_first_not_of(' ');
      *text = first == std::string::npos ? std::string() : shown.substr(first);
      return 0;
    }
    default:
      return kBad;
  }
}

// PADR/PADL/PADC(x, n [, c]): x as text, filled to n characters with the first character of c
// (a space without c, or when c is empty) on the right, the left or both sides (the odd one on
// the right); a longer text keeps its first n characters; n = 0 gives "".
int32_t PadCall(ExprEvaluator& ev, ExprValue* out, PadSide side) {
  ExprValue a;
  int32_t rc = ev.Expression(&a);
  if (rc < 0) return rc;
  std::string text;
  rc = PadSubject(a, &text);
  if (rc < 0) return rc;
  int32_t width = 0;
  rc = ReadIntegerArgument(ev.text, &ev.pos, ev.end, &width);
  if (rc < 0) return rc;
  char fill = ' ';
  if (ev.At(',')) {
    ++ev.pos;
    ExprValue c;
    rc = ev.Expression(&c);
    if (rc < 0) return rc;
    if (c.type != 'C') return kBad;
    if (!c.text.empty()) fill = c.text[0];
  }
  rc = ev.Expect(')');
  if (rc < 0) return rc;
  const size_t n = static_cast<size_t>(width);
  if (text.size() >= n) {
    text.resize(n);
  } else {
    const size_t missing = n - text.size();
    const size_t before =
        side == PadSide::kLeft ? missing : side == PadSide::kCentre ? missing / 2 : 0;
    text.insert(0, before, fill);
    text.append(missing - before, fill);
  }
  SetText(out, 'C', std::move(text));
  return 0;
}

int32_t Padr(ExprEvaluator& ev, ExprValue* out) { return PadCall(ev, out, PadSide::kRight); }
int32_t Padl(ExprEvaluator& ev, ExprValue* out) { return PadCall(ev, out, PadSide::kLeft); }
int32_t Padc(ExprEvaluator& ev, ExprValue* out) { return PadCall(ev, out, PadSide::kCentre); }

enum class DatePart : uint8_t { kYear, kMonth, kDay };

// YEAR/MONTH/DAY(d): the part as a number, 0 for a blank date. The result's width (5 for the
// year, 3 for month and day) becomes the last field's width with no decimals, so STR(YEAR(D))
// is " 1964" as in Clipper.
int32_t DatePartCall(ExprEvaluator& ev, ExprValue* out, DatePart part) {
  ExprValue a;
  int32_t rc = SingleArgument(ev, 'D', &a);
  if (rc < 0) return rc;
  int32_t y = 0, m = 0, d = 0;
  if (!ReadDateNumbers(a.text.c_str(), &y, &m, &d)) y = m = d = 0;  // blank
  const int32_t value = part == DatePart::kYear ? y : part == DatePart::kMonth ? m : d;
  LastField().length = part == DatePart::kYear ? kYearWidth : kMonthDayWidth;
  LastField().decimals = 0;
  SetNumber(out, 'N', static_cast<double>(value));
  return 0;
}

int32_t Year(ExprEvaluator& ev, ExprValue* out) { return DatePartCall(ev, out, DatePart::kYear); }
int32_t Month(ExprEvaluator& ev, ExprValue* out) { return DatePartCall(ev, out, DatePart::kMonth); }
int32_t Day(ExprEvaluator& ev, ExprValue* out) { return DatePartCall(ev, out, DatePart::kDay); }

const KnownFunction kKnownFunctions[] = {
    {"DTOC(", true, &Dtoc},        {"LEFT(", true, &Left},
    {"RIGHT(", true, &Right},      {"STR(", true, &Str},
    {"SUBSTR(", true, &Substr},    {"CTOD(", false, &Ctod},
    {"DESCEND(", false, &Descend}, {"DTOS(", false, &Dtos},
    {"FIXED(", false, &Fixed},     {"FLOAT(", false, &Float},
    {"VAL(", false, &Val},         {"UPPER(", false, &Upper},
    {"LOWER(", false, &Lower},     {"LTRIM(", false, &Ltrim},
    {"RTRIM(", false, &Rtrim},     {"ALLTRIM(", false, &Alltrim},
    {"TRIM(", false, &Rtrim},      {"RECNO(", false, &Recno},
    {"IIF(", false, &Iif},         {"DELETED(", false, &Deleted},
    {".NOT.", false, &Not},        {"(", false, &Parenthesis},
    // Beyond the language's first list: the functions people's own indexes are keyed on.
    {"STRZERO(", false, &Strzero}, {"PADR(", false, &Padr},
    {"PADL(", false, &Padl},       {"PADC(", false, &Padc},
    {"YEAR(", false, &Year},       {"MONTH(", false, &Month},
    {"DAY(", false, &Day},
};
constexpr size_t kKnownCount = sizeof kKnownFunctions / sizeof kKnownFunctions[0];

const KnownFunction* FindKnown(const std::string& name) {
  for (const KnownFunction& f : kKnownFunctions) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

int32_t RegisterKnown(const KnownFunction& f) {
  if (f.builtIn) return 0;
  const int32_t rc = RegistryInsert(f.name, f.handler);
  return rc == kStatusAlreadyRegistered ? 0 : rc;
}

bool IsWordCharacter(unsigned char c) { return Kex$isfisalnum(c) || c == '_'; }

bool BeginsNot(const char* p) {
  static const char kNot[] = "NOT.";
  for (int i = 0; i < 4; ++i) {
    if (p[i] == '\0' || Kex$isftoupper(static_cast<unsigned char>(p[i])) != kNot[i]) return false;
  }
  return true;
}

}  // namespace

const KnownFunction* KnownFunctions(size_t* count) {
  *count = kKnownCount;
  return kKnownFunctions;
}

int32_t RegisterExpressionFunctions(const char* expression, bool* computed) {
  *computed = false;
  size_t wordStart = 0;
  for (size_t i = 0; expression[i] != '\0';) {
    const unsigned char c = static_cast<unsigned char>(expression[i]);
    if (c == '\'' || c == '"') {
      // A quoted stretch holds no calls.
      const char* close = std::strchr(expression + i + 1, c);
      if (close == nullptr) break;
      i = static_cast<size_t>(close - expression) + 1;
      wordStart = i;
      continue;
    }
    if (c == '.' && BeginsNot(expression + i + 1)) {
      *computed = true;
      const int32_t rc = RegisterKnown(*FindKnown(".NOT."));
      if (rc < 0) return rc;
      i += 5;
      wordStart = i;
      continue;
    }
    if (c == '(') {
      *computed = true;
      std::string word;
      for (size_t k = wordStart; k < i; ++k) {
        if (expression[k] == ' ') continue;
        word += static_cast<char>(Kex$isftoupper(static_cast<unsigned char>(expression[k])));
      }
      word += '(';
      const KnownFunction* known = FindKnown(word);
      if (known == nullptr) return kHostErrorUnknownFunction;  // a host code: not an engine error
      const int32_t rc = RegisterKnown(*known);
      if (rc < 0) return rc;
      ++i;
      wordStart = i;
      continue;
    }
    // Spaces between a name and its "(" stay inside the word ("UPPER (NAME)").
    if (!IsWordCharacter(c) && c != ' ') wordStart = i + 1;
    ++i;
  }
  return 0;
}

int32_t RegisterAllKnownFunctions() {
  for (const KnownFunction& f : kKnownFunctions) {
    const int32_t rc = RegisterKnown(f);
    if (rc < 0) return rc;
  }
  return 0;
}

ExprHandler FindBuiltIn(const char* text, size_t length, size_t* nameLength) {
  for (const KnownFunction& f : kKnownFunctions) {
    if (!f.builtIn) continue;
    const size_t n = std::strlen(f.name);
    if (n <= length && std::memcmp(text, f.name, n) == 0) {
      *nameLength = n;
      return f.handler;
    }
  }
  return nullptr;
}
