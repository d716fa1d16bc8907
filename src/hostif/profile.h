// The host's profile service: integers from the driver's section of the settings.
#pragma once

#include <cstdint>

extern "C" {
// The integer of a key, read as the original platform reads profile integers: an optional sign
// and decimal digits (or 0x and hex digits), anything after them ignored; a key whose value
// has no digits gives 0; a missing key (section, file) gives the default.
int32_t DrvGetProfileInt(const char* section, const char* key, int32_t defaultValue);
}
