/*
 * Low-level scanning of expression texts, working on a character pointer with positions and an
 * exclusive end rather than building tokens or a tree. NormalizeCondition is the one routine that
 * rewrites its text; the rest only read, and report through positions, values or -207. Atom
 * scanning stops at the first delimiter without regard to quotes, while FindAtDepthZero steps over
 * quoted stretches and nested calls, and FindComparison relies on it to split a condition. No
 * state is kept between calls, so a caller carries the position forward itself.
 */
#include "expr/parser.h"

#include <cstring>

#include "host/host_chars.h"
#include "table/engine_error.h"

namespace {

bool IsAtomStop(char c) { return c == ',' || c == ')' || c == '+' || c == '-'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsQuote(char c) { return c == '\'' || c == '"'; }

}  // namespace

// Compacts in place: out never passes in, so no unread character is overwritten, and the final
// resize drops the leftover tail. For example, name = 'Ab c' becomes NAME='Ab c'.
void NormalizeCondition(std::string* text) {
  size_t out = 0;
  char quote = 0;  // the quote of the literal being copied, 0 outside literals
  for (size_t in = 0; in < text->size(); ++in) {
    const char c = (*text)[in];
    if (quote != 0) {
      if (c == quote) quote = 0;
      (*text)[out++] = c;
      continue;
    }
    if (c == ' ') continue;
    if (IsQuote(c)) quote = c;
    (*text)[out++] = static_cast<char>(Kex$isftoupper(static_cast<unsigned char>(c)));
  }
  text->resize(out);
}

size_t AtomEnd(const char* text, size_t pos, size_t end) {
  while (pos < end && !IsAtomStop(text[pos])) ++pos;
  return pos;
}

size_t SkipAliases(const char* text, size_t pos, size_t end) {
  for (;;) {
    const size_t stop = AtomEnd(text, pos, end);
    // A "-" is also the minus operator, so only the pair "->" marks an alias. In "A->B->C" the
    // position moves from 0 to 3 to 6; in "A-B" it stays at 0.
    if (stop + 1 < end && text[stop] == '-' && text[stop + 1] == '>') {
      pos = stop + 2;
      continue;
    }
    return pos;
  }
}

bool IsNumberText(const char* text, size_t length) {
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!IsDigit(text[i]) && text[i] != '.') return false;
  }
  return true;
}

double NumberTextValue(const char* text, size_t length) {
  double whole = 0.0;
  size_t i = 0;
  for (; i < length && IsDigit(text[i]); ++i) whole = whole * 10.0 + (text[i] - '0');
  if (i < length && text[i] == '.') {
    double scale = 1.0;
    double fraction = 0.0;
    // The decimals are gathered as a whole number and divided once: "12.50" gives fraction 50 and
    // scale 100, hence 12.5.
    for (++i; i < length && IsDigit(text[i]); ++i) {
      fraction = fraction * 10.0 + (text[i] - '0');
      scale *= 10.0;
    }
    whole += fraction / scale;
  }
  return whole;
}

int32_t ReadStringLiteral(const char* text, size_t pos, size_t end, size_t* valueBegin,
                          size_t* valueEnd, size_t* after) {
  if (pos >= end || !IsQuote(text[pos])) return kErrBadKeyExpression;
  const char quote = text[pos];
  const void* close = std::memchr(text + pos + 1, quote, end - pos - 1);
  if (close == nullptr) return kErrBadKeyExpression;
  const size_t closeAt = static_cast<size_t>(static_cast<const char*>(close) - text);
  *valueBegin = pos + 1;
  *valueEnd = closeAt;
  *after = closeAt + 1;
  return 0;
}

int32_t ReadIntegerArgument(const char* text, size_t* pos, size_t end, int32_t* value) {
  size_t at = *pos;
  if (at >= end || (text[at] != ',' && text[at] != '(')) return kErrBadKeyExpression;
  ++at;
  const size_t first = at;
  int64_t v = 0;
  while (at < end && IsDigit(text[at])) {
    v = v * 10 + (text[at] - '0');
    // Checked after each digit, so v never exceeds 10000009 before a long run of digits is
    // refused, and the accepted value fits int32_t.
    if (v > kMaxIntegerArgument) return kErrBadKeyExpression;
    ++at;
  }
  // The position stays on the delimiter, so a second call can read the next argument: "(3,5)"
  // yields 3, then 5. On failure neither output is changed.
  if (at == first || at >= end || (text[at] != ',' && text[at] != ')')) {
    return kErrBadKeyExpression;
  }
  *value = static_cast<int32_t>(v);
  *pos = at;
  return 0;
}

size_t FindAtDepthZero(const char* text, size_t pos, size_t end, const char* stops) {
  int depth = 0;
  while (pos < end) {
    const char c = text[pos];
    if (IsQuote(c)) {
      const void* close = std::memchr(text + pos + 1, c, end - pos - 1);
      if (close == nullptr) return end;
      pos = static_cast<size_t>(static_cast<const char*>(close) - text) + 1;
      continue;
    }
    // Tested before the depth changes, so a parenthesis can itself be a stop. With "," as the
    // stop, "F(A,B),C" answers 6, because the comma at 3 lies at depth 1.
    if (depth == 0 && std::strchr(stops, c) != nullptr) return pos;
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return end;
      --depth;
    }
    ++pos;
  }
  return end;
}

Comparison FindComparison(const char* text, size_t begin, size_t end, size_t* opBegin,
                          size_t* opEnd) {
  const size_t at = FindAtDepthZero(text, begin, end, "=<>#");
  if (at >= end) return Comparison::kNone;
  const char c = text[at];
  // An operator at the very end has no second character; the zero keeps the read inside the span.
  const char next = at + 1 < end ? text[at + 1] : '\0';
  *opBegin = at;
  *opEnd = at + 1;
  Comparison op = Comparison::kNone;
  switch (c) {
    case '#':
      op = Comparison::kNotEqual;
      break;
    case '=':
      op = Comparison::kEqual;
      if (next == '<') op = Comparison::kLessEqual;
      if (next == '>') op = Comparison::kGreaterEqual;
      break;
    case '<':
      op = Comparison::kLess;
      if (next == '=') op = Comparison::kLessEqual;
      if (next == '>') op = Comparison::kNotEqual;
      break;
    case '>':
      op = Comparison::kGreater;
      if (next == '=') op = Comparison::kGreaterEqual;
      break;
    default:
      break;
  }
  // The operator's length is decided apart from its meaning, so these pairs must match those in
  // the switch. In "A=<B" the operator spans 1 to 3 and the right side starts at 3.
  const bool twoCharacters = (c == '=' && (next == '<' || next == '>')) ||
                             (c == '<' && (next == '=' || next == '>')) ||
                             (c == '>' && next == '=');
  if (twoCharacters) *opEnd = at + 2;
  return op;
}
