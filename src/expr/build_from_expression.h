// Bulk index build whose keys are computed from a key expression: NtxBuild with the expression
// engine as its key source.
#pragma once

#include <cstdint>

// Registers the functions the expression calls (76 when it calls an unknown one), then builds
// the index with NtxBuild, computing each record's key with NtxKeyFromRecord unless the
// expression is a field name. Arguments and results as NtxBuild.
[[nodiscard]] int32_t NtxBuildFromExpression(int32_t tableHandle, const char* indexName,
                                             int32_t typeAndOptions, char* expression,
                                             int32_t keySize, int32_t decimals);
