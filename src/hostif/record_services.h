// Record services: clearing a record buffer by its layout.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

extern "C" {
// Clears every field of the record by the layout, every element of a dimensioned field and
// of a dimensioned group (groups are walked through their members, which describe the group's
// first element): fill 0 gives each field its empty value (blanks for character data, type
// 0x12; zero bytes for the other types), fill -1 the lowest values (bytes 0x00; a double, type
// 0x09, -1.7976931348623101e+308, bits 0xFFEFFFFFFFFFFFE3), fill 1 the highest (bytes 0xFF; a
// double +1.7976931348623101e+308, bits 0x7FEFFFFFFFFFFFE3). Fields that would reach past the
// record size of entry 0 are left alone. A null buffer or layout changes nothing.
void Kex$CLEAR(uint8_t* buffer, const HostRecordLayout* layout, int32_t fill);
}
