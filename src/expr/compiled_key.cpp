/*
 * Translates a key expression once into a list of simple steps, then makes each record's key by
 * running them over the raw record bytes. KeyCompiler reads the text term by term, Compile turns
 * each term into a step with its offset and length, and Make runs the steps from left to right.
 * Compiling is all or nothing: a term outside the narrow supported set makes Compile answer false,
 * and the caller must use the evaluator. Keys from both ways have to agree byte for byte, so
 * anything doubtful is declined here.
 */
#include "expr/compiled_key.h"

#include <cstring>

#include "expr/functions.h"
#include "expr/parser.h"
#include "expr/registry.h"
#include "host/host_chars.h"
#include "table/dates_numbers.h"
#include "table/dbf_table.h"

namespace {

// The test is "at least", so a name of 10 characters is looked up and one of 11 is declined.
constexpr size_t kFieldNameLimit = 11;  // an atom names a field only when shorter
constexpr int32_t kLargestStrWidth = 255;
constexpr int32_t kLargestStrDecimals = 99;
constexpr uint32_t kExactDigits = 15;  // a double keeps every decimal text of this many digits

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the normal form as the evaluator does, accepting only what the compiled form covers.
class KeyCompiler {
 public:
  // Keeps a reference to the table and a pointer into the text, so both must outlive the compiler.
  KeyCompiler(const DbfTable& table, const std::string& text)
      : table_(table), text_(text.c_str()), end_(text.size()) {}

  // The whole text as a "+" chain of terms.
  template <typename AddStep>
  bool Chain(AddStep add) {
    if (end_ == 0) return false;
    for (;;) {
      // Terms are handed to `add` as they are read, before the rest is known to be good. The
      // caller must drop them when the answer is false.
      if (!Term(add)) return false;
      if (pos_ == end_) return true;
      if (text_[pos_] != '+') return false;  // a "-" drops texts: left to the evaluator
      // After a "+" another term must follow: "NAME+" comes back to Term with no text left and is
      // refused.
      ++pos_;
    }
  }

  // In an accepted term only a literal has no field; width and decimals have a meaning for 'S'
  // alone.
  struct Piece {
    char kind = 0;  // 'B' field bytes, 'U' upper-cased field, 'S' STR, 'L' literal
    const DbfField* field = nullptr;
    int32_t width = 0;
    int32_t decimals = 0;
    std::string literal;
  };

 private:
  template <typename AddStep>
  bool Term(AddStep add) {
    if (pos_ >= end_) return false;
    Piece term;
    // Registered functions are looked up before built-in ones, and both before literals and
    // fields, so a function's name is not mistaken for a field.
    const RegistrySearch search = RegistryFind(text_ + pos_, end_ - pos_);
    if (search.found) {
      const RegistryEntry* entry = RegistryEntryAt(search.position);
      if (entry == nullptr || entry->name != "UPPER(") return false;
      // The entry's name includes the "(", so this lands on the argument.
      pos_ += entry->name.size();
      term.kind = 'U';
      term.field = FieldAtom('C');
      if (term.field == nullptr || !Expect(')')) return false;
      add(term);
      return true;
    }
    size_t nameLength = 0;
    if (FindBuiltIn(text_ + pos_, end_ - pos_, &nameLength) != nullptr) {
      // Comparing nameLength characters alone would also accept a shorter name that begins "STR(",
      // hence the test for 4.
      if (std::strncmp(text_ + pos_, "STR(", nameLength) != 0 || nameLength != 4) return false;
      pos_ += nameLength;
      if (!Str(&term)) return false;
      add(term);
      return true;
    }
    if (text_[pos_] == '\'' || text_[pos_] == '"') {
      // A quote that SkipAliases would step over does not start a plain literal, so the term is
      // declined.
      if (SkipAliases(text_, pos_, end_) != pos_) return false;
      size_t valueBegin = 0;
      size_t valueEnd = 0;
      size_t after = 0;
      if (ReadStringLiteral(text_, pos_, end_, &valueBegin, &valueEnd, &after) < 0) return false;
      term.kind = 'L';
      term.literal.assign(text_ + valueBegin, valueEnd - valueBegin);
      pos_ = after;
      add(term);
      return true;
    }
    // A bare field must be of type C. A numeric one is compiled only inside STR, and other types
    // not at all.
    term.kind = 'B';
    term.field = FieldAtom('C');
    if (term.field == nullptr) return false;
    add(term);
    return true;
  }

  // STR(field [, width [, decimals]]): the width and decimals default to the field's.
  bool Str(Piece* term) {
    term->kind = 'S';
    term->field = FieldAtom('N');
    if (term->field == nullptr) return false;
    // For a field of length 8 with 2 decimals, STR(PRICE) uses 8 and 2, while STR(PRICE,10)
    // changes only the width and keeps the 2 decimals.
    term->width = term->field->length;
    term->decimals = term->field->decimals;
    if (At(',')) {
      if (ReadIntegerArgument(text_, &pos_, end_, &term->width) < 0) return false;
      if (At(',') && ReadIntegerArgument(text_, &pos_, end_, &term->decimals) < 0) return false;
    }
    if (!Expect(')')) return false;
    // The upper limit of the width matches the buffer in Put, which has 255 characters and an
    // ending zero.
    return term->width >= 1 && term->width <= kLargestStrWidth &&
           term->decimals <= kLargestStrDecimals;
  }

  // A field name of the given kind ('C', or 'N' for N and F) as the whole term: no function, no
  // alias, no literal, no number.
  const DbfField* FieldAtom(char kind) {
    if (pos_ >= end_) return nullptr;
    // Repeats the function tests of Term because arguments come here directly: in UPPER(STR(...))
    // the inner call must be refused, not read as a field.
    if (RegistryFind(text_ + pos_, end_ - pos_).found) return nullptr;
    size_t nameLength = 0;
    if (FindBuiltIn(text_ + pos_, end_ - pos_, &nameLength) != nullptr) return nullptr;
    if (SkipAliases(text_, pos_, end_) != pos_) return nullptr;
    const size_t atomEnd = AtomEnd(text_, pos_, end_);
    const size_t length = atomEnd - pos_;
    if (length == 0 || length >= kFieldNameLimit) return nullptr;
    const DbfField* field = table_.FieldNamed(text_ + pos_, length);
    if (field == nullptr) return nullptr;
    const bool fits = kind == 'C' ? field->type == 'C' : (field->type == 'N' || field->type == 'F');
    if (!fits) return nullptr;
    // The position moves only on success, after name and type have both been accepted.
    pos_ = atomEnd;
    return field;
  }

  bool At(char c) const { return pos_ < end_ && text_[pos_] == c; }
  bool Expect(char c) {
    if (!At(c)) return false;
    ++pos_;
    return true;
  }

  const DbfTable& table_;
  const char* text_;
  size_t pos_ = 0;
  size_t end_;
};

// The digits of a plain decimal text ("  -123.45"): spaces, an optional "-", at least one
// digit, optionally a "." and more digits, nothing after.
struct PlainNumber {
  bool negative = false;
  const char* whole = nullptr;  // the integer digits without leading zeros
  uint32_t wholeLength = 0;
  const char* fraction = nullptr;
  uint32_t fractionLength = 0;
  uint32_t significant = 0;  // digits from the first that is not 0
  bool zero = true;

  // Sets members but does not reset them, so each text needs a fresh PlainNumber. "  -007.50"
  // gives negative, whole "7", fraction "50" and 3 significant digits.
  bool Read(const char* text, uint32_t length) {
    uint32_t i = 0;
    while (i < length && text[i] == ' ') ++i;
    if (i < length && text[i] == '-') {
      negative = true;
      ++i;
    }
    const uint32_t wholeBegin = i;
    while (i < length && IsDigit(text[i])) ++i;
    // ".5" is refused for want of a digit before the point, while "5." passes with an empty
    // fraction.
    if (i == wholeBegin) return false;
    uint32_t first = wholeBegin;
    while (first < i && text[first] == '0') ++first;
    whole = text + first;
    wholeLength = i - first;
    if (i < length && text[i] == '.') {
      ++i;
      fraction = text + i;
      while (i < length && IsDigit(text[i])) ++i;
      fractionLength = static_cast<uint32_t>(text + i - fraction);
    }
    // Whatever is left over refuses the text, even a blank after the digits.
    if (i != length) return false;
    significant = wholeLength;
    uint32_t lead = 0;
    if (wholeLength == 0) {
      while (lead < fractionLength && fraction[lead] == '0') ++lead;
    }
    // Zeros at the start of the fraction are left out only when no whole digit precedes them:
    // "0.050" has 2 significant digits, "1.050" has 4.
    significant += fractionLength - lead;
    zero = wholeLength == 0 && lead == fractionLength;
    return true;
  }
};

}  // namespace

// Copies the digits directly when that gives the full result, and otherwise converts the number
// and calls FormatNumber. "-7.5" with width 8 and 2 decimals needs 1 + 1 + 3 = 5 places, so three
// blanks and "-7.50" are written. The direct way fills width characters and adds an ending zero.
uint32_t StrOfField(const char* text, uint32_t length, int32_t width, int32_t decimals,
                    char* out) {
  PlainNumber number;
  // 1.256 with 2 decimals would lose a digit, so it cannot be copied. Beyond 15 digits a double
  // may not keep the text exactly, and a copy could differ from the evaluator's result.
  if (decimals >= 0 && number.Read(text, length) && number.significant <= kExactDigits &&
      number.fractionLength <= static_cast<uint32_t>(decimals)) {
    // A zero loses its minus sign here: "-0.00" is written as "0.00".
    const bool sign = number.negative && !number.zero;
    // A whole part of nothing but zeros has length 0, yet takes one place for the "0" written
    // below.
    const uint32_t wholeDigits = number.wholeLength == 0 ? 1 : number.wholeLength;
    const uint32_t size = (sign ? 1 : 0) + wholeDigits + (decimals > 0 ? 1 + decimals : 0);
    // A number too wide for the field, such as 12345 in width 4, is left to FormatNumber.
    if (size <= static_cast<uint32_t>(width)) {
      char* p = out;
      std::memset(p, ' ', width - size);
      p += width - size;
      if (sign) *p++ = '-';
      if (number.wholeLength == 0) {
        *p++ = '0';
      } else {
        std::memcpy(p, number.whole, number.wholeLength);
        p += number.wholeLength;
      }
      if (decimals > 0) {
        *p++ = '.';
        if (number.fractionLength > 0) std::memcpy(p, number.fraction, number.fractionLength);
        // Fills up the missing decimals: "7.5" with 3 decimals gets two zeros.
        std::memset(p + number.fractionLength, '0', decimals - number.fractionLength);
        p += decimals;
      }
      *p = '\0';
      return static_cast<uint32_t>(width);
    }
  }
  (void)FormatNumber(ReadNumberText(text, length), width, decimals, ' ', out);
  return static_cast<uint32_t>(std::strlen(out));
}

bool CompiledKey::Compile(const DbfTable& table, const std::string& normalized,
                          CompiledKey* out) {
  // Cleared first, so a CompiledKey used before does not keep its old steps in front of the new
  // ones.
  out->steps_.clear();
  bool upper = false;
  KeyCompiler compiler(table, normalized);
  const bool compiled = compiler.Chain([out, &upper](const KeyCompiler::Piece& term) {
    Step step;
    // A literal has no field and keeps the step's initial offset and length, which Put does not
    // read for it.
    if (term.field != nullptr) {
      step.offset = static_cast<uint32_t>(term.field->offset);
      step.length = static_cast<uint32_t>(term.field->length);
    }
    switch (term.kind) {
      case 'U':
        step.kind = StepKind::kUpper;
        upper = true;
        break;
      case 'S':
        step.kind = StepKind::kStr;
        step.width = term.width;
        step.decimals = term.decimals;
        break;
      case 'L':
        step.kind = StepKind::kLiteral;
        step.literal = term.literal;
        break;
      default:
        step.kind = StepKind::kBytes;
        break;
    }
    out->steps_.push_back(std::move(step));
  });
  if (!compiled) {
    out->steps_.clear();
    return false;
  }
  // The table is built once, and only when an UPPER step needs it, so Make looks up each byte
  // instead of calling the conversion. Its 256 entries cover every byte value.
  if (upper) {
    for (int c = 0; c < 256; ++c) out->upper_[c] = static_cast<uint8_t>(Kex$isftoupper(c));
  }
  return true;
}

// Writes the bytes of one step, cut to `room`, and answers how many it wrote. Make relies on that
// count to place the next step.
uint32_t CompiledKey::Put(const Step& step, const uint8_t* record, uint8_t* out,
                          uint32_t room) const {
  switch (step.kind) {
    case StepKind::kBytes:
    case StepKind::kUpper: {
      const uint32_t n = step.length < room ? step.length : room;
      const uint8_t* field = record + step.offset;
      if (step.kind == StepKind::kBytes) {
        std::memcpy(out, field, n);
      } else {
        for (uint32_t i = 0; i < n; ++i) out[i] = upper_[field[i]];
      }
      return n;
    }
    case StepKind::kStr: {
      char text[kLargestStrWidth + 1];
      // The STR text is built whole and cut afterwards, because its digits stand at the right end:
      // a shorter width would give another text, not the beginning of this one.
      const uint32_t length = StrOfField(reinterpret_cast<const char*>(record + step.offset),
                                         step.length, step.width, step.decimals, text);
      const uint32_t n = length < room ? length : room;
      std::memcpy(out, text, n);
      return n;
    }
    case StepKind::kLiteral: {
      const uint32_t size = static_cast<uint32_t>(step.literal.size());
      const uint32_t n = size < room ? size : room;
      std::memcpy(out, step.literal.data(), n);
      return n;
    }
  }
  return 0;
}

// With a key size of 10, steps of 8 and 5 bytes give the first 8 and only 2 bytes of the second;
// steps of 4 and 3 leave 3 blanks at the end.
void CompiledKey::Make(const uint8_t* record, uint8_t* key, uint32_t keySize) const {
  uint32_t used = 0;
  for (const Step& step : steps_) {
    // Put never writes more than the room it is given, so `used` cannot pass keySize and the
    // subtractions below cannot wrap around.
    if (used == keySize) break;
    used += Put(step, record, key + used, keySize - used);
  }
  std::memset(key + used, ' ', keySize - used);
}
