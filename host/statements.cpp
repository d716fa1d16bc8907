#include "host/statements.h"

#include "host/error_state.h"
#include "host/nested_files.h"
#include "host/string_stack.h"

namespace {
bool AnswersText(int32_t op) {
  switch (op) {
    case kOpName: case kOpSend: case kOpPositionF: case kOpPositionK: case kOpPropGet:
    case kOpKeyPropGet: case kOpText4F: case kOpText60:
      return true;
    default:
      return false;
  }
}
}  // namespace

Statements::Statements(DriverEntry entry) : entry_(entry), previous_(HostBindDriverEntry(entry)) {}

Statements::~Statements() { HostBindDriverEntry(previous_); }

int32_t Statements::Call(int32_t operation, HostFile* file, std::vector<std::string> texts,
                         std::vector<uintptr_t> words) {
  Kex$clearerror();
  // The driver pops the first text first: push them in reverse.
  for (auto it = texts.rbegin(); it != texts.rend(); ++it)
    Kex$PushString(it->data(), static_cast<int32_t>(it->size()));
  // The words and a zero after them: the driver may read a word the statement does not give.
  // A statement's few words go in an array on the stack, as a host passes them.
  uintptr_t local[8] = {};
  const uintptr_t* arguments = local;
  if (words.size() < sizeof local / sizeof local[0]) {
    for (size_t i = 0; i < words.size(); ++i) local[i] = words[i];
  } else {
    words.push_back(0);
    arguments = words.data();
  }
  answer_ = entry_ ? entry_(operation, file, arguments) : 0;
  return Finish(operation);
}

int32_t Statements::CallWithoutArguments(int32_t operation, HostFile* file) {
  Kex$clearerror();
  answer_ = entry_ ? entry_(operation, file, nullptr) : 0;
  return Finish(operation);
}

int32_t Statements::Finish(int32_t operation) {
  answerText_.clear();
  answerTextNull_ = false;
  if (AnswersText(operation)) HostPopString(&answerText_, &answerTextNull_);
  return Kex$ERRORCODE();
}
