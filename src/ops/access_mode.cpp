/*
 * Turns access-mode bits into table open flags and into a file's write-access and deny-write
 * status.
 */
#include "ops/access_mode.h"

#include "table/dbf_table.h"

int32_t TableOpenFlags(int32_t accessMode, int32_t buffers) {
  uint32_t flags = 0;
  if ((accessMode & kAccessBits) == 0) flags |= kDbfOpenReadOnly;
  // Deny-all wins over deny-none when both are set; deny-write alone also opens unshared.
  if (!(accessMode & kShareDenyAll) && (accessMode & kShareDenyNone))
    flags |= kDbfOpenDirectCommit | kDbfOpenShared | kDbfOpenAutoLock;
  if (buffers == 0 && !(accessMode & kAccessModeHighBits)) flags |= kDbfOpenDirect;
  return static_cast<int32_t>(flags);
}

void RecordOpenedMode(Drv_FCB* file, int32_t accessMode) {
  file->accessMode = accessMode;
  // Clearing both bits first keeps an earlier mode's rights from surviving a reopen.
  uint32_t status = file->status & ~(kStatusDenyWrite | kStatusWriteAccess);
  if (accessMode & (kShareDenyAll | kShareDenyWrite)) status |= kStatusDenyWrite;
  if (accessMode & kAccessBits) status |= kStatusWriteAccess;
  file->status = status;
}

// Passed on as 0, the mode would get no sharing flags from TableOpenFlags.
int32_t ActivationMode(int32_t accessMode) { return accessMode == 0 ? kShareDenyNone : accessMode; }
