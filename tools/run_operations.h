// The driver's operations as a script names them: name, code, argument list and answer, as the
// operation table of the host interface gives them.
//
// Argument list letters, in order: k a key (first word), n a number word, t a text (popped in
// the order written), s a saved-state handle ($name) as a word, S the $name that receives the
// handle GETSTATE answers.
#pragma once

#include <cstdint>
#include <string>

#include "tools/run_script.h"

struct RunOperation {
  const char* name;
  int32_t code;
  const char* arguments;
  RunAnswer answer;
};

// The operation of a name (any case), or null.
const RunOperation* FindOperationByName(const std::string& name);
// The operation of a code, or null for codes without a name.
const RunOperation* FindOperationByCode(int32_t code);
// What an operation of this code answers (codes without a name included).
RunAnswer AnswerOfCode(int32_t code);
