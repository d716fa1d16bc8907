#include "frame/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "driver/header_date.h"
#include "frame/file_block.h"
#include "frame/remote.h"
#include "hostif/state_services.h"
#include "hostif/error_services.h"
#include "hostif/remote_hooks.h"
#include "hostif/trace_file.h"

namespace {

// ---- Process-wide objects ------------------------------------------------------------------
// Built when the library is loaded, destroyed at unload in the order registry, CallLock,
// ExclusiveGate, SlotLock.

RemoteRegistry* gRegistry = nullptr;
CriticalSection* gCallLock = nullptr;
ReadWriteLock* gGate = nullptr;
CriticalSection* gSlotLock = nullptr;

__attribute__((constructor)) void BuildFrameObjects() {
  gRegistry = new RemoteRegistry();
  SetRegistry(gRegistry);
  gCallLock = new CriticalSection();
  gGate = new ReadWriteLock();
  gSlotLock = new CriticalSection();
  InstallOperationHandlers();
}

__attribute__((destructor)) void DestroyFrameObjects() {
  SetRegistry(nullptr);
  delete gRegistry;
  gRegistry = nullptr;
  delete gCallLock;
  gCallLock = nullptr;
  delete gGate;
  gGate = nullptr;
  delete gSlotLock;
  gSlotLock = nullptr;
}

const HostThreadVariable kCurrentOpVariable = {sizeof(int32_t)};

int32_t* CurrentOpSlot() {
  return static_cast<int32_t*>(THR$GetInstance(&kCurrentOpVariable, &Clip$DrvReg));
}

ResyncRoutine gResync = nullptr;
OperationHandler gImportFile = nullptr;

// ---- Operation classes -----------------------------------------------------------------------

bool IsDriverOperation(int32_t op) {
  // The codes of the operation table; everything else answers 80.
  if (op < 0 || op >= kOperationCodeLimit) return false;
  switch (op) {
    case 0x00: case 0x08: case 0x16: case 0x22: case 0x28: case 0x33: case 0x35: case 0x37:
    case 0x3b: case 0x44: case 0x45: case 0x46: case 0x4b: case 0x4c: case 0x4d: case 0x4e:
    case 0x4f: case 0x50: case 0x51: case 0x53: case 0x54: case 0x57: case 0x58: case 0x59:
    case 0x5a: case 0x5e: case 0x60: case 0x61: case 0x64: case 0x65: case 0x67: case 0x69:
    case 0x6a: case 0x6d: case 0x6e: case 0x6f:
      return false;
    default:
      return true;
  }
}

bool RefreshesTexts(int32_t op) {
  switch (op) {
    case kOpBuildF: case kOpCopy: case kOpCreate: case kOpEmpty: case kOpName: case kOpOpen:
    case kOpPack: case kOpRemove: case kOpRename: case kOpShare: case kOpBytes: case kOpSend:
    case kOpPropGet:
      return true;
    default:
      return false;
  }
}

bool RemoteRefused(int32_t op) {
  switch (op) {
    case kOpAdd: case kOpBuildF: case kOpCopy: case kOpDelete: case kOpFlush: case kOpHoldF:
    case kOpPack: case kOpPut: case kOpRecordsF: case kOpRelease: case kOpRemove: case kOpStream:
      return true;
    default:
      return false;
  }
}

bool RemoteForwarded(int32_t op) {
  switch (op) {
    case kOpOpen: case kOpShare: case kOpCreate: case kOpNext: case kOpPrevious: case kOpSetF:
    case kOpSetK: case kOpSetKk: case kOpResetF: case kOpResetK: case kOpPositionF:
    case kOpPositionK:
      return true;
    default:
      return false;
  }
}

// Key operations that work on the key's open index (BUILDk and BUILDks make it, the key
// properties need none).
bool UsesKeyIndex(int32_t op) {
  switch (op) {
    case kOpGetK: case kOpGetKl: case kOpPointerK: case kOpRecordsK: case kOpSetFk: case kOpSetK:
    case kOpSetKk: case kOpSetKl: case kOpSetKkl: case kOpDuplicateK: case kOpPositionK:
    case kOpResetK: case kOpRegetK:
      return true;
    default:
      return false;
  }
}

bool KeyIndexOpen(const Drv_KCB* key) { return (key->state & kKeyStateOpen) && key->index >= 0; }

bool RefusedWhileBuildBlocked(int32_t op) {
  return op == kOpBuildF || op == kOpBuildK || op == kOpBuildKs || op == kOpPack;
}

// ---- Locks ------------------------------------------------------------------------------------

// Takes the gate and CallLock for one call; Release gives them back by the call's outcome.
class CallLocks {
 public:
  explicit CallLocks(int32_t op) : op_(op) {
    writing_ = op == kOpBeginExclusive && !gGate->WriteHeldByCaller();
    if (writing_)
      gGate->lockWrite();
    else
      gGate->lockRead();
    gCallLock->Enter();
  }
  void Release(int32_t result) {
    gCallLock->Leave();
    if (writing_) {
      if (result != 0) gGate->unlockWrite();  // a failed BEGINEXCLUSIVE keeps nothing
      return;
    }
    gGate->unlockRead();
    if (op_ == kOpEndExclusive) gGate->unlockWrite();  // nothing happens unless this thread holds it
  }

 private:
  int32_t op_;
  bool writing_;
};

// SlotLock for one access to a HostFile's slot, skipped for attribute bit 0x10.
class SlotGuard {
 public:
  explicit SlotGuard(const HostFile* file)
      : locked_(!(file->attributes & kFileAttrNoSlotLock)) {
    if (locked_) gSlotLock->Enter();
  }
  ~SlotGuard() {
    if (locked_) gSlotLock->Leave();
  }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

 private:
  bool locked_;
};

Drv_FCB* ReadSlot(HostFile* file) {
  SlotGuard guard(file);
  return file->slot;
}

bool Logging(const Drv_FCB* fcb) { return fcb && fcb->trace && fcb->trace->Logging(); }

// ---- Steps of a call --------------------------------------------------------------------------

int32_t PopTexts(OperationCall& call) {
  if (TakesFirstText(call.operation)) {
    Kex$PopTemp(&call.texts[0]);
    call.textCount = 1;
  }
  if (TakesSecondText(call.operation)) {
    Kex$PopTemp(&call.texts[1]);
    call.textCount = 2;
  }
  for (int i = 0; i < call.textCount; ++i) {
    const KexString& t = call.texts[i];
    if (t.length < 0 || (!t.text && t.length != 0)) return kHostBadName;
  }
  return 0;
}

void FreeTexts(OperationCall& call) {
  for (int i = 0; i < call.textCount; ++i) Kex$freestr(&call.texts[i]);
}

// Refreshes name, extra text and driver string of a closed file from the HostFile, each only
// when no property set it and the HostFile gives it a non-zero length.
int32_t RefreshTexts(Drv_FCB* fcb, const HostFile* file) {
  int32_t r = 0;
  if (!(fcb->propertySet & kPropSetFileName) && file->nameLength != 0) {
    char* text = fcb->fileName;  // through a local: the block is byte-packed in the i386 build
    r = ReplaceText(&text, file->name, file->nameLength);
    fcb->fileName = text;
    if (r != 0) return r;
  }
  if (!(fcb->propertySet & kPropSetExtraText) && file->extraTextLength != 0) {
    char* text = fcb->extraText;
    r = ReplaceText(&text, file->extraText, file->extraTextLength);
    fcb->extraText = text;
    if (r != 0) return r;
  }
  if (!(fcb->propertySet & kPropSetDriverString) && file->driverStringLength != 0) {
    char* text = fcb->driverString;
    r = ReplaceText(&text, file->driverString, file->driverStringLength);
    fcb->driverString = text;
    if (r != 0) return r;
  }
  return 0;
}

int32_t KeyOrdinal(const OperationCall& call) { return call.kcb ? call.kcb->ordinal : 0; }

int32_t CallRemote(OperationCall& call) {
  if (!CallRemoteFile) return kHostNotSupported;
  void* h = call.remoteHandle;
  int32_t op = call.operation;
  switch (op) {
    case kOpDestroy: case kOpOpen: case kOpShare:
      return CallRemoteFile(h, op, static_cast<intptr_t>(call.Word(0)));
    case kOpSetK: case kOpSetKk:
      return CallRemoteFile(h, op, static_cast<intptr_t>(KeyOrdinal(call)));
    case kOpResetF: case kOpResetK: {
      HostText position = call.Text(0);
      intptr_t ordinal = op == kOpResetK ? KeyOrdinal(call) : 0;
      return CallRemoteFile(h, op, ordinal, position.text, position.length);
    }
    case kOpPositionF: case kOpPositionK: {
      intptr_t ordinal = op == kOpPositionK ? KeyOrdinal(call) : 0;
      return CallRemoteFile(h, op, ordinal, &call.answerText, &call.answerLength);
    }
    default:
      return CallRemoteFile(h, op);
  }
}

bool TextIs(const HostText& text, const char* word) {
  size_t n = std::strlen(word);
  return text.length >= 0 && static_cast<size_t>(text.length) == n &&
         strncasecmp(text.text, word, n) == 0;
}

int32_t RunSend(OperationCall& call) {
  HostText command = call.Text(0);
  if (TextIs(command, "REGISTER")) {
    thread_local char answer[32];
    intptr_t address = reinterpret_cast<intptr_t>(&Clip$DrvReg);
    std::snprintf(answer, sizeof answer, "%lld", static_cast<long long>(address));
    call.answer = address;
    call.answerText = answer;
    call.answerLength = static_cast<int32_t>(std::strlen(answer));
    if (call.fcb && !(call.fcb->status & kStatusOpen)) call.fcb->destroyPending = 1;
    return 0;
  }
  if (TextIs(command, "IMPORTFILE")) {
    if (call.fcb && (call.fcb->status & kStatusOpen)) return kHostNotOpen;
    return gImportFile ? gImportFile(call) : kHostNotSupported;
  }
  if (call.remote) {
    if (!CallRemoteFile) return kHostNotSupported;
    // The zero travels as a word (intptr_t), as the hook reads it: an int would leave the
    // upper half of a 64-bit variadic slot undefined.
    return CallRemoteFile(call.remoteHandle, kOpSend, command.text, intptr_t{0}, &call.answerText,
                          &call.answerLength);
  }
  return GetOperationHandler(kOpSend)(call);
}

int32_t RunPropSet(OperationCall& call) {
  HostText value = call.Text(0);
  HostText numberText = call.Text(1);
  int32_t number = std::atoi(std::string(numberText.text, numberText.length).c_str());
  if (number == kRemoteLinkProperty)
    return SetRemoteLink(call.file, call.fcb, value.text, value.length);
  if (call.file->linkBits & kFileLinkRemote) {
    if (!CallRemoteFile) return kHostNotSupported;
    Kex$PushString(value.text, value.length);
    Kex$PushString(numberText.text, numberText.length);
    uint32_t status = call.fcb ? call.fcb->status : 0;
    int32_t r = CallRemoteFile(call.remoteHandle, kOpPropSet, number,
                               static_cast<intptr_t>(call.Word(0)), &status);
    if (call.fcb) call.fcb->status = status;
    return r;
  }
  return GetOperationHandler(kOpPropSet)(call);
}

void Reactivate(HostFile* file) { Kex$activate_drv(file, 0, 0, 0, 1, 1, 0); }

// Step 14: the frame-level operations, and the handler of every other one.
int32_t RunOperation(OperationCall& call) {
  int32_t op = call.operation;
  HostFile* file = call.file;
  UseHostHeaderDate();  // the date of every header this operation writes
  switch (op) {
    case kOpBeginExclusive: case kOpEndExclusive:
    case kOpNoOp5C: case kOpNoOp5D: case kOpNoOp6C:
      return 0;
    case kOpEntryPoint:
      call.answer = reinterpret_cast<intptr_t>(&CLIPPER);
      return 0;
    case kOpText4F: case kOpText60:
      call.answerText = "";
      call.answerLength = 0;
      return kHostNotSupported;
    case kOpKeyInUse: {
      call.answer = 0;
      Drv_FCB* fcb = call.fcb;
      if (fcb && fcb->currentKey && fcb->keys && fcb->currentKey >= fcb->keys &&
          fcb->currentKey < fcb->keys + fcb->keyCount)
        call.answer = 1 + (fcb->currentKey - fcb->keys);
      return 0;
    }
    case kOpProbe:
      // Only the light block this call built is discarded; a block in use stays.
      if (call.created) {
        SlotGuard guard(file);
        DestroyFileBlock(file);
        call.fcb = nullptr;
      }
      return kHostNotSupported;
    case kOpDestroy: {
      int32_t r = 0;
      if (call.remote)
        r = CallRemote(call);
      else if (call.fcb)
        r = GetOperationHandler(kOpClose)(call);
      if (r == 0 && file->reactivate && call.fcb) Reactivate(file);
      if (!call.fcb) Kex$deactivate_drv(file);
      if (call.remote) {
        RemoveRemoteLink(file);
        file->linkBits &= static_cast<uint8_t>(~kFileLinkRemote);
      }
      return r;
    }
    case kOpClose: {
      int32_t r = 0;
      if (call.remote) {
        r = CallRemoteFile ? CallRemoteFile(call.remoteHandle, kOpClose) : kHostNotSupported;
      } else if (call.fcb) {
        r = GetOperationHandler(kOpClose)(call);
      }
      if (r == 0 && file->reactivate) Reactivate(file);
      return r;
    }
    case kOpSend:
      return RunSend(call);
    case kOpPropSet:
      return RunPropSet(call);
    default:
      break;
  }
  if (!IsDriverOperation(op)) return kHostNotSupported;
  if (call.remote) {
    if (RemoteRefused(op)) return kHostNotSupported;
    if (RemoteForwarded(op)) return CallRemote(call);
  }
  if (call.fcb && RefusedWhileBuildBlocked(op) && (call.fcb->status & kStatusRefuseBuild)) {
    call.fcb->status &= ~kStatusRefuseBuild;
    return kHostNotSupported;
  }
  int32_t r = GetOperationHandler(op)(call);
  if (op == kOpRestoreState) call.fcb = ReadSlot(file);
  return r;
}

// A call without a HostFile: only the operations that need no file run.
int32_t RunWithoutFile(OperationCall& call) {
  switch (call.operation) {
    case kOpEntryPoint: case kOpBeginExclusive: case kOpEndExclusive: case kOpNoOp5C:
    case kOpNoOp5D: case kOpNoOp6C:
      return RunOperation(call);
    default:
      return kHostFileNotFound;
  }
}

// The decimal text of `number` into `out` (room for kDecimalTextSize bytes), with its NUL;
// answers the number of digits (and sign).
constexpr size_t kDecimalTextSize = 12;  // "-2147483648" and the NUL
int DecimalText(int32_t number, char* out) {
  char digits[kDecimalTextSize];
  int n = 0;
  uint32_t magnitude = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = 0;
  if (number < 0) out[length++] = '-';
  while (n > 0) out[length++] = digits[--n];
  out[length] = '\0';
  return length;
}

// The decimal text of the current record, kept as the position after NEXT or PREVIOUS. The
// buffer is allocated once with room for any record number and reused by every later step.
void SaveSequencePosition(Drv_FCB* fcb) {
  char* text = fcb->savedPosition;
  if (!text) {
    text = static_cast<char*>(std::malloc(kDecimalTextSize));
    if (!text) return;
    fcb->savedPosition = text;
  }
  fcb->savedPositionLength = DecimalText(static_cast<int32_t>(fcb->currentRecord), text);
}

// Epilogue step 5: the outcome as the block keeps it, by the per-call flags the check set.
void RecordOutcome(OperationCall& call, int32_t result) {
  Drv_FCB* fcb = call.fcb;
  const int32_t op = call.operation;
  fcb->lastError = result == kHostAlreadyReported ? 0 : result;
  const uint32_t flags = fcb->callFlags;
  if (result == 0 && (flags & kCallClearError)) Kex$clearerror();
  // A 47 or a failed CREATE discards the block at the next call only when the file is not open
  // now: a 47 of an open file (a key that fails on one record) must not close it.
  const bool open = (fcb->status & kStatusOpen) != 0;
  if (!open && (result == kHostBadStructure || (op == kOpCreate && result != 0)))
    fcb->destroyPending = 1;
  if (flags & kCallRecordOp) {
    fcb->lastOp = op;
    fcb->lastResult = result;
    if (op == kOpNext || op == kOpPrevious) SaveSequencePosition(fcb);
  }
  if (flags & kCallRecordFetch)
    fcb->lastFetchOp = op;
  else if (flags & kCallClearFetch)
    fcb->lastFetchOp = 0;
  if (flags & kCallDropResync) {
    std::free(fcb->resyncPosition);
    fcb->resyncPosition = nullptr;
    fcb->resyncLength = 0;
  }
  if (op == kOpDestroy) {
    SlotGuard guard(call.file);
    DestroyFileBlock(call.file);  // also deactivates the file with the host
    call.fcb = nullptr;
  }
}

// Every call that took its locks ends here, whatever happened before.
void Epilogue(OperationCall& call, int32_t result) {
  const int32_t op = call.operation;
  HostFile* file = call.file;
  Drv_FCB* fcb = call.fcb;
  if (Logging(fcb) && !(file->linkBits & kFileLinkNoTrace)) {
    int64_t timing = call.timing ? call.timing : fcb->trace->StartTiming();
    fcb->trace->WriteOp(fcb, call.kcb, op, result, timing);
  }
  FreeTexts(call);
  if (fcb) drv_update_state(fcb, call.kcb, op, result, call.created ? 1 : 0);
  if (AnswersText(op)) {
    if (fcb) {
      Kex$PushString(call.answerText ? call.answerText : "", call.answerText ? call.answerLength : 0);
      Kex$StackHeap();
    } else {
      Kex$PushNull();
    }
  }
  if (fcb) RecordOutcome(call, result);
  if (result != 0) {
    if (result != kHostAlreadyReported) {
      Kex$seterror(result);
      Kex$SetErrorFile(file);
    }
    if (op == kOpBof || op == kOpEof) call.answer = 1;
  }
}

// Step 4: a block marked destroy-pending is discarded through a nested DESTROY before any other
// operation; the call then goes on as if the file had no block. (The nested call's outcome,
// left for Kex$ERRORCODE, would only be a provisional result: every later step answers its own.)
void DiscardPendingBlock(OperationCall& call) {
  if (!call.fcb || call.fcb->destroyPending != 1 || call.operation == kOpDestroy) return;
  const uintptr_t zero = 0;
  CLIPPER(kOpDestroy, call.file, &zero);
  call.fcb = ReadSlot(call.file);
}

// Step 7, under SlotLock: the full block (light for PROBE) for a file without one, except for
// CLOSE and DESTROY, which create none; a rebuild when the host asked for one. A block that
// fails to build is discarded at once.
int32_t AttachBlock(OperationCall& call) {
  HostFile* file = call.file;
  const int32_t op = call.operation;
  SlotGuard guard(file);
  int32_t r = 0;
  if (!call.fcb && op != kOpDestroy && op != kOpClose) {
    r = CreateFileBlock(file, &Clip$DrvReg, op == kOpProbe);
    if (r == 0) {
      call.fcb = file->slot;
      call.created = true;
    }
  } else if (call.fcb && call.fcb->rebuild) {
    r = RebuildFileBlock(file, &Clip$DrvReg);
  }
  if (r != 0) {
    DestroyFileBlock(file);
    call.fcb = nullptr;
  }
  return r;
}

// Step 9: the key argument and its block, which must belong to this file.
int32_t TakeKey(OperationCall& call) {
  if (!TakesKey(call.operation) || !IsDriverOperation(call.operation)) return 0;
  call.hostKey = reinterpret_cast<HostKey*>(call.Word(0));
  call.kcb = call.hostKey ? call.hostKey->slot : nullptr;
  if (!call.kcb || (call.fcb && call.kcb->owner != call.fcb)) {
    call.kcb = nullptr;
    return kHostBadKey;
  }
  return 0;
}

// Steps 3 to 14 of a call; answers the result for the epilogue.
int32_t Dispatch(OperationCall& call) {
  const int32_t op = call.operation;
  HostFile* file = call.file;
  if (file) {
    call.fcb = ReadSlot(file);
    DiscardPendingBlock(call);
  }
  int32_t r = PopTexts(call);
  if (!file) return RunWithoutFile(call);
  if (r != 0) return r;

  if (file->linkBits & kFileLinkRemote) {
    r = FindRemoteHandle(file, &call.remoteHandle);
    if (r != 0) return r;
    call.remote = true;
  }
  r = AttachBlock(call);
  if (r != 0) return r;
  // The flags word belongs to this call: a call that ends before the check must not act on the
  // flags an earlier call left.
  if (call.fcb) call.fcb->callFlags = 0;
  if (Logging(call.fcb)) call.timing = call.fcb->trace->StartTiming();

  r = TakeKey(call);
  if (r != 0) return r;
  if (!call.fcb) return RunOperation(call);

  if ((op == kOpNext || op == kOpPrevious || op == kOpSkip) && call.fcb->resyncPosition &&
      gResync) {
    r = gResync(call);
    if (r != 0) return r;
  }
  r = drv_check_state(call.fcb, call.kcb, op, call.Text(0));
  if (r != 0) return r;
  // A key whose index is not open (a dynamic index not built yet, a file the host lets through
  // unopened) has no engine handle to work on.
  if (!call.remote && call.kcb && UsesKeyIndex(op) && !KeyIndexOpen(call.kcb)) return kHostBadKey;
  if (RefreshesTexts(op) && !(call.fcb->status & kStatusOpen)) {
    r = RefreshTexts(call.fcb, file);
    if (r != 0) return r;
  }
  return RunOperation(call);
}

}  // namespace

HostText OperationCall::Text(int i) const {
  if (i < 0 || i >= textCount || !texts[i].text) return HostText{"", 0};
  return HostText{texts[i].text, texts[i].length};
}

bool TakesFirstText(int32_t op) {
  switch (op) {
    case 0x05: case 0x09: case 0x22: case 0x26: case 0x3c: case 0x3f: case 0x40: case 0x42:
    case 0x43: case 0x47: case 0x48: case 0x4e: case 0x4f: case 0x55: case 0x56: case 0x58:
    case 0x59: case 0x5a: case 0x61:
      return true;
    default:
      return false;
  }
}

bool TakesSecondText(int32_t op) { return op == 0x22 || op == 0x47 || op == 0x4e || op == 0x55; }

bool TakesKey(int32_t op) {
  switch (op) {
    case 0x05: case 0x06: case 0x0f: case 0x11: case 0x1c: case 0x21: case 0x22: case 0x2a:
    case 0x2c: case 0x2d: case 0x2e: case 0x2f: case 0x39: case 0x3e: case 0x40: case 0x43:
    case 0x55: case 0x56: case 0x59:
      return true;
    default:
      return false;
  }
}

bool AnswersText(int32_t op) {
  switch (op) {
    case kOpName: case kOpSend: case kOpPositionF: case kOpPositionK: case kOpPropGet:
    case kOpKeyPropGet: case kOpText4F: case kOpText60:
      return true;
    default:
      return false;
  }
}

ResyncRoutine SetResyncRoutine(ResyncRoutine routine) {
  ResyncRoutine previous = gResync;
  gResync = routine;
  return previous;
}

OperationHandler SetImportFileHandler(OperationHandler handler) {
  OperationHandler previous = gImportFile;
  gImportFile = handler;
  return previous;
}

ReadWriteLock& ExclusiveGate() { return *gGate; }
CriticalSection& CallLock() { return *gCallLock; }
CriticalSection& SlotLock() { return *gSlotLock; }

int32_t CurrentOp() {
  int32_t* slot = CurrentOpSlot();
  return slot ? *slot : 0;
}

extern "C" intptr_t CLIPPER(int32_t operation, HostFile* file,
                                      const uintptr_t* arguments) {
  if (operation == kOpQuiet) return 0;
  CallLocks locks(operation);
  int32_t* current = CurrentOpSlot();
  int32_t outerOp = current ? *current : 0;
  if (current) *current = operation;
  // A nested call (a host file statement issued by a handler) sets the per-call flags of the
  // block for itself; the outer call's flags are put back afterwards, so that its epilogue acts
  // on its own flags. Holds only while the block stays the same.
  thread_local int depth = 0;
  Drv_FCB* outerBlock = depth > 0 && file ? ReadSlot(file) : nullptr;
  uint32_t outerFlags = outerBlock ? outerBlock->callFlags : 0;
  ++depth;

  OperationCall call;
  call.operation = operation;
  call.file = file;
  call.arguments = arguments;
  // No exception leaves the entry: a failing allocation is 8, anything else a file-system error.
  int32_t result = 0;
  try {
    result = Dispatch(call);
  } catch (const std::bad_alloc&) {
    result = kHostNoMemory;
  } catch (...) {
    result = kHostFileSystem;
  }
  try {
    Epilogue(call, result);
  } catch (...) {
    // A host service that failed to allocate in the epilogue: the locks are still released.
  }
  intptr_t answer = call.answer;

  --depth;
  if (outerBlock && ReadSlot(file) == outerBlock) outerBlock->callFlags = outerFlags;
  if (current) *current = outerOp;
  locks.Release(result);
  return answer;
}
