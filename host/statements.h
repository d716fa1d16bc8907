// A small statement API over the driver's entry CLIPPER, as the host's statements call it: for
// tests and the tool. Binding a Statements object to an entry also binds the host's nested file
// statements (Kex$FILE_*) to it.
//
// Every statement clears the host error, pushes its texts (so that the driver pops them in the
// order of its argument list), calls the entry, pops the text answer of the operations that give
// one, and answers the host error code it left (0 = success). The returned value of the last
// call is in Answer(), its text answer in AnswerText().
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "hostif/blocks.h"
#include "hostif/registration_record.h"

class Statements {
 public:
  explicit Statements(DriverEntry entry);
  ~Statements();
  Statements(const Statements&) = delete;
  Statements& operator=(const Statements&) = delete;

  // Any operation: texts in argument order (first popped first), then the argument words.
  int32_t Call(int32_t operation, HostFile* file, std::vector<std::string> texts = {},
               std::vector<uintptr_t> words = {});
  // The same with a null argument pointer.
  int32_t CallWithoutArguments(int32_t operation, HostFile* file);

  int32_t Open(HostFile* f, int32_t mode = 0x42) { return Call(kOpOpen, f, {}, {Word(mode)}); }
  int32_t Share(HostFile* f, int32_t mode = 0x42) { return Call(kOpShare, f, {}, {Word(mode)}); }
  int32_t Create(HostFile* f) { return Call(kOpCreate, f); }
  int32_t Close(HostFile* f) { return Call(kOpClose, f); }
  int32_t Destroy(HostFile* f) { return Call(kOpDestroy, f, {}, {0}); }
  int32_t Probe(HostFile* f) { return Call(kOpProbe, f); }
  int32_t Next(HostFile* f) { return Call(kOpNext, f); }
  int32_t Previous(HostFile* f) { return Call(kOpPrevious, f); }
  int32_t GetFl(HostFile* f, int32_t record) { return Call(kOpGetFl, f, {}, {Word(record)}); }
  int32_t SetF(HostFile* f) { return Call(kOpSetF, f); }
  int32_t SetK(HostFile* f, HostKey* k) { return Call(kOpSetK, f, {}, {Key(k)}); }
  int32_t ResetF(HostFile* f, const std::string& position) {
    return Call(kOpResetF, f, {position});
  }
  int32_t PositionF(HostFile* f) { return Call(kOpPositionF, f); }
  int32_t Name(HostFile* f) { return Call(kOpName, f); }
  int32_t Send(HostFile* f, const std::string& command) { return Call(kOpSend, f, {command}); }
  int32_t PropGet(HostFile* f, int32_t element, int32_t number) {
    return Call(kOpPropGet, f, {std::to_string(number)}, {Word(element)});
  }
  int32_t PropSet(HostFile* f, int32_t element, int32_t number, const std::string& value) {
    return Call(kOpPropSet, f, {value, std::to_string(number)}, {Word(element)});
  }
  int32_t BeginExclusive(HostFile* f) { return Call(kOpBeginExclusive, f); }
  int32_t EndExclusive(HostFile* f) { return Call(kOpEndExclusive, f); }

  intptr_t Answer() const { return answer_; }
  const std::string& AnswerText() const { return answerText_; }
  bool AnswerTextNull() const { return answerTextNull_; }

  static uintptr_t Word(int32_t n) { return static_cast<uintptr_t>(static_cast<intptr_t>(n)); }
  static uintptr_t Key(const HostKey* k) { return reinterpret_cast<uintptr_t>(k); }

 private:
  int32_t Finish(int32_t operation);
  DriverEntry entry_;
  DriverEntry previous_;
  intptr_t answer_ = 0;
  std::string answerText_;
  bool answerTextNull_ = false;
};
