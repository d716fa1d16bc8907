// Declaration-error reports: the driver reports a problem of one field, key or memo
// declaration; a non-zero answer of the host ends the building of the control blocks.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

extern "C" {
// message and attribute may be null. A non-zero answer ends the building with that value.
int32_t DFSetFielderror(Drv_FLD* field, int32_t code, const char* message, const char* attribute);
int32_t DFSetKeyerror(Drv_KCB* key, int32_t code, const char* message, const char* attribute);
int32_t DFSetMemoerror(Drv_MCB* memo, int32_t code, const char* message, const char* attribute);
}
