// The value of a key for the current host record, as the index stores it.
//
// A computed key (KeyIsComputed, or any key of a file with the OEM attribute) is evaluated from
// the table's record image with the index's expression, after every host field the expression
// reads (every word of its normal form that names a field's DBF column) has been stored into the
// record image; a key without expression stores its components. Otherwise the value comes from
// the first component's host field:
//   C  its bytes, cut or padded with blanks to the key length (host and key lengths may differ)
//   D  a host date as YYYYMMDD, 8 blanks for all zeros; a date that is no day of the calendar
//      answers -215 (driver/host_dates.h); other host types as for C
//   N  the double, or the field's text read as a decimal number, encoded as the index's
//      numeric key
//   any other key type: 47 ("Invalid Key type" and the type on the trace)
// The value is built in a buffer of the caller's (never in the file's scratch buffer, which may
// move while the value is held). Keys that need the index answer 46 while it is not open.
#pragma once

#include <cstdint>
#include <string>

#include "hostif/blocks.h"

// Stores one host field into the table's record image (the transfer layer's HostToField):
// 0 or an engine or host code.
using HostFieldStore = int32_t (*)(Drv_FCB* file, Drv_FLD* field);

// 0, 46, 47, an engine code of the evaluation (negative) or of the store.
[[nodiscard]] int32_t BuildKeyValue(Drv_FCB* file, Drv_KCB* key, HostFieldStore store,
                                    std::string* value);
// BuildKeyValue with the transfer layer's HostToField as the store.
[[nodiscard]] int32_t BuildKeyValue(Drv_FCB* file, Drv_KCB* key, std::string* value);
