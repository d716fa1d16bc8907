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
  words.push_back(0);  // the driver may read a word the statement does not give
  answer_ = entry_ ? entry_(operation, file, words.data()) : 0;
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
