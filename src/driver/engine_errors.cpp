/*
 * Translates engine results into host codes and reports the errors on the way. Codes that need no
 * translation leave early; the rest are looked up in the engine-error table. File-system errors
 * are reported whether or not the file asks for extended errors, while other errors are reported
 * only if it does.
 */
#include "driver/engine_errors.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/decl_reports.h"
#include "hostif/error_services.h"
#include "hostif/string_stack.h"
#include "hostif/trace_file.h"
#include "table/engine_error.h"

namespace {

constexpr int32_t kFirstStatus = 201;
constexpr int32_t kLastStatus = 214;
constexpr int32_t kLowestUnmapped = -200;

// A message from the host, cut to the message limit.
std::string Cut(const char* text) {
  std::string s = text ? text : "";
  if (s.size() > kMessageLimit) s.resize(kMessageLimit);
  return s;
}

// The localised message by number, or the fallback when the host has none.
std::string LocalisedOr(int32_t id, const char* fallback) {
  std::string text;
  return HostMessage(id, &text) ? text : Cut(fallback);
}

bool Logging(const Drv_FCB* file) { return file && file->trace && file->trace->Logging(); }

}  // namespace

const char* FileNameWithoutDirectory(const char* name) {
  if (!name) return "";
  // The result points into the given name and lives only as long as it does; a name that ends in a
  // separator gives "".
  const char* tail = name;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') tail = p + 1;
  return tail;
}

int32_t MapEngineError(Drv_FCB* file, int32_t code) {
  if (code == 0) return 0;
  if (code >= kFirstStatus && code <= kLastStatus) return 0;
  // The sharing violation is a positive code, so the range test alone would let it through
  // untranslated.
  if (code >= kLowestUnmapped && code != kRenameSharingViolation) return code;
  int position = 0;
  const EngineErrorEntry* entry = FindEngineError(code, &position);
  if (!entry) return code;

  int32_t host = entry->hostCode;
  bool extended = file && (file->engineFlags & kEngineExtErrors) != 0;
  if (!extended && host != kHostFileSystem) return host;

  std::string message;
  if (host == kHostFileSystem) {
    // The entry's position selects the message: position 3 asks for 4004.
    message = LocalisedOr(kEngineMessageBase + position, entry->message);
    char codeText[16];
    std::snprintf(codeText, sizeof codeText, "%d", static_cast<int>(code));
    Kex$setfileerror(codeText, message.c_str());
    if (Logging(file)) {
      file->trace->StartLine();
      file->trace->Message("Extended Error Information: ", false);
      file->trace->Message(message.c_str(), true);
    }
  } else {
    Kex$seterror(host);
    message = Cut(Kex$err_message(host));
  }
  if (extended) {
    char text[kExtendedTextLimit + 1];
    // A non-null file is certain here, since extended requires it. Longer texts are cut to 255
    // characters.
    std::snprintf(text, sizeof text, "File %s, xBase Error (%d): %s",
                  FileNameWithoutDirectory(file->fileName), static_cast<int>(code),
                  message.c_str());
    Kex$PushCString(text);
    Kex$STOP();
  }
  return host;
}
