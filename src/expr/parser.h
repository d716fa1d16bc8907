// Reading key-expression texts: the normal form, term spans, aliases, numbers, string
// literals, integer arguments, argument boundaries and comparison operators.
//
// Expressions are kept and evaluated as text; there is no parse tree. Before a text is stored
// or evaluated every space is removed and every character upper-cased with the host's
// Kex$isftoupper (string literals included, as the stored index expressions have always been).
// The evaluator (evaluator.cpp) walks the normal form with these routines.
//
// Grammar of the normal form:
//   expression := ["+" | "-"] term { ("+" | "-") term }
//   term       := registered-name rest-of-call      (registry search by prefix)
//               | "DTOC(" | "LEFT(" | "RIGHT(" | "STR(" | "SUBSTR(" rest-of-call
//               | [alias "->"]... atom
//   atom       := the text up to the next "," ")" "+" "-" (or the end): a field name of fewer
//                 than 11 characters, else digits and points (a number), else a string literal
//                 in apostrophes or double quotes
//   integer    := decimal digits after the "," or "(" that separates it, up to "," or ")"
//   condition  := expression [operator expression], operator one of
//                 "=" "=<" "=>" "<" "<=" "<>" ">" ">=" "#"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The normal form of an index's condition as the program that wrote it reads it: spaces removed
// and characters upper-cased outside string literals, while a literal keeps its characters as
// stored (spaces and case included). An unclosed literal runs to the end of the text.
void NormalizeCondition(std::string* text);

// A read-only window [begin, end) over an expression text.
struct TextSpan {
  const char* text = nullptr;
  size_t begin = 0;
  size_t end = 0;
  size_t size() const { return end - begin; }
  const char* data() const { return text + begin; }
};

// Where the atom that starts at pos ends: the first "," ")" "+" "-" at or after pos, or end.
size_t AtomEnd(const char* text, size_t pos, size_t end);
// Steps over every leading alias ("CUST->"): while the atom span holds a "-" followed by ">",
// the position moves past the "->". Answers the new position.
size_t SkipAliases(const char* text, size_t pos, size_t end);
// Digits and points only (at least one character).
bool IsNumberText(const char* text, size_t length);
// The value of a number text (digits and points; a second point ends the number).
double NumberTextValue(const char* text, size_t length);

// A string literal opening at text[pos] (an apostrophe or a double quote) and closing at the
// next occurrence of the same character before end. On success *valueBegin/*valueEnd frame the
// characters between the quotes and *after is the position after the closing quote. -207 when
// text[pos] is not a quote or the literal is not closed.
[[nodiscard]] int32_t ReadStringLiteral(const char* text, size_t pos, size_t end,
                                        size_t* valueBegin, size_t* valueEnd, size_t* after);

// Integer argument: text[*pos] must be the separating "," or "("; the digits after it, up to
// the next "," or ")" (not consumed), are the value. -207 for an empty argument, a character
// other than a digit, a missing delimiter or a value above kMaxIntegerArgument.
constexpr int32_t kMaxIntegerArgument = 1000000;
[[nodiscard]] int32_t ReadIntegerArgument(const char* text, size_t* pos, size_t end,
                                          int32_t* value);

// The first position at or after pos, outside quoted stretches and at parenthesis depth 0
// relative to pos, that holds one of the characters in `stops`; end when there is none. A ")"
// that would bring the depth below 0 also ends the scan (it is answered when ")" is among the
// stops, else end is answered).
size_t FindAtDepthZero(const char* text, size_t pos, size_t end, const char* stops);

enum class Comparison { kNone, kEqual, kNotEqual, kLess, kGreater, kLessEqual, kGreaterEqual };

// The first comparison operator in [begin, end) outside quotes and nested parentheses. On
// success *opBegin/*opEnd frame the operator's characters.
Comparison FindComparison(const char* text, size_t begin, size_t end, size_t* opBegin,
                          size_t* opEnd);
