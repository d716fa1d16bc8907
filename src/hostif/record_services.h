// Record services: clearing a record buffer by its layout.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

extern "C" {
// Clears every field of the record by the layout (groups are walked through their members):
// fill 0 gives each field its empty value (blanks for character data, type 0x12; zero bytes for
// the other types), fill -1 bytes 0x00, fill 1 bytes 0xFF. Fields that would reach past the
// record size of entry 0 are left alone. A null buffer or layout changes nothing.
void Kex$CLEAR(uint8_t* buffer, const HostRecordLayout* layout, int32_t fill);
}
