// The expression of a host key: registering the functions it calls, and generating one from the
// key's components for a new index whose key NAME gives none.
//
// GenerateExpression, for components in order ("+" between them):
//   the field's name is its column name (prefix and '=' form removed, 11 characters at most);
//   with the key's bit 0x04 (compared upper-cased) and more than one component or a character
//   host field, the text is "UPPER(" ... ")" and the key type C;
//   key type 0: more than one component makes it C; one component is its bare name;
//   key type equal to the column's type: the bare name; otherwise a conversion:
//     key C: D "DTOS(f)", N "STR(f+ 1<zeros>,w+1,d)" (zeros: w-d-1 when d > 0, else w)
//     key D: C "CTOD(f)"        key N: C "VAL(f)", F "FIXED(f)"        key F: N "FLOAT(f)"
//     anything else (a logical or memo column, ...) cannot be generated: 76;
//   a descending component is "DESCEND(" text ")";
//   when the opening "UPPER(" plus each component's text counted with one extra character
//   reaches 255 characters: 76.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// Registers every function the key's expression calls (nothing to do without expression) and
// sets the computed bit (KeyIsComputed). 0, 76 for a function the language does not know, -203
// when the registry cannot grow.
[[nodiscard]] int32_t RegisterExpression(Drv_KCB* key);

// Gives a key without expression the one its components make (above); may set the key type.
// 0, 76 or 8.
[[nodiscard]] int32_t GenerateExpression(Drv_KCB* key);
