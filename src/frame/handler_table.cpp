// The table of operation handlers. The frame-level operations run in the dispatcher; every other
// handler belongs to a subsystem below the frame and answers 80 until InstallOperationHandlers
// binds it (handler_binding.cpp).
#include "frame/dispatcher.h"

namespace {
// Zero-initialised before any dynamic initialisation runs; an empty entry answers 80.
OperationHandler gHandlers[kOperationCodeLimit];
}  // namespace

int32_t HandlerNotBuilt(OperationCall&) { return kHostNotSupported; }

OperationHandler GetOperationHandler(int32_t op) {
  if (op < 0 || op >= kOperationCodeLimit || !gHandlers[op]) return &HandlerNotBuilt;
  return gHandlers[op];
}

OperationHandler SetOperationHandler(int32_t op, OperationHandler handler) {
  if (op < 0 || op >= kOperationCodeLimit) return &HandlerNotBuilt;
  OperationHandler previous = GetOperationHandler(op);
  gHandlers[op] = handler ? handler : &HandlerNotBuilt;
  return previous;
}
