// Engine handles held by a command, closed when the command is done with them.
#pragma once

#include <cstdint>

#include "index/ntx_file.h"
#include "memo/dbt.h"
#include "table/dbf_table.h"

template <int32_t (*Close)(int32_t)>
class EngineHandle {
 public:
  EngineHandle() = default;
  ~EngineHandle() { Reset(); }
  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;

  int32_t* out() { return &handle_; }
  int32_t get() const { return handle_; }
  bool open() const { return handle_ >= 0; }
  // Closes now; the result matters to callers that wrote through the handle.
  int32_t Reset() {
    int32_t status = 0;
    if (handle_ >= 0) status = Close(handle_);
    handle_ = -1;
    return status;
  }

 private:
  int32_t handle_ = -1;
};

using TableHandle = EngineHandle<DbfClose>;
using IndexHandle = EngineHandle<NtxClose>;
using MemoHandle = EngineHandle<DbtClose>;
