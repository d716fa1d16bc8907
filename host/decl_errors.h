// Declaration-error reports: the driver reports a problem of one field, key or memo declaration.
// The stand-in records every report and answers a value a test can set (0 by default: the host
// lets the building of the control blocks go on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostif/decl_error_services.h"

struct DeclErrorReport {
  enum Kind { kField, kKey, kMemo } kind = kField;
  const void* block = nullptr;
  int32_t code = 0;
  std::string message;    // "" for a null message
  std::string attribute;  // "" for a null attribute
  bool nullMessage = true;
  bool nullAttribute = true;
  // Who is reported, taken when the report is made (the block may be gone when it is read):
  // the block's label ("" and nullLabel when it has none yet) and its 1-based entry number
  // (field: its layout entry; key: its place in the key list; memo: its ordinal, 0 while the
  // driver has not numbered it), and the host object (HostKey or HostMemo; null for a field).
  std::string label;
  bool nullLabel = true;
  int32_t entry = 0;
  const void* hostObject = nullptr;
};

std::vector<DeclErrorReport> HostDeclErrors();
void HostClearDeclErrors();
// The value every later report answers.
void HostSetDeclErrorAnswer(int32_t answer);
