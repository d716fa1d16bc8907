/*
 * Decides whether a driver operation may start, and afterwards carries its result into the file's
 * status bits. The check reads the status, stores per-call flags in the file block and returns a
 * code, which a registered refusal can replace; the update then applies the outcome to the same
 * status word, so the next check sees it. Both calls are recorded in a log that can be copied out,
 * and activations are counted per file. One mutex guards the log, refusals and activation records,
 * but the status and flags in the file block are accessed outside it.
 */
#include "host/call_state.h"

#include <map>
#include <mutex>

namespace {

// Not recursive: Log takes no lock itself, so its callers must already hold this one.
std::mutex gMutex;
std::map<int32_t, int32_t> gRefusals;  // operation (or kHostAnyOperation) -> code
std::vector<HostStateCall> gCalls;
// Keyed by address, and an entry outlasts its file block: a new block at the same address
// continues the old counts until HostForgetActivations runs.
std::map<const HostFile*, HostActivation> gActivations;

// Keeps the most recent calls only, so that a long-running process does not grow without bound.
void Log(const HostStateCall& call) {
  constexpr size_t kKeep = 4096;
  // Trimming happens in batches, so that the cost of shifting the vector is not paid on every
  // call: at 8192 entries the oldest 4096 go, and the push leaves 4097.
  if (gCalls.size() >= 2 * kKeep) gCalls.erase(gCalls.begin(), gCalls.begin() + kKeep);
  gCalls.push_back(call);
}

bool IsSet(int32_t op) {
  switch (op) {
    case kOpSetF: case kOpSetFk: case kOpSetFl: case kOpSetK: case kOpSetKk: case kOpSetKl:
    case kOpSetKkl:
      return true;
    default:
      return false;
  }
}
bool IsReset(int32_t op) { return op == kOpResetF || op == kOpResetK; }
bool IsFetch(int32_t op) {
  switch (op) {
    case kOpNext: case kOpPrevious: case kOpSkip: case kOpGetK: case kOpGetFl: case kOpGetKl:
    case kOpRegetF: case kOpRegetK:
      return true;
    default:
      return false;
  }
}
bool IsKnown(int32_t op) {
  // Every code of the driver's operation table (the registration list and the frame's codes).
  switch (op) {
    case kOpAdd: case kOpBof: case kOpBuildF: case kOpAppend: case kOpBuildKs: case kOpBuildK:
    case kOpClose: case kOpCopy: case kOpCreate: case kOpDelete: case kOpDuplicateF:
    case kOpEmpty: case kOpEof: case kOpGetK: case kOpGetFl: case kOpGetKl: case kOpHoldF:
    case kOpHoldFi: case kOpLockF: case kOpLockFi: case kOpName: case kOpNext: case kOpOpen:
    case kOpPack: case kOpPointerF: case kOpPointerK: case kOpFlush: case kOpPut:
    case kOpPrevious: case kOpRecordsF: case kOpRecordsK: case kOpBeginExclusive:
    case kOpRelease: case kOpRemove: case kOpRename: case kOpEndExclusive: case kOpSetF:
    case kOpSetFk: case kOpSetFl: case kOpSetK: case kOpSetKk: case kOpSetKl: case kOpSetKkl:
    case kOpShare: case kOpSkip: case kOpUnlock: case kOpBytes: case kOpPutFl: case kOpStream:
    case kOpDuplicateK: case kOpWatch: case kOpSend: case kOpPositionF: case kOpPositionK:
    case kOpResetF: case kOpResetK: case kOpNoMemo: case kOpRegetF: case kOpRegetK:
    case kOpPropSet: case kOpPropGet: case kOpKeyInUse: case kOpQuiet: case kOpClearRec:
    case kOpKeyPropSet: case kOpKeyPropGet: case kOpEntryPoint: case kOpNoOp5C: case kOpNoOp5D:
    case kOpRecordsGt: case kOpGetState: case kOpRestoreState: case kOpFreeState:
    case kOpDestroy: case kOpProbe: case kOpNoOp6C:
      return true;
    default:
      return false;
  }
}

void UpdateStatus(uint32_t& s, int32_t op, int32_t result);

}  // namespace

// An unknown code answers false, so the policy check lets it through even on a closed file. A
// known code needs an open file unless it is listed here, so a code added to IsKnown alone is
// refused while the file is closed.
bool HostOperationNeedsOpenFile(int32_t op) {
  if (!IsKnown(op)) return false;
  switch (op) {
    case kOpOpen: case kOpShare: case kOpCreate: case kOpClose: case kOpDestroy: case kOpProbe:
    case kOpName: case kOpSend: case kOpPropSet: case kOpPropGet: case kOpKeyPropSet:
    case kOpKeyPropGet: case kOpBeginExclusive: case kOpEndExclusive: case kOpEntryPoint:
    case kOpNoOp5C: case kOpNoOp5D: case kOpNoOp6C: case kOpQuiet: case kOpRemove: case kOpCopy:
    case kOpRename: case kOpBuildF: case kOpBuildK: case kOpPack: case kOpGetState:
    case kOpRestoreState: case kOpFreeState:
      return false;
    default:
      return true;
  }
}

// The flags are stored before the open state is tested, so the caller gets them on a refusal too.
// For example, kOpNext on a closed file yields kCallClearError, kCallRecordOp and
// kCallRecordFetch, and returns kHostNotOpen.
int32_t HostCheckPolicy(uint32_t status, int32_t op, uint32_t* callFlags) {
  uint32_t flags = kCallClearError;
  bool set = IsSet(op), reset = IsReset(op), fetch = IsFetch(op);
  bool opens = op == kOpOpen || op == kOpShare;
  if (set || reset || fetch || opens || op == kOpAdd || op == kOpAppend || op == kOpPut ||
      op == kOpPutFl || op == kOpDelete)
    flags |= kCallRecordOp;
  if (fetch) flags |= kCallRecordFetch;
  if (set || reset || opens || op == kOpClose) flags |= kCallClearFetch;
  if (set || reset) flags |= kCallDropResync;
  *callFlags = flags;
  // Close is exempt from the open test, so closing a file that is not open answers 0, while
  // creating one that is open is refused just as a second open is.
  bool open = (status & kStatusOpen) != 0;
  if ((opens || op == kOpCreate) && open) return kHostAlreadyOpen;
  if (!open && HostOperationNeedsOpenFile(op)) return kHostNotOpen;
  return 0;
}

int32_t drv_check_state(Drv_FCB* file, Drv_KCB* key, int32_t op, HostText /*text*/) {
  int32_t answer = 0;
  // Without a file there is no status to judge, so the answer stays 0 unless a refusal applies.
  if (file) {
    uint32_t flags = 0;
    answer = HostCheckPolicy(file->status, op, &flags);
    file->callFlags = flags;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  // A refusal for the exact operation wins over the general one, and either replaces the policy's
  // answer, even an error. With 5 set for kHostAnyOperation and 7 for kOpPut, a put answers 7 and
  // everything else 5.
  auto refusal = gRefusals.find(op);
  if (refusal == gRefusals.end()) refusal = gRefusals.find(kHostAnyOperation);
  if (refusal != gRefusals.end()) answer = refusal->second;
  Log({HostStateCall::kCheck, file, key, op, answer, 0});
  return answer;
}

// The call is logged even when there is no file whose status could change.
void drv_update_state(Drv_FCB* file, Drv_KCB* key, int32_t op, int32_t result, int32_t created) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    Log({HostStateCall::kUpdate, file, key, op, result, created});
  }
  if (!file) return;
  uint32_t s = file->status;
  UpdateStatus(s, op, result);
  file->status = s;
}

namespace {
void UpdateStatus(uint32_t& s, int32_t op, int32_t result) {
  bool ok = result == 0;
  // The bits that a successful open or close resets; status bits outside this mask pass through
  // both untouched.
  constexpr uint32_t kKept = kStatusOpen | kStatusCurrent | kStatusStreaming | kStatusLocked |
                             kStatusWatchPending | kStatusWatched | kStatusHoldPending |
                             kStatusHeld;
  if (IsFetch(op)) {
    if (ok) {
      s |= kStatusCurrent;
      // A watch lasts for one fetched record: the first successful fetch turns pending into
      // watched, and the next one clears it unless another watch was requested in between. A
      // failed fetch leaves the request pending.
      if (s & kStatusWatchPending) s = (s & ~kStatusWatchPending) | kStatusWatched;
      else s &= ~kStatusWatched;
      // Unlike a watch, a hold survives later fetches, until a release, open or close clears it.
      if (s & kStatusHoldPending) s = (s & ~kStatusHoldPending) | kStatusHeld;
    } else {
      s &= ~kStatusCurrent;
    }
    return;
  }
  if (IsSet(op) || IsReset(op)) {
    // A set or reset leaves no current record whatever its result; a later successful fetch, add
    // or put makes one current again.
    s &= ~kStatusCurrent;
    return;
  }
  switch (op) {
    case kOpOpen: case kOpShare:
      if (ok) s = (s & ~kKept) | kStatusOpen;
      break;
    case kOpClose: case kOpDestroy:
      if (ok) s &= ~kKept;
      break;
    case kOpAdd: case kOpPut:
      if (ok) s |= kStatusCurrent;
      break;
    case kOpStream:
      if (ok) s |= kStatusStreaming;
      break;
    case kOpFlush:
      if (ok) s &= ~kStatusStreaming;
      break;
    case kOpLockF: case kOpLockFi:
      if (ok) s |= kStatusLocked;
      break;
    case kOpUnlock:
      if (ok) s &= ~kStatusLocked;
      break;
    case kOpWatch:
      if (ok) s |= kStatusWatchPending;
      break;
    case kOpHoldF: case kOpHoldFi:
      if (ok) s |= kStatusHoldPending;
      break;
    case kOpRelease:
      if (ok) s &= ~(kStatusHoldPending | kStatusHeld);
      break;
    default:
      break;
  }
}
}  // namespace

int32_t Kex$activate_drv(HostFile* file, int32_t mode, int32_t, int32_t, int32_t, int32_t,
                         int32_t) {
  std::lock_guard<std::mutex> lock(gMutex);
  HostActivation& a = gActivations[file];
  a.active = true;
  a.mode = mode;
  ++a.activations;
  return 0;
}

void Kex$deactivate_drv(HostFile* file) {
  std::lock_guard<std::mutex> lock(gMutex);
  // The mode and the activation count stay as they were; a file that was never activated gets a
  // record here.
  HostActivation& a = gActivations[file];
  a.active = false;
  ++a.deactivations;
}

void HostSetCheckRefusal(int32_t op, int32_t code) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Zero removes the entry rather than storing it, so an operation cannot be exempted from a
  // general refusal this way: it falls back to that one.
  if (code == 0)
    gRefusals.erase(op);
  else
    gRefusals[op] = code;
}

void HostClearCheckRefusals() {
  std::lock_guard<std::mutex> lock(gMutex);
  gRefusals.clear();
}

std::vector<HostStateCall> HostStateCalls() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCalls;
}

void HostClearStateCalls() {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.clear();
}

HostActivation HostActivationOf(const HostFile* file) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Looked up with find, because operator[] would add a record for a file that was merely asked
  // about.
  auto it = gActivations.find(file);
  return it == gActivations.end() ? HostActivation() : it->second;
}

void HostForgetActivations() {
  std::lock_guard<std::mutex> lock(gMutex);
  gActivations.clear();
}
