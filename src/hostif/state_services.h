// Per-call state services: the check before every operation, the update after it, and the
// activation of a file with the host.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

extern "C" {
int32_t drv_check_state(Drv_FCB* file, Drv_KCB* key, int32_t operation, HostText text);
void drv_update_state(Drv_FCB* file, Drv_KCB* key, int32_t operation, int32_t result,
                      int32_t created);
int32_t Kex$activate_drv(HostFile* file, int32_t mode, int32_t a, int32_t b, int32_t c, int32_t d,
                         int32_t e);
void Kex$deactivate_drv(HostFile* file);
}
