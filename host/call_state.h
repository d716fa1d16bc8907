// Per-call state services: the check before every operation, the update after it, and the
// activation of a file with the host.
//
// Policy of the stand-in (a careful host):
//  * drv_check_state refuses an operation that needs an open file while the file is not open
//    (37), and OPEN, SHARE or CREATE of an open file (52). Needing no open file: OPEN, SHARE, CREATE,
//    CLOSE, DESTROY, PROBE, NAME, SEND, the four property operations, BEGINEXCLUSIVE,
//    ENDEXCLUSIVE, ENTRYPOINT, the no-op codes and 0x4A, REMOVE, COPY, RENAME, BUILDf, BUILDk and
//    PACK (which open a closed file themselves), the saved-state operations (a restore may
//    reopen), and codes the driver does not know (it answers 80 for them itself).
//  * it sets the per-call flags word (Drv_FCB 0x41): 0x01 for every statement; 0x04 for the
//    statements that start, step or interrupt a sequence (every SET and RESET, NEXT, PREVIOUS,
//    SKIP, every GET and REGET, ADD, APPEND, PUT, PUTfl, DELETE, OPEN, SHARE); 0x10 for NEXT,
//    PREVIOUS, SKIP, GET and REGET; 0x02 for SET, RESET, OPEN, SHARE and CLOSE; 0x20 for SET and
//    RESET.
//  * drv_update_state keeps the file status word (Drv_FCB 0x45): 0x0001 open (successful OPEN
//    or SHARE; cleared by CLOSE and DESTROY); 0x0002 a record is current (a successful fetch,
//    ADD or PUT sets it; SET, RESET, OPEN, CLOSE and a failed fetch clear it); 0x0008 streaming
//    (STREAM sets, FLUSH clears); 0x0010 locked (a successful LOCKf or LOCKfi sets, UNLOCK
//    clears); 0x0200 a WATCH waits for the next read, which turns it into 0x0400 (the current
//    record was read under WATCH; a later read without WATCH clears 0x0400); 0x0800 a HOLD waits
//    for the next read, which turns it into 0x1000 (a record is held; RELEASE clears both). The
//    driver sets 0x0040 and 0x0080 itself; CLOSE and DESTROY clear every bit the service keeps.
//
// Tests can make the check refuse: for one operation code or for every code.
#pragma once

#include <cstdint>
#include <vector>

#include "hostif/blocks.h"
#include "hostif/state_services.h"

// The check's policy alone (used by drv_check_state): 0 or the refusal, and the flags word.
int32_t HostCheckPolicy(uint32_t status, int32_t operation, uint32_t* callFlags);
bool HostOperationNeedsOpenFile(int32_t operation);

// Seams. operation -1 refuses every code. code 0 removes the refusal.
constexpr int32_t kHostAnyOperation = -1;
void HostSetCheckRefusal(int32_t operation, int32_t code);
void HostClearCheckRefusals();

struct HostStateCall {
  enum Kind { kCheck, kUpdate } kind;
  Drv_FCB* file;
  Drv_KCB* key;
  int32_t operation;
  int32_t result;   // the check's answer, or the result given to the update
  int32_t created;  // update only
};
std::vector<HostStateCall> HostStateCalls();
void HostClearStateCalls();

struct HostActivation {
  bool active = false;
  int32_t mode = 0;  // of the last activation
  int activations = 0;
  int deactivations = 0;
};
HostActivation HostActivationOf(const HostFile* file);
void HostForgetActivations();
