// The hold steps around every read of a record by the host (NEXT, PREVIOUS and each read by
// number or key): before the read a pending HOLD takes its lock; after it, the record read is held
// or the pending hold is given up. No hold is ever pending until HOLD exists, so both steps
// answer 0 and change nothing; the reads call them at the points where holding happens.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// 0, or the code that stops the read.
[[nodiscard]] int32_t HoldBeforeRead(Drv_FCB* file);
// `readSucceeded`: whether the read delivered its record. 0 or the hold's failure.
[[nodiscard]] int32_t HoldAfterRead(Drv_FCB* file, bool readSucceeded);
