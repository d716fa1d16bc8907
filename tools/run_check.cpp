/*
 * Turns index checks into report lines. CheckLines first applies the sharing rule to the file's
 * control block, then takes the keys in declaration order and hands each index name it finds to
 * CheckIndexLine, which runs the checker, collects its output and reduces it to counts. The
 * control blocks are only read, and a failed check becomes the text of its line, so the remaining
 * keys are still checked.
 */
#include "tools/run_check.h"

#include <sstream>

#include "tools/run_processes.h"

namespace {

constexpr int32_t kShareMask = 0x70;
constexpr int32_t kDenyNone = 0x40;

bool Allowed(const Drv_FCB* fcb) {
  if (!fcb || !(fcb->status & kStatusOpen)) return true;
  // Only the sharing bits decide: 0x42 & 0x70 is 0x40 and passes, 0x12 leaves 0x10 and is refused.
  return (fcb->accessMode & kShareMask) == kDenyNone;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// A fault of the table comparison names the record it concerns or an entry that points past
// the table; every other fault is damage of the tree.
bool IsDrift(const std::string& fault) {
  return StartsWith(fault, "record ") ||
         (StartsWith(fault, "entry ") && fault.find(" points at record ") != std::string::npos);
}

}  // namespace

std::string CheckIndexLine(const std::string& tool, const std::string& label,
                           const std::string& table, const std::string& index) {
  std::string out, err;
  int status = RunCollecting(tool, {"check", index, "--table", table}, &out, &err);
  // Status 1 is counted from the output just like 0; for the others the first line of the error
  // output is the reason.
  if (status != 0 && status != 1) {
    std::string reason = err.substr(0, err.find('\n'));
    if (StartsWith(reason, "clipdb: ")) reason = reason.substr(8);
    if (reason.empty()) reason = "the checker ended with status " + std::to_string(status);
    return "CHECK " + label + ": failed: " + reason;
  }
  long long entries = 0, faults = 0, drift = 0;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (StartsWith(line, "fault: ")) {
      (IsDrift(line.substr(7)) ? drift : faults) += 1;
    } else if (StartsWith(line, "summary: ")) {
      entries = std::atoll(line.c_str() + 9);
    }
  }
  return "CHECK " + label + ": " + std::to_string(entries) + " entries, " +
         std::to_string(faults) + " faults, " + std::to_string(drift) + " drift";
}

std::vector<std::string> CheckLines(const RunFile& file) {
  const Drv_FCB* fcb = file.host->slot;
  if (!Allowed(fcb)) return {"CHECK: refused (file open without sharing)"};
  std::vector<std::string> lines;
  for (size_t i = 0; i < file.keyLabels.size(); ++i) {
    const std::string label =
        file.keyLabels[i].empty() ? "#" + std::to_string(i + 1) : file.keyLabels[i];
    // A missing control block passes Allowed, and the driver's key table may be shorter than the
    // declared list, so both are tested before indexing.
    const Drv_KCB* kcb = fcb && static_cast<int32_t>(i) < fcb->keyCount && fcb->keys
                             ? &fcb->keys[i]
                             : nullptr;
    if (!kcb || !kcb->indexFileName || !fcb->fileName) {
      lines.push_back("CHECK " + label + ": no index file yet");
      continue;
    }
    lines.push_back(CheckIndexLine(SelfExecutable(), label, fcb->fileName, kcb->indexFileName));
  }
  return lines;
}
