/*
 * Defines the four remote-file hook pointers and a fake module that can stand behind them.
 * HostInstallFakeRemote sets gFake and points the hooks at the Fake* functions, which log what
 * they are asked in the module and answer from its fields. FakeFindDriver hands out gFake itself
 * as the driver and FakeFindFile the address of gRemoteHandle, and the later hooks compare what
 * they receive against these two.
 */
#include "host/remote_hooks.h"

#include <cstdarg>

#include "host/string_stack.h"

FindRemoteDriverHook FindRemoteDriver = nullptr;
FindRemoteFileHook FindRemoteFile = nullptr;
CallRemoteFileHook CallRemoteFile = nullptr;
DestroyRemoteFileHook DestroyRemoteFile = nullptr;

namespace {

FakeRemoteModule* gFake = nullptr;
int gRemoteHandle = 0;  // its address is the handle of every fake remote file

void* FakeFindDriver() {
  std::string remote, driver;
  // The remote name comes off the stack first, so the caller has to push the driver name before
  // it. Both are popped before gFake is checked, which keeps the stack balanced either way.
  HostPopString(&remote);
  HostPopString(&driver);
  if (!gFake) return nullptr;
  gFake->lookups.push_back(driver + "|" + remote);
  return driver == gFake->driverName ? gFake : nullptr;
}

void* FakeFindFile(void* driver, HostFile* file, int32_t) {
  if (!gFake || driver != gFake || !file || gFake->refuseFiles) return nullptr;
  return &gRemoteHandle;
}

// The variable arguments carry no type information: each case must read the types and order the
// caller passed for that operation, or the values after a mismatch are garbage.
int32_t FakeCall(void* remote, int32_t op, ...) {
  if (!gFake || remote != &gRemoteHandle) return kHostNoRemoteFile;
  FakeRemoteCall call{op, {}, {}};
  va_list args;
  va_start(args, op);
  switch (op) {
    case kOpDestroy: case kOpOpen: case kOpShare: case kOpSetK: case kOpSetKk:
      call.words.push_back(va_arg(args, intptr_t));
      break;
    case kOpResetF: case kOpResetK: {
      call.words.push_back(va_arg(args, intptr_t));
      const char* text = va_arg(args, const char*);
      int32_t length = va_arg(args, int32_t);
      if (text && length > 0) call.text.assign(text, static_cast<size_t>(length));
      break;
    }
    case kOpPositionF: case kOpPositionK: {
      call.words.push_back(va_arg(args, intptr_t));
      const char** answer = va_arg(args, const char**);
      int32_t* length = va_arg(args, int32_t*);
      // The answer points into the module's own string, so it holds only while positionAnswer is
      // unchanged and the module exists.
      if (answer) *answer = gFake->positionAnswer.c_str();
      if (length) *length = static_cast<int32_t>(gFake->positionAnswer.size());
      break;
    }
    case kOpSend: {
      const char* command = va_arg(args, const char*);
      call.text = command ? command : "";
      call.words.push_back(va_arg(args, intptr_t));
      const char** answer = va_arg(args, const char**);
      int32_t* length = va_arg(args, int32_t*);
      if (answer) *answer = gFake->positionAnswer.c_str();
      if (length) *length = static_cast<int32_t>(gFake->positionAnswer.size());
      break;
    }
    case kOpPropSet: {
      call.words.push_back(va_arg(args, int32_t));
      call.words.push_back(va_arg(args, intptr_t));
      uint32_t* status = va_arg(args, uint32_t*);
      if (status) *status = gFake->statusAnswer;
      break;
    }
    default:
      break;
  }
  va_end(args);
  // Recorded for every operation that gets past the handle check, including those whose arguments
  // are not read.
  gFake->calls.push_back(call);
  return gFake->answer;
}

void FakeDestroy(void* driver, HostFile*, int32_t) {
  if (gFake && driver == gFake) ++gFake->destroyed;
}

}  // namespace

void HostInstallFakeRemote(FakeRemoteModule* module) {
  gFake = module;
  FindRemoteDriver = module ? &FakeFindDriver : nullptr;
  FindRemoteFile = module ? &FakeFindFile : nullptr;
  CallRemoteFile = module ? &FakeCall : nullptr;
  DestroyRemoteFile = module ? &FakeDestroy : nullptr;
}
