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
#include "ops/key_order.h"
#include "ops/open_close.h"
#include "ops/reads.h"
#include "ops/writes.h"

#include <string>

namespace {

// OPEN and SHARE; on success the dispatcher's part: the access mode, the status bits the driver
// keeps, and the activation with the host.
int32_t RunOpen(OperationCall& call) {
  // Word answers 0 when the host passed no argument pointer, so such an OPEN or SHARE goes on with
  // mode 0. The cast keeps the low 32 bits of the word.
  const int32_t mode = static_cast<int32_t>(call.Word(0));
  // A non-zero code leaves before the two steps below, so a failed open neither records a mode nor
  // activates the file again.
  int32_t r = OpenFileSet(call.fcb, mode, RemoteActive());
  if (r != 0) return r;
  RecordOpenedMode(call.fcb, mode);
  // BuildFullBlock already activated the file with 0 in the second place; this call repeats the
  // activation with the value for the mode now in force, so it has to follow the successful open.
  Kex$activate_drv(call.file, ActivationMode(mode), 0, 0, 1, 1, 0);
  return 0;
}

int32_t RunCreate(OperationCall& call) { return CreateFileSet(call.fcb); }

// A CLOSE may come for a file without a block; call.fcb is then null and is handed on unchanged.
int32_t RunClose(OperationCall& call) { return CloseFileSet(call.fcb); }

int32_t RunName(OperationCall& call) {
  // Only a pointer and a length go into the call, with no copy made here, so the text must outlive
  // this function.
  return FileNameAnswer(call.fcb, &call.answerText, &call.answerLength);
}

// ---- Writes ---------------------------------------------------------------------------------

int32_t RunAdd(OperationCall& call) { return AddRecord(call.fcb); }
int32_t RunAppend(OperationCall& call) { return AppendRecord(call.fcb); }
// PUT without a record number writes to the block's current record; RunPutFl takes the number from
// word 0 instead.
int32_t RunPut(OperationCall& call) { return PutRecord(call.fcb, call.fcb->currentRecord); }
int32_t RunPutFl(OperationCall& call) {
  return PutRecord(call.fcb, static_cast<int32_t>(call.Word(0)));
}
int32_t RunDelete(OperationCall& call) { return DeleteRecord(call.fcb); }
// The null key marks the question as one about the whole file; RunDuplicateK passes the call's key
// block. The finding goes to call.answer, while the return value carries only the host code.
int32_t RunDuplicateF(OperationCall& call) {
  return DuplicateQuestion(call.fcb, nullptr, &call.answer);
}
int32_t RunDuplicateK(OperationCall& call) {
  return DuplicateQuestion(call.fcb, call.kcb, &call.answer);
}
int32_t RunClearRec(OperationCall& call) {
  return ClearRecord(call.fcb, static_cast<int32_t>(call.Word(0)));
}

void InstallWrites() {
  SetOperationHandler(kOpAdd, &RunAdd);
  SetOperationHandler(kOpAppend, &RunAppend);
  SetOperationHandler(kOpPut, &RunPut);
  SetOperationHandler(kOpPutFl, &RunPutFl);
  SetOperationHandler(kOpDelete, &RunDelete);
  SetOperationHandler(kOpDuplicateF, &RunDuplicateF);
  SetOperationHandler(kOpDuplicateK, &RunDuplicateK);
  SetOperationHandler(kOpClearRec, &RunClearRec);
}

// ---- Reads in record order ------------------------------------------------------------------

int32_t Signed(const OperationCall& call, int i) {
  // Going through intptr_t and then to 32 bits keeps negative counts: with 64-bit words,
  // 0xFFFFFFFFFFFFFFFD becomes -3, and so does 0x00000000FFFFFFFD. A null argument pointer gives
  // 0.
  return static_cast<int32_t>(static_cast<intptr_t>(call.Word(i)));
}

int32_t RunSetF(OperationCall& call) { return SetRecordOrder(call.fcb); }
int32_t RunSetFl(OperationCall& call) { return SetRecordOrderAt(call.fcb, Signed(call, 0)); }
int32_t RunResetF(OperationCall& call) { return ResetRecordOrder(call.fcb, call.Text(0)); }
// NEXT and PREVIOUS share one routine and differ only in the step, +1 or -1; BOF and EOF below
// choose their end by the same signs.
int32_t RunNext(OperationCall& call) { return ReadNext(call.fcb, +1); }
int32_t RunPrevious(OperationCall& call) { return ReadNext(call.fcb, -1); }
int32_t RunSkip(OperationCall& call) { return SkipRecords(call.fcb, Signed(call, 0)); }
int32_t RunBof(OperationCall& call) { return PeekEnd(call.fcb, -1, &call.answer); }
int32_t RunEof(OperationCall& call) { return PeekEnd(call.fcb, +1, &call.answer); }
int32_t RunGetFl(OperationCall& call) { return GetByNumber(call.fcb, Signed(call, 0)); }
// The key is word 0 here, so the record number is word 1. The read itself uses only the number,
// not the key.
int32_t RunGetKl(OperationCall& call) { return GetByNumber(call.fcb, Signed(call, 1)); }
int32_t RunRegetF(OperationCall& call) { return GetByPosition(call.fcb, call.Text(0)); }
// Popped texts are counted apart from the argument words, so the position is text 0 even though
// the key fills word 0.
int32_t RunRegetK(OperationCall& call) { return GetByPosition(call.fcb, call.Text(0)); }

int32_t RunPointer(OperationCall& call) {
  call.answer = CurrentRecordNumber(call.fcb);
  return 0;
}

int32_t RunPosition(OperationCall& call) {
  // A local string would be destroyed on return and leave answerText dangling. The next POSITION
  // reuses this one, so the answer must be taken before then.
  static std::string text;  // answered during the call, under the call lock
  CurrentPosition(call.fcb, &text);
  // The pointer is taken after the string is filled, because filling may move its buffer. The
  // length comes from size(), so zero bytes inside a position do not cut it short.
  call.answerText = text.c_str();
  call.answerLength = static_cast<int32_t>(text.size());
  return 0;
}

int32_t RunRecords(OperationCall& call) { return CountRecords(call.fcb, &call.answer); }

int32_t RunRecordsGt(OperationCall& call) {
  call.answer = RecordsGreaterThan(call.fcb, Signed(call, 0));
  return 0;
}

int32_t RunBytes(OperationCall& call) {
  uintptr_t bytes = 0;
  int32_t r = CountBytes(call.fcb, &bytes);
  // The cast keeps the bits: with 32-bit words a total of 0x80000000 is handed back as
  // -2147483648. The answer is set even when r is an error.
  call.answer = static_cast<intptr_t>(bytes);
  return r;
}

int32_t RunNoMemo(OperationCall& call) {
  SkipMemosOnce(call.fcb);
  return 0;
}

void InstallReads() {
  SetOperationHandler(kOpSetF, &RunSetF);
  SetOperationHandler(kOpSetFl, &RunSetFl);
  SetOperationHandler(kOpResetF, &RunResetF);
  SetOperationHandler(kOpNext, &RunNext);
  SetOperationHandler(kOpPrevious, &RunPrevious);
  SetOperationHandler(kOpSkip, &RunSkip);
  SetOperationHandler(kOpBof, &RunBof);
  SetOperationHandler(kOpEof, &RunEof);
  SetOperationHandler(kOpGetFl, &RunGetFl);
  SetOperationHandler(kOpGetKl, &RunGetKl);
  SetOperationHandler(kOpRegetF, &RunRegetF);
  SetOperationHandler(kOpRegetK, &RunRegetK);
  // The file and key forms of POINTER, POSITION and RECORDS share a handler, since these answers
  // are worked out from the file's block alone.
  SetOperationHandler(kOpPointerF, &RunPointer);
  SetOperationHandler(kOpPointerK, &RunPointer);
  SetOperationHandler(kOpPositionF, &RunPosition);
  SetOperationHandler(kOpPositionK, &RunPosition);
  SetOperationHandler(kOpRecordsF, &RunRecords);
  SetOperationHandler(kOpRecordsK, &RunRecords);
  SetOperationHandler(kOpRecordsGt, &RunRecordsGt);
  SetOperationHandler(kOpBytes, &RunBytes);
  SetOperationHandler(kOpNoMemo, &RunNoMemo);
}

// ---- Key order --------------------------------------------------------------------------------

int32_t RunSetK(OperationCall& call) { return SetKeyOrder(call.fcb, call.kcb); }
// Word 0 holds the key, already resolved to call.kcb, so the number is read from word 1, as in
// RunSetKkl.
int32_t RunSetKl(OperationCall& call) { return SetKeyOrderAt(call.fcb, call.kcb, Signed(call, 1)); }
int32_t RunSetKk(OperationCall& call) { return SetKeyOrderFrom(call.fcb, call.kcb); }
int32_t RunSetKkl(OperationCall& call) {
  return SetKeyOrderFromAt(call.fcb, call.kcb, Signed(call, 1));
}
int32_t RunSetFk(OperationCall& call) { return SetRecordOrderFromKey(call.fcb, call.kcb); }
int32_t RunResetK(OperationCall& call) { return ResetKeyOrder(call.fcb, call.kcb, call.Text(0)); }
int32_t RunGetK(OperationCall& call) { return GetByKey(call.fcb, call.kcb); }
int32_t RunKeyInUse(OperationCall& call) {
  // The result travels in call.answer and the return value is a plain 0, so it can't be mistaken
  // for a host error code.
  call.answer = KeyInUse(call.fcb);
  return 0;
}

void InstallKeyOrder() {
  SetOperationHandler(kOpSetK, &RunSetK);
  SetOperationHandler(kOpSetKl, &RunSetKl);
  SetOperationHandler(kOpSetKk, &RunSetKk);
  SetOperationHandler(kOpSetKkl, &RunSetKkl);
  SetOperationHandler(kOpSetFk, &RunSetFk);
  SetOperationHandler(kOpResetK, &RunResetK);
  SetOperationHandler(kOpGetK, &RunGetK);
  SetOperationHandler(kOpKeyInUse, &RunKeyInUse);
}

}  // namespace

// Each binding overwrites its table entry and drops the previous handler, so a second call would
// also undo handlers installed since the first. Codes not bound here or in the three groups keep
// what the table holds, which is answer 80 for an empty entry.
void InstallOperationHandlers() {
  SetOperationHandler(kOpOpen, &RunOpen);
  // SHARE runs the same handler as OPEN; what sets them apart must arrive in the mode word, as
  // RunOpen never looks at the operation code.
  SetOperationHandler(kOpShare, &RunOpen);
  SetOperationHandler(kOpCreate, &RunCreate);
  SetOperationHandler(kOpClose, &RunClose);
  SetOperationHandler(kOpName, &RunName);
  InstallReads();
  InstallKeyOrder();
  InstallWrites();
}
