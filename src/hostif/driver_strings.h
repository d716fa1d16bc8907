// The host's driver-string services: the switches of a file's driver string, one at a time, and
// the value of one switch. One grammar serves both (the README's "Driver strings" section):
//
//   string  = { separator } { switch { separator } }      separator = '/' | blank
//   switch  = NAME [ value ]                             NAME = characters other than
//                                                        blanks, '/' and '='
//   value   = { blank } '=' { blank } [ WORD ]           WORD = characters other than
//           | blank { blank } VALUEWORD                  blanks and '/'
//   VALUEWORD = a number (an optional sign and digits) or ON, OFF, YES, NO in any case
//
// A word after blanks that is no VALUEWORD starts a new switch: "/BUFFERS 20 IGNORESTATUS=ON" is
// BUFFERS=20 and IGNORESTATUS=ON, "/RECOVER ON" is RECOVER=ON, "/RECOVER /BUFFERS 8" is RECOVER
// and BUFFERS=8.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

extern "C" {
// Stores the next switch of the file's driver string (Drv_FCB 0x0c) into `buffer` (*size bytes,
// the string's length plus one is always enough) as NAME or NAME=VALUE, exactly as written
// otherwise; an empty buffer means no more switches. A walk starts at the first switch when the
// buffer is empty on the call (a zeroed buffer begins a walk; each later call of the walk passes
// the buffer with the previous switch in it) and after the last switch. Answers 0, or non-zero when the switch is not usable (it has no NAME, or it does not fit
// the buffer); the walk goes on after it either way.
int32_t drv_NextDrvStr(Drv_FCB* file, char* buffer, int32_t* size);

// Given the position just after an option's NAME: 1 when a value follows by the grammar above
// (the position then moves to the value's first character), else 0 (the position stays).
int32_t drv_hasEqualSign(char** position);
}
