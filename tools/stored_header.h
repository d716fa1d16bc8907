// The header of an open index as stored in its file. The open index keeps its expression
// normalised (no spaces, upper case) and knows nothing of a condition, so the tool reads the
// header block again and decodes it with the index engine's codec.
#pragma once

#include <cstdint>
#include <string>

#include "index/ntx_format.h"

struct StoredIndexHeader {
  NtxHeader header;
  std::string condition;  // the condition text other writers keep after the flags; "" if none
};

// 0 or the engine error of the read.
[[nodiscard]] int32_t ReadStoredHeader(int32_t indexHandle, StoredIndexHeader* stored);
