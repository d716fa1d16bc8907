// The per-file trace log. One trace object per driver name is shared by the files of a process
// and reference-counted by its users: the count starts at 0 for the first user, every further
// user adds 1, and a user that lets go subtracts 1 atomically and deletes the object when the
// count falls below zero (TraceFile::Drop).
//
// While logging is on, WriteOp writes one line per operation into the log file: time, file name,
// operation name, key label, result and elapsed time; Message writes texts as given.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "hostif/blocks.h"

class TraceFile {
 public:
  // The shared trace object of the driver (created on first use, with count 0; later calls add
  // one user). Null when memory runs out.
  static TraceFile* Acquire(const char* driverName, Drv_FCB* file);
  // Lets go of one use; deletes the object when the count falls below zero.
  static void Drop(TraceFile* trace);

  bool Logging() const { return logging_.load() != 0; }
  // Starts logging into the named file (appending); false when it cannot be opened.
  bool StartLogging(const char* path);
  void StopLogging();
  const std::string& LogName() const { return logName_; }

  // A timing token for WriteOp (microseconds of a monotonic clock).
  int64_t StartTiming() const;
  void WriteOp(const Drv_FCB* file, const Drv_KCB* key, int32_t operation, int32_t result,
               int64_t timing);
  // Writes text; with endOfLine the line is ended.
  void Message(const char* text, bool endOfLine);
  // Starts a new line (ends a line a Message left open).
  void StartLine();

  // Two option bytes of the trace object; their meaning is the trace's (properties set them).
  uint8_t option1d = 0;
  uint8_t option1e = 0;

  int32_t Users() const { return users_.load(); }
  const std::string& DriverName() const { return driverName_; }
  // The host's name of an operation code ("NEXT", "SETkl", ...; "0x4F" style for others).
  static std::string OperationName(int32_t operation);

 private:
  explicit TraceFile(const char* driverName);
  ~TraceFile();
  std::atomic<int32_t> users_{0};
  std::atomic<uint8_t> logging_{0};
  std::string driverName_;
  std::string logName_;
  std::mutex mutex_;
  FILE* out_ = nullptr;
  bool lineOpen_ = false;
};
