// Bulk index build whose keys are computed from a key expression: NtxBuild with the expression
// engine as its key source.
#pragma once

#include <cstdint>

#include "index/build.h"

// Registers the functions the expression calls (76 when it calls an unknown one), then builds
// the index with NtxBuild, computing each record's key with a CompiledKey (compiled once for the
// build) where the compiled form covers the expression, else with NtxKeyFromRecord; a field
// name is keyed by the build itself. Arguments and results as NtxBuild.
[[nodiscard]] int32_t NtxBuildFromExpression(int32_t tableHandle, const char* indexName,
                                             int32_t typeAndOptions, char* expression,
                                             int32_t keySize, int32_t decimals,
                                             const NtxBuildOptions& options = {},
                                             NtxBuildResult* result = nullptr);
