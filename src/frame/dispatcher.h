// The entry CLIPPER and its dispatcher: locks, the driver-file block of the HostFile, text
// arguments, the remote link, the host's check, the handler of the operation, and the common
// epilogue.
//
// Locks, taken in this order and released in reverse:
//   ExclusiveGate  a ReadWriteLock. BEGINEXCLUSIVE takes it for writing and keeps it when it
//                  answers 0; every other call takes it for reading (the writer may, so the
//                  thread in exclusive mode goes on calling the driver). A BEGINEXCLUSIVE that
//                  waits for calls in progress goes before calls that arrive later; the nested
//                  calls of a call in progress pass it.
//   CallLock       a re-entrant critical section: all calls of all threads run one at a time, so
//                  the engines below need no locks of their own. Nested calls (the DESTROY before
//                  an operation on a destroy-pending block, the host's file statements) re-enter.
//   SlotLock       guards each read and write of the HostFile's block slot; skipped when the
//                  file's attribute bit 0x10 is set.
// Operation 0x4A takes none of them.
//
// Bad input from the host never crashes a call; it is answered with these host codes:
//   a null HostFile                              2 (only ENTRYPOINT, BEGINEXCLUSIVE,
//                                                  ENDEXCLUSIVE and the no-op codes run
//                                                  without a file)
//   a null key argument, or a key whose block     46
//     is missing or belongs to another file
//   a malformed text (a null pointer with a       45
//     non-zero length, a length below -2) in
//     the HostFile or as a popped argument
//   a null argument pointer                       read as zero words
//   an unknown operation code                     80 (its texts are popped and freed all the same)
#pragma once

#include <cstdint>

#include "hostif/blocks.h"
#include "frame/registration.h"
#include "hostif/classes.h"
#include "hostif/string_stack.h"

// One call in progress, as the handlers see it.
struct OperationCall {
  int32_t operation = 0;
  HostFile* file = nullptr;
  // The file's block; null for CLOSE and DESTROY without a block. A handler that discards the
  // block (PROPSET of the driver binding) clears it so that the rest of the call leaves it alone.
  Drv_FCB* fcb = nullptr;
  HostKey* hostKey = nullptr;  // for the operations that take a key
  Drv_KCB* kcb = nullptr;
  const uintptr_t* arguments = nullptr;  // the raw argument words (the key is word 0)
  KexString texts[2] = {{nullptr, 0}, {nullptr, 0}};
  int textCount = 0;
  bool created = false;        // the block was created by this call
  bool remote = false;         // the file is remote-linked and the call goes to the remote file
  void* remoteHandle = nullptr;
  int64_t timing = 0;
  // Outputs.
  intptr_t answer = 0;
  const char* answerText = nullptr;
  int32_t answerLength = 0;

  // Argument word i (0 when the host passed no argument pointer).
  uintptr_t Word(int i) const { return arguments ? arguments[i] : 0; }
  // Text argument i as pointer and length ("" for a missing text).
  HostText Text(int i) const;
};

using OperationHandler = int32_t (*)(OperationCall& call);

// The handler table (handler_table.cpp): one entry per operation code. Handlers that later
// subsystems provide answer 80 until they are installed.
OperationHandler GetOperationHandler(int32_t operation);
// Installs a handler (tests use this to answer chosen codes); answers the previous one.
OperationHandler SetOperationHandler(int32_t operation, OperationHandler handler);
// The handler every operation has until its subsystem is built: answers 80.
int32_t HandlerNotBuilt(OperationCall& call);
// Binds the handlers of the subsystems below the frame (handler_binding.cpp); the frame calls it
// once, when the library is loaded.
void InstallOperationHandlers();

// Handlers the frame calls outside the table.
using ResyncRoutine = int32_t (*)(OperationCall& call);  // NEXT, PREVIOUS, SKIP after a restore
ResyncRoutine SetResyncRoutine(ResyncRoutine routine);
OperationHandler SetImportFileHandler(OperationHandler handler);  // SEND "IMPORTFILE"

// Operations that pop one text, and a second one.
bool TakesFirstText(int32_t operation);
bool TakesSecondText(int32_t operation);
// Operations whose first argument word is a HostKey.
bool TakesKey(int32_t operation);
// Operations that answer a text on the string stack.
bool AnswersText(int32_t operation);

// The process-wide lock objects (tests watch the gate).
ReadWriteLock& ExclusiveGate();
CriticalSection& CallLock();
CriticalSection& SlotLock();

// The operation code of the calling thread's call in progress (0 when none).
int32_t CurrentOp();
