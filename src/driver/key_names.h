// The NAME of a key: its index file, key type and key expression.
//
// Syntax (upper-cased first; a key without NAME gets no index file name here: NameKeyIndex
// derives it from its label):
//   FILE               the index file; without a directory separator the table's directory
//                      (the table name up to its last '/' or '\') is put in front; completed
//                      with drv_ChkName and ".NTX". Paths are used as given.
//   FILE=T             T one of C, D, N: the key type
//   FILE=[EXPR]  FILE=T[EXPR]   the key expression, up to 255 characters, ending the NAME
// Anything else after '=', a missing ']', text after ']', or a NAME of 255 characters or more
// without '=' answers -207.
//
// Expressions compare in their normal form (spaces removed, upper case), as the index header
// stores them: UPPER(NAME) equals "Upper( NAME )".
#pragma once

#include <cstdint>
#include <string>

#include "hostif/blocks.h"

constexpr size_t kKeyExpressionLimit = 255;

// Fills the key's indexFileName, keyType (0 when not given) and expression (null when none);
// 0, -207, the drv_ChkName code or 8. A key without NAME has all three cleared.
[[nodiscard]] int32_t ParseKeyName(const Drv_FCB* file, Drv_KCB* key);

// The completed index file name of a FILE part: used as given when it names a directory, else
// upper-cased in the table's directory; completed with drv_ChkName and ".NTX" into a new
// malloc'd text. 0, the drv_ChkName code or 8.
[[nodiscard]] int32_t CompleteIndexName(const Drv_FCB* file, const std::string& given,
                                        char** completedName);

// The normal form of an expression.
std::string NormalExpression(const char* expression);
bool SameKeyExpression(const char* a, const char* b);

// Whether a key's value is computed from the record by its expression: always unless it has
// exactly one component and no expression, or an expression whose normal form is exactly that
// component's DBF column name. (A one-field key over an index whose expression names another
// field must not copy its own field into that index.)
bool KeyIsComputed(const Drv_KCB* key);
