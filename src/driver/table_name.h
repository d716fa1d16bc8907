// The table-name check before OPEN and CREATE: the file's name is completed with drv_ChkName and
// the default extension ".DBF" and replaces the name in the block (Drv_FCB 0x00).
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// 0, the drv_ChkName code (45 for an unusable name) or 8.
[[nodiscard]] int32_t CheckTableName(Drv_FCB* file);
