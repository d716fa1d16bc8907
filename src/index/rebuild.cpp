#include "index/rebuild.h"

#include <vector>

#include "index/ntx_file.h"
#include "index/ntx_format.h"
#include "table/engine_state.h"
#include "table/io.h"
#include "table/maintenance.h"

namespace {

// The condition the header keeps at 0x11A, read by the open's rule; empty when there is none.
std::string HeaderCondition(SysHandle h) {
  uint8_t block[kNtxConditionEnd];
  if (IoReadAt(h, block, kNtxConditionEnd, 0) < 0) return "";
  char condition[kNtxConditionFieldSize];
  return ReadNtxHeaderCondition(block, condition) ? condition : "";
}

// The build's record filter over the request's condition evaluator.
struct ConditionFilter {
  const NtxRebuildRequest* request;
  const std::string* text;
  static int32_t Holds(void* context, int32_t tableHandle) {
    const auto* self = static_cast<const ConditionFilter*>(context);
    return self->request->condition(self->request->conditionContext, self->text->c_str(), tableHandle);
  }
};

}  // namespace

std::string NtxFileCondition(const char* indexName, int32_t index) {
  const int32_t saved = Engine().engineError;
  std::string found;
  if (const NtxIndex* open = HandleObjectAs<NtxIndex>(index, kKindIndex)) {
    found = HeaderCondition(open->file);
  } else {
    SysHandle h = kNoSysHandle;
    uint16_t flags = 0;
    if (IoOpen(&h, indexName, kOpenReadOnly | kOpenShared, &flags) >= 0) {
      found = HeaderCondition(h);
      (void)IoClose(h);
    }
  }
  Engine().engineError = saved;
  return found;
}

namespace {

// Closes an index for good: a close that fails (a flush of a damaged index) still gives the
// slot back, since the file is about to be replaced.
void CloseForReplace(int32_t* index) {
  if (*index < 0) return;
  if (NtxClose(*index) < 0 && HandleObject(*index, kKindIndex) != nullptr) {
    ReleaseHandleSlot(*index);
  }
  *index = -1;
}

int32_t OpenIndex(const char* indexName, uint32_t openMode, int32_t* index) {
  const int32_t r = NtxOpen(index, indexName, openMode);
  if (r < 0) *index = -1;
  return r;
}

}  // namespace

int32_t NtxRebuild(int32_t tableHandle, const char* indexName, const NtxRebuildRequest& request,
                   uint32_t openMode, int32_t* index) {
  const std::string condition = NtxFileCondition(indexName, *index);
  if (!condition.empty() && request.condition == nullptr) {
    return SetEngineError(kNtxRebuildConditional);
  }
  NtxBuildOptions options = request.options;
  ConditionFilter conditionFilter{&request, &condition};
  const NtxRecordFilter filter{&ConditionFilter::Holds, &conditionFilter};
  options.filter = condition.empty() ? nullptr : &filter;
  options.condition = condition.empty() ? nullptr : condition.c_str();
  const std::string work = MaintRebuildWorkName(indexName);
  int32_t r = MaintTakeRebuildWorkName(work);
  if (r != 0) return r;
  std::vector<char> expression(request.expression.begin(), request.expression.end());
  expression.push_back('\0');
  r = NtxBuild(tableHandle, work.c_str(), request.typeAndOptions, expression.data(), request.keySize,
               request.decimals, request.keys, options);
  if (r < 0) {
    (void)IoDelete(work.c_str());
    return SetEngineError(r);
  }
  CloseForReplace(index);
  // Rename failures are positive (0xC000 + e); the host hears access denied for all of them.
  r = IoReplace(work.c_str(), indexName);
  if (r != 0) {
    (void)IoDelete(work.c_str());
    (void)OpenIndex(indexName, openMode, index);
    return SetEngineError(kErrAccessDenied);
  }
  r = OpenIndex(indexName, openMode, index);
  return SetEngineError(r < 0 ? r : 0);
}
