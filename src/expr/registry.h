// The process-wide table of key-expression functions (FunctionRegistry).
//
// Entries are kept sorted by byte comparison of their names. A search compares the text at
// the current position with an entry's name over the name's length only, so an entry matches
// any text that begins with its name ("UPPER(" matches "UPPER(NAME)"). The table gets room for
// 20 entries at the first insertion and grows by 10 whenever it is full; engine shutdown
// releases it (the registry installs a shutdown hook at its first insertion, so the table
// engine needs to know nothing about it).
//
// Invariant: names are distinct and in ascending byte order. The known function names are
// prefix-free, so the prefix search finds at most one of them at any position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ExprEvaluator;
struct ExprValue;

// Reads the rest of a call (the text position is just after the registered name) and leaves
// its value in *out. 0 or an error (-207).
using ExprHandler = int32_t (*)(ExprEvaluator& evaluator, ExprValue* out);

struct RegistryEntry {
  std::string name;  // a copy of the registered name, e.g. "UPPER("
  ExprHandler handler = nullptr;
};

constexpr size_t kRegistryInitialCapacity = 20;
constexpr size_t kRegistryGrowth = 10;

// The status of an insertion whose name is registered already.
constexpr int32_t kStatusAlreadyRegistered = 211;

struct RegistrySearch {
  bool found = false;
  size_t position = 0;  // the entry found, or the insertion point
};

// Binary search for the entry whose name begins text[0..length). Never reads past length.
RegistrySearch RegistryFind(const char* text, size_t length);
// 0; 211 when the name is registered already; -203 when the table cannot grow.
[[nodiscard]] int32_t RegistryInsert(const char* name, ExprHandler handler);
// The entry at a position answered by RegistryFind (found), or null.
const RegistryEntry* RegistryEntryAt(size_t position);

size_t RegistryCount();
size_t RegistryCapacity();
// Frees the table (engine shutdown; tests).
void RegistryRelease();
