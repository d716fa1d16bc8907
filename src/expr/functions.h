// The functions of the key-expression language (KnownFunctions) and their registration.
//
// Five functions are built into the evaluator (DTOC, LEFT, RIGHT, STR, SUBSTR); the others are
// found through the FunctionRegistry, into which an expression's functions are registered when
// its key is set up. A function that is not registered is not found at evaluation: its text is
// then read as an atom and normally fails with -207.
#pragma once

#include <cstddef>
#include <cstdint>

#include "expr/registry.h"

// Host error for an expression that calls a function the driver does not know.
constexpr int32_t kHostErrorUnknownFunction = 76;

struct KnownFunction {
  const char* name;       // as written in the normal form, with its "(" ("(" alone, ".NOT.")
  bool builtIn;           // handled by the evaluator itself, never registered
  ExprHandler handler;
};

// The fixed list, in the order the language defines.
const KnownFunction* KnownFunctions(size_t* count);

// Scans an expression (any case, spaces allowed) for the functions it calls and registers
// them. *computed becomes true when it calls one (a "(" or ".NOT." anywhere outside quotes).
// 0, or 76 when a word followed by "(" does not begin with a known name; -203 when the
// registry cannot grow. Registering a name twice is not an error here.
[[nodiscard]] int32_t RegisterExpressionFunctions(const char* expression, bool* computed);
// Registers every known function (tools and tests that evaluate arbitrary texts).
[[nodiscard]] int32_t RegisterAllKnownFunctions();

// A built-in function whose name begins text[0..length): its handler and *nameLength; null when
// none does.
ExprHandler FindBuiltIn(const char* text, size_t length, size_t* nameLength);
