// A character key expression compiled once for a table's layout, so that the key of each
// record is made from its record image without reading the expression text again.
//
// The compiled form covers the expressions that keys are most often written with: a "+" chain
// of terms, each a C field, UPPER of a C field, STR of an N or F field (with or without width
// and decimals) or a string literal. Fields are resolved to their offsets in the record image,
// integer arguments are read once, UPPER goes through a 256-byte table read from the host's
// upper-casing once, and STR copies the field's digits when that gives exactly the formatter's
// text (see StrOfField); otherwise it formats the field's value as the evaluator does. Every
// other expression is not compiled: the caller evaluates it (NtxKeyFromRecord), and the two
// give the same key for every record. Unlike the evaluator, a compiled key leaves the last field
// read (LastField) alone.
//
// A compiled key depends only on the table's layout and the registered functions at the time of
// compiling, so one compiled key serves every record of one open table: a build compiles once
// per build, a driver can compile once per open index.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct DbfTable;

class CompiledKey {
 public:
  // Compiles an expression in normal form (NormalizeExpression) for the table's layout. False
  // when the expression is not one the compiled form covers (out is then unusable).
  static bool Compile(const DbfTable& table, const std::string& normalized, CompiledKey* out);

  // The key of the record image (the table's RecordImage layout): the text cut or padded with
  // spaces to keySize bytes, as NtxKeyFromRecord gives it.
  void Make(const uint8_t* record, uint8_t* key, uint32_t keySize) const;

 private:
  enum class StepKind : uint8_t { kBytes, kUpper, kStr, kLiteral };
  struct Step {
    StepKind kind = StepKind::kBytes;
    uint32_t offset = 0;  // kBytes, kUpper, kStr: the field in the record image
    uint32_t length = 0;
    int32_t width = 0;     // kStr
    int32_t decimals = 0;  // kStr
    std::string literal;   // kLiteral
  };

  // Appends at most `room` bytes of the step's text at out; answers the bytes written.
  uint32_t Put(const Step& step, const uint8_t* record, uint8_t* out, uint32_t room) const;

  std::vector<Step> steps_;
  std::array<uint8_t, 256> upper_{};
};

// STR(value, width, decimals) of a numeric field's text into out[width + 1], as the evaluator
// formats it: the field's own digits when that is exact (a plain decimal text of at most 15
// significant digits, at most `decimals` of them after the point, that fits the width), else
// the formatter over the field's value. Answers the length of the text written.
uint32_t StrOfField(const char* text, uint32_t length, int32_t width, int32_t decimals, char* out);
