// One field between the table's record image and the host's record buffer, converted by the
// host field's type and its column's DBF type (the column's own type and length, as the open
// table has them).
//
// Pairs that convert (every other pair answers 75 and changes nothing, as do the decimal host
// types 0x0a and 0x0b, which have no byte layout):
//   host type                     DBF   to the host                      to the table
//   0x12 text of the field's size C     the text; OEM -> ANSI            the text; ANSI -> OEM
//   0x12                          D N F L M   the text as stored         the text, left-aligned
//   1    one byte                 L     the stored byte ('T', 'F', ' ')  the L rule (T/F/Y/N,
//                                                                        0/1, blank or '?')
//   4    host date                D     8 digits as they stand; a text   validated: 31 April,
//                                       of non-digits is the blank date  day or month 0: -215
//   6    32-bit integer           M     the block number                 "%10u"
//   9    double                   N F   the number                       the N rule (-233 when
//                                                                        it does not fit)
// Text lengths: when the host field and the column differ in length the smaller length is
// copied and the rest padded with blanks, both ways (never bytes beyond either field).
//
// OEM files (Drv_FCB attribute kFcbAttrOem): C text is translated OEM -> ANSI on its way to
// the host and ANSI -> OEM on its way back. Since many OEM characters have no ANSI equivalent
// (they arrive as '?', '+', '-' or '|'), a host text that equals the translation of the stored
// bytes keeps the stored bytes: a PUT that did not change the field never changes the file.
// Likewise a host date whose digits are exactly the stored text keeps it unchecked, so that a
// record another program wrote with an impossible date can be written back unchanged.
//
// Fields without a column (groups, OVER fields and their members) are skipped (answer 0).
// Results: 0, 75, or a negative engine code (positive engine statuses are successes and
// answer 0). Both directions work on the table open in Drv_FCB::table.
#pragma once

#include <cstdint>
#include <string>

#include "hostif/blocks.h"

// The column's value into the host field in the record buffer.
[[nodiscard]] int32_t FieldToHost(Drv_FCB* file, Drv_FLD* field);
// The same value in the host's form (the host field's size in bytes) into *value, a buffer of
// the caller's, for callers that only compare it (the record buffer is not touched). Every
// call has its own buffer, so a value held across other conversions stays valid. A field
// without a column gives an empty value.
[[nodiscard]] int32_t FieldToHostValue(const Drv_FCB* file, const Drv_FLD* field,
                                       std::string* value);
// The host field's value into its column of the record image. Its signature is the
// HostFieldStore of the key values.
[[nodiscard]] int32_t HostToField(Drv_FCB* file, Drv_FLD* field);
