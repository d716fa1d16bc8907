/*
 * Keeps two kinds of error data: a snapshot per thread, holding code, file and file error texts,
 * and process-wide tables of localised messages and shown stop texts, guarded by one mutex
 * together with the pop routine. The Kex$ setters each fill their own part of the calling thread's
 * snapshot, and Kex$clearerror resets all of it. Kex$STOP pops a text through the installed
 * routine and passes it to HostStop, which records it and then hands it to the UI.
 */
#include "host/error_state.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "host/ui.h"

namespace {

struct ThreadErrorState {
  HostErrorSnapshot state;
};

ThreadErrorState& ThisThread() {
  thread_local ThreadErrorState state;
  return state;
}

// The host's texts for the codes the driver produces or maps to.
struct HostText {
  int32_t code;
  const char* text;
};
constexpr HostText kHostTexts[] = {
    {2, "File Not Found"},
    {3, "Path Not Found"},
    {4, "Too Many Open Files"},
    {5, "Access Denied"},
    {8, "Insufficient Memory"},
    {30, "Entry Not Found"},
    {32, "File Is Already Locked"},
    {33, "Record Not Available"},
    {35, "Record Not Found"},
    {36, "Invalid Data File"},
    {37, "File Not Open"},
    {38, "Invalid Key File"},
    {40, "Creating Duplicate Key"},
    {43, "Record Changed By Another Station"},
    {45, "Invalid Filename"},
    {46, "Invalid Key Name"},
    {47, "Invalid Record Declaration"},
    {52, "File Already Open"},
    {53, "Invalid File Header"},
    {54, "File Cannot Be Created"},
    {57, "Invalid Memo File"},
    {63, "Exclusive Access Required"},
    {73, "Memo Declaration Error"},
    {75, "Invalid Field Type Descriptor"},
    {76, "Invalid Key Component"},
    {78, "Invalid Number Of Parameters"},
    {80, "Function Not Supported"},
    {81, "Dialog Failure"},
    {89, "Record Limit Exceeded"},
    {90, "File System Error"},
    {95, "Invalid Driver String"},
    {96, "Invalid Driver Option"},
};

// One lock for the messages, the stop texts and gPopText. std::mutex is not recursive, so code
// that holds it must not call another function here that takes it.
std::mutex& SharedMutex() {
  static std::mutex m;
  return m;
}
std::map<int32_t, std::string>& LocalizedMessages() {
  static std::map<int32_t, std::string> messages;
  return messages;
}
std::vector<std::string>& StopTexts() {
  static std::vector<std::string> texts;
  return texts;
}
HostPopTextRoutine gPopText = nullptr;

}  // namespace

extern "C" {

// Changes the code alone; a file or file error texts set earlier stay until they are replaced or
// cleared.
void Kex$seterror(int32_t code) { ThisThread().state.code = code; }

void Kex$SetErrorFile(HostFile* file) { ThisThread().state.file = file; }

// Field by field, keeping the texts' storage: called after every successful operation.
void Kex$clearerror(void) {
  HostErrorSnapshot& s = ThisThread().state;
  s.code = 0;
  s.file = nullptr;
  s.fileErrorCode.clear();
  s.fileErrorMessage.clear();
  s.hasFileError = false;
}

int32_t Kex$ERRORCODE(void) { return ThisThread().state.code; }

void Kex$setfileerror(const char* codeText, const char* message) {
  HostErrorSnapshot& s = ThisThread().state;
  try {
    s.fileErrorCode = codeText ? codeText : "";
    s.fileErrorMessage = message ? message : "";
  } catch (...) {
    // Out of memory: the texts are dropped, the error itself stays recorded.
  }
  s.hasFileError = true;
}

// Does not answer null: a code without an entry is formatted, so 7 gives "Error 7". That text sits
// in a per-thread buffer and is overwritten by the next unlisted code on the same thread, while
// the table's texts last for the whole program.
const char* Kex$err_message(int32_t code) {
  for (const HostText& t : kHostTexts) {
    if (t.code == code) return t.text;
  }
  thread_local char text[32];
  std::snprintf(text, sizeof text, "Error %ld", static_cast<long>(code));
  return text;
}

// Answers null for an unknown id. The pointer leads into the map's own string, so it outlives the
// lock but not the removal of its entry.
const char* Kex$IsfGetMsg(int32_t id) {
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto it = LocalizedMessages().find(id);
  // Entries are never changed in place while a caller may hold the pointer: replacing one is a
  // test's set-up step, done before the driver runs.
  return it == LocalizedMessages().end() ? nullptr : it->second.c_str();
}

void Kex$STOP(void) {
  try {
    std::string text;
    HostPopTextRoutine pop;
    {
      std::lock_guard<std::mutex> lock(SharedMutex());
      // Only the pointer is copied under the lock. The routine runs after the release, and
      // HostStop below takes the same mutex, so holding it on would deadlock.
      pop = gPopText;
    }
    // An empty stack still stops, with an empty text.
    if (pop != nullptr && !pop(&text)) text.clear();
    HostStop(text.c_str());
  } catch (...) {
    // Out of memory: nothing can be shown.
  }
}
}

// Copies the whole snapshot, so a caller can run nested operations and put the outer error back
// with HostRestoreErrorState. The file is saved as a bare pointer, which does not keep it alive.
HostErrorSnapshot HostSaveErrorState() { return ThisThread().state; }

void HostRestoreErrorState(const HostErrorSnapshot& saved) { ThisThread().state = saved; }

HostFile* HostErrorFile() { return ThisThread().state.file; }
std::string HostFileErrorCode() { return ThisThread().state.fileErrorCode; }
std::string HostFileErrorMessage() { return ThisThread().state.fileErrorMessage; }

void HostSetLocalizedMessage(int32_t id, const char* text) {
  std::lock_guard<std::mutex> lock(SharedMutex());
  if (text == nullptr) {
    LocalizedMessages().erase(id);
  } else {
    // Overwrites an existing string in place, which can invalidate a pointer Kex$IsfGetMsg gave
    // out for this id.
    LocalizedMessages()[id] = text;
  }
}

void HostClearLocalizedMessages() {
  std::lock_guard<std::mutex> lock(SharedMutex());
  LocalizedMessages().clear();
}

void HostSetStopTextSource(HostPopTextRoutine pop) {
  std::lock_guard<std::mutex> lock(SharedMutex());
  gPopText = pop;
}

void HostStop(const char* text) {
  std::string shown = text ? text : "";
  {
    std::lock_guard<std::mutex> lock(SharedMutex());
    StopTexts().push_back(shown);
  }
  // Called outside the lock, so that a slow display does not hold up other threads that need the
  // shared tables. The text is already recorded by then.
  Ui().ShowText(shown);
}

std::vector<std::string> HostStopTexts() {
  std::lock_guard<std::mutex> lock(SharedMutex());
  return StopTexts();
}

void HostClearStopTexts() {
  std::lock_guard<std::mutex> lock(SharedMutex());
  StopTexts().clear();
}
