/*
 * Supplies an index build with keys computed from the records. NtxBuildFromExpression registers
 * the functions, then hands NtxBuild the ComputeKey callback together with a ComputedKeys that
 * lives on its own stack for the length of the call. ComputeKey tries once to compile the
 * expression and from then on uses either the compiled program or the evaluator for all records.
 */
#include "expr/build_from_expression.h"

#include <cstring>
#include <new>
#include <string>

#include "expr/compiled_key.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "index/ntx_file.h"
#include "table/dbf_table.h"

namespace {

// The key source of one build: compiled at its first key, for the index's stored expression.
struct ComputedKeys {
  bool prepared = false;
  bool compiled = false;
  CompiledKey program;
  const DbfTable* table = nullptr;
  std::string key;  // the evaluator's key, reused between records
};

int32_t ComputeKey(void* context, int32_t tableHandle, int32_t indexHandle, uint8_t* key) {
  ComputedKeys& keys = *static_cast<ComputedKeys*>(context);
  const NtxIndex* index = FindIndex(indexHandle);
  if (index == nullptr) return kErrInvalidHandle;
  const uint32_t keySize = static_cast<uint32_t>(index->keySize());
  if (!keys.prepared) {
    // Set before the attempt, so an expression that cannot be compiled is not tried again for each
    // record.
    keys.prepared = true;
    keys.table = DbfTableOf(tableHandle);
    // The index handle arrives only with the callback, so its stored expression cannot be compiled
    // any earlier.
    keys.compiled = keys.table != nullptr &&
                    CompiledKey::Compile(*keys.table, index->expression, &keys.program);
  }
  if (keys.compiled) {
    // Make fills all keySize bytes itself, padding included, and cannot fail.
    keys.program.Make(keys.table->recordImage.data(), key, keySize);
    return 0;
  }
  const int32_t rc = NtxKeyFromRecord(tableHandle, indexHandle, &keys.key);
  if (rc < 0) return rc;
  std::memcpy(key, keys.key.data(), keySize);
  return rc;
}

}  // namespace

int32_t NtxBuildFromExpression(int32_t tableHandle, const char* indexName, int32_t typeAndOptions,
                               char* expression, int32_t keySize, int32_t decimals,
                               const NtxBuildOptions& options, NtxBuildResult* result) {
  if (expression == nullptr) return SetEngineError(kErrNullParameter);
  bool computed = false;
  const int32_t rc = RegisterExpressionFunctions(expression, &computed);
  // The test is for any non-zero code, since 76 for an unknown function is positive.
  if (rc != 0) return rc;
  ComputedKeys keys;
  NtxKeySource source;
  source.compute = &ComputeKey;
  source.context = &keys;
  return NtxBuild(tableHandle, indexName, typeAndOptions, expression, keySize, decimals, &source,
                  options, result);
}
