// The handlers of the subsystems below the frame, bound to their operation codes. The frame
// calls InstallOperationHandlers when the library is loaded (with its other process-wide
// objects): an explicit call, so that the linker keeps every handler it names. (A static
// initialiser in the handlers' own archive, which is not linked whole, would be dropped, and
// every operation would keep answering 80.)
//
// Each binding reads the call's arguments, runs the handler on the file's block and hands the
// answer back; the handlers know nothing of the dispatcher.
#include "frame/dispatcher.h"
#include "frame/remote.h"
#include "hostif/state_services.h"
#include "ops/access_mode.h"
#include "ops/create.h"
#include "ops/open_close.h"
#include "ops/writes.h"

namespace {

// OPEN and SHARE; on success the dispatcher's part: the access mode, the status bits the driver
// keeps, and the activation with the host.
int32_t RunOpen(OperationCall& call) {
  const int32_t mode = static_cast<int32_t>(call.Word(0));
  int32_t r = OpenFileSet(call.fcb, mode, RemoteActive());
  if (r != 0) return r;
  RecordOpenedMode(call.fcb, mode);
  Kex$activate_drv(call.file, ActivationMode(mode), 0, 0, 1, 1, 0);
  return 0;
}

int32_t RunCreate(OperationCall& call) { return CreateFileSet(call.fcb); }

int32_t RunClose(OperationCall& call) { return CloseFileSet(call.fcb); }

int32_t RunName(OperationCall& call) {
  return FileNameAnswer(call.fcb, &call.answerText, &call.answerLength);
}

int32_t RunAdd(OperationCall& call) { return AddRecord(call.fcb); }
int32_t RunAppend(OperationCall& call) { return AppendRecord(call.fcb); }
int32_t RunPut(OperationCall& call) { return PutRecord(call.fcb, call.fcb->currentRecord); }
int32_t RunPutFl(OperationCall& call) {
  return PutRecord(call.fcb, static_cast<int32_t>(call.Word(0)));
}
int32_t RunDelete(OperationCall& call) { return DeleteRecord(call.fcb); }
int32_t RunDuplicateF(OperationCall& call) {
  return DuplicateQuestion(call.fcb, nullptr, &call.answer);
}
int32_t RunDuplicateK(OperationCall& call) {
  return DuplicateQuestion(call.fcb, call.kcb, &call.answer);
}
int32_t RunClearRec(OperationCall& call) {
  return ClearRecord(call.fcb, static_cast<int32_t>(call.Word(0)));
}

}  // namespace

void InstallOperationHandlers() {
  SetOperationHandler(kOpOpen, &RunOpen);
  SetOperationHandler(kOpShare, &RunOpen);
  SetOperationHandler(kOpCreate, &RunCreate);
  SetOperationHandler(kOpClose, &RunClose);
  SetOperationHandler(kOpName, &RunName);
  SetOperationHandler(kOpAdd, &RunAdd);
  SetOperationHandler(kOpAppend, &RunAppend);
  SetOperationHandler(kOpPut, &RunPut);
  SetOperationHandler(kOpPutFl, &RunPutFl);
  SetOperationHandler(kOpDelete, &RunDelete);
  SetOperationHandler(kOpDuplicateF, &RunDuplicateF);
  SetOperationHandler(kOpDuplicateK, &RunDuplicateK);
  SetOperationHandler(kOpClearRec, &RunClearRec);
}
