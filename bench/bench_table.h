// Tables the benchmark programs fill through the table engine: field definitions, raw field puts
// that end the program on failure (a benchmark over a half-made table measures nothing), and
// the random field texts several programs share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "table/dbf_records.h"
#include "table/fields.h"

inline DbfFieldDefinition BenchField(const char* name, char type, int32_t length,
                               int32_t decimals = 0) {
  DbfFieldDefinition f{};
  std::strcpy(f.name, name);
  f.type = type;
  f.length = length;
  f.decimals = decimals;
  return f;
}

inline void PutRaw(int32_t table, int32_t field, const char* text, int32_t length) {
  if (DbfPutFieldRaw(table, field, text, length) != 0) std::abort();
}

// A C(30) person name "Last, First n" (n in 1..99999), blank-padded.
inline void PutRandomPersonName(int32_t table, int32_t field, std::mt19937& random) {
  static const char* const kLastNames[] = {"Smith", "JOHNSON", "williams", "Brown", "JONES"};
  static const char* const kFirstNames[] = {"John", "Mary", "ROBERT", "patricia", "Michael"};
  const char* last = kLastNames[random() % 5];
  const char* first = kFirstNames[random() % 5];
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%s, %s %u", last, first,
                              static_cast<unsigned>(random() % 99999 + 1));
  std::memset(text + n, ' ', 30 - n);
  PutRaw(table, field, text, 30);
}

// An N(10,2) amount in -1,000,000.00..9,999,999.99 (about 10 % negative).
inline void PutRandomAmount(int32_t table, int32_t field, std::mt19937& random) {
  const int64_t cents = static_cast<int64_t>(random() % 1100000000) - 100000000;
  char text[24];
  std::snprintf(text, sizeof text, "%10.2f", static_cast<double>(cents) / 100);
  PutRaw(table, field, text, 10);
}

// `length` random upper-case letters at `text`.
inline void RandomLetters(std::mt19937& random, char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>('A' + random() % 26);
}
