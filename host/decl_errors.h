// Declaration-error reports: the driver reports a problem of one field, key or memo declaration.
// The stand-in records every report and answers a value a test can set (0 by default: the host
// lets the building of the control blocks go on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostif/decl_error_services.h"

struct DeclErrorReport {
  enum Kind { kField, kKey, kMemo } kind;
  const void* block;
  int32_t code;
  std::string message;    // "" for a null message
  std::string attribute;  // "" for a null attribute
  bool nullMessage;
  bool nullAttribute;
};

std::vector<DeclErrorReport> HostDeclErrors();
void HostClearDeclErrors();
// The value every later report answers.
void HostSetDeclErrorAnswer(int32_t answer);
