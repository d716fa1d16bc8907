// Error mapping: every engine result passes once through MapEngineError on its way to the host.
// It sits in the layer on host blocks, below the handlers and the options that report through it
// and above the engines whose codes it maps. (Declaration problems of single fields and memos are
// reported by driver/decl_reports.h.)
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// Localised message numbers: engine-error entry i is 4001 + i.
constexpr int32_t kEngineMessageBase = 4001;
constexpr int kExtendedTextLimit = 255;   // longest composed extended-error text

// The host code of an engine result: 0 for success and engine statuses 201-214; codes of -200
// and above other than 49184 (host codes, other statuses, other rename failures) unchanged and
// unreported; engine errors by the engine-error table, with their reports (file error for host
// code 90, extended errors when the file asks for them). `file` may be null (no extended errors,
// no trace).
[[nodiscard]] int32_t MapEngineError(Drv_FCB* file, int32_t code);

// The part of a file name after its last directory separator ('\' or '/').
const char* FileNameWithoutDirectory(const char* name);
