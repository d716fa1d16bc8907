#include "host/decl_errors.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::vector<DeclErrorReport> gReports;
int32_t gAnswer = 0;

int32_t Record(DeclErrorReport::Kind kind, const void* block, int32_t code, const char* message,
               const char* attribute) {
  std::lock_guard<std::mutex> lock(gMutex);
  gReports.push_back({kind, block, code, message ? message : "", attribute ? attribute : "",
                      message == nullptr, attribute == nullptr});
  return gAnswer;
}
}  // namespace

int32_t DFSetFielderror(Drv_FLD* field, int32_t code, const char* message, const char* attribute) {
  return Record(DeclErrorReport::kField, field, code, message, attribute);
}

int32_t DFSetKeyerror(Drv_KCB* key, int32_t code, const char* message, const char* attribute) {
  return Record(DeclErrorReport::kKey, key, code, message, attribute);
}

int32_t DFSetMemoerror(Drv_MCB* memo, int32_t code, const char* message, const char* attribute) {
  return Record(DeclErrorReport::kMemo, memo, code, message, attribute);
}

std::vector<DeclErrorReport> HostDeclErrors() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gReports;
}

void HostClearDeclErrors() {
  std::lock_guard<std::mutex> lock(gMutex);
  gReports.clear();
}

void HostSetDeclErrorAnswer(int32_t answer) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAnswer = answer;
}
