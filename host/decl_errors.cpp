/*
 * Turns each reported problem of a field, key or memo declaration into a DeclErrorReport and
 * answers a settable value. The three DFSet functions pick the label, entry number and host object
 * out of their block, and Record stores them with the texts in gReports. One mutex guards both the
 * list and the answer.
 */
#include "host/decl_errors.h"

#include <mutex>
#include <utility>

namespace {
std::mutex gMutex;
std::vector<DeclErrorReport> gReports;
int32_t gAnswer = 0;

struct Reported {
  const char* label = nullptr;
  int32_t entry = 0;
  const void* hostObject = nullptr;
};

int32_t Record(DeclErrorReport::Kind kind, const void* block, const Reported& who, int32_t code,
               const char* message, const char* attribute) {
  // The report is filled before the lock is taken, so the lock covers just the append and the
  // reading of gAnswer.
  DeclErrorReport report;
  report.kind = kind;
  report.block = block;
  report.code = code;
  report.message = message ? message : "";
  report.attribute = attribute ? attribute : "";
  report.nullMessage = message == nullptr;
  report.nullAttribute = attribute == nullptr;
  report.label = who.label ? who.label : "";
  report.nullLabel = who.label == nullptr;
  report.entry = who.entry;
  report.hostObject = who.hostObject;
  std::lock_guard<std::mutex> lock(gMutex);
  gReports.push_back(std::move(report));
  return gAnswer;
}
}  // namespace

int32_t DFSetFielderror(Drv_FLD* field, int32_t code, const char* message, const char* attribute) {
  Reported who;
  // ordinal counts from 0, so the first field is entry 1. A null block is still recorded, with
  // entry 0 and no label.
  if (field) who = {field->label, field->ordinal + 1, nullptr};
  return Record(DeclErrorReport::kField, field, who, code, message, attribute);
}

int32_t DFSetKeyerror(Drv_KCB* key, int32_t code, const char* message, const char* attribute) {
  Reported who;
  if (key) who = {key->label, key->ordinal + 1, key->hostKey};
  return Record(DeclErrorReport::kKey, key, who, code, message, attribute);
}

int32_t DFSetMemoerror(Drv_MCB* memo, int32_t code, const char* message, const char* attribute) {
  Reported who;
  if (memo) {
    const HostMemo* host = memo->hostMemo;
    who = {memo->label, host ? host->ordinal : 0, host};
  }
  return Record(DeclErrorReport::kMemo, memo, who, code, message, attribute);
}

std::vector<DeclErrorReport> HostDeclErrors() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gReports;
}

void HostClearDeclErrors() {
  std::lock_guard<std::mutex> lock(gMutex);
  // The answer set for later reports stays in force.
  gReports.clear();
}

void HostSetDeclErrorAnswer(int32_t answer) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAnswer = answer;
}
