/*
 * Both steps ignore their arguments and answer 0, so ReadNext always proceeds.
 */
#include "ops/hold_steps.h"

int32_t HoldBeforeRead(Drv_FCB* file) {
  (void)file;
  return 0;
}

int32_t HoldAfterRead(Drv_FCB* file, bool readSucceeded) {
  (void)file;
  (void)readSucceeded;
  return 0;
}
