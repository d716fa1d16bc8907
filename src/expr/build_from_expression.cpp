#include "expr/build_from_expression.h"

#include <cstring>
#include <new>
#include <string>

#include "expr/evaluator.h"
#include "expr/functions.h"
#include "index/build.h"
#include "index/ntx_file.h"

namespace {

struct ComputedKeys {
  std::string key;  // reused between records
};

int32_t ComputeKey(void* context, int32_t tableHandle, int32_t indexHandle, uint8_t* key) {
  ComputedKeys& keys = *static_cast<ComputedKeys*>(context);
  const NtxIndex* index = FindIndex(indexHandle);
  if (index == nullptr) return kErrInvalidHandle;
  const int32_t rc = NtxKeyFromRecord(tableHandle, indexHandle, &keys.key);
  if (rc < 0) return rc;
  std::memcpy(key, keys.key.data(), static_cast<size_t>(index->keySize()));
  return rc;
}

}  // namespace

int32_t NtxBuildFromExpression(int32_t tableHandle, const char* indexName, int32_t typeAndOptions,
                               char* expression, int32_t keySize, int32_t decimals) {
  if (expression == nullptr) return SetEngineError(kErrNullParameter);
  bool computed = false;
  const int32_t rc = RegisterExpressionFunctions(expression, &computed);
  if (rc != 0) return rc;
  ComputedKeys keys;
  NtxKeySource source;
  source.compute = &ComputeKey;
  source.context = &keys;
  return NtxBuild(tableHandle, indexName, typeAndOptions, expression, keySize, decimals, &source);
}
