/*
 * Picks a text and an attribute name for a declaration error code, prefers the host's own message,
 * and passes them to the host's error services, whose answer goes back to the caller.
 */
#include "driver/decl_reports.h"

#include "hostif/decl_error_services.h"
#include "hostif/error_services.h"

bool HostMessage(int32_t id, std::string* text) {
  const char* message = Kex$IsfGetMsg(id);
  if (!message) return false;
  text->assign(message);
  if (text->size() > kMessageLimit) text->resize(kMessageLimit);
  return true;
}

int32_t FieldDeclarationError(Drv_FLD* field, int32_t code) {
  const char* text = "Internal Error";
  const char* attribute = "Unknown";
  if (code == kDeclBadNameForm) {
    text = "Invalid Picture in NAME";
    attribute = "NAME";
  } else if (code == kDeclBadPicture) {
    text = "Invalid Picture";
    attribute = "PICTURE";
  } else if (code == kFieldNameMismatch) {
    // Without a built-in text, the service gets a null text unless the host has a message.
    text = nullptr;
    attribute = "NAME";
  }
  std::string message;
  // Code 700 asks for message 220701.
  bool localised = HostMessage(kFieldMessageBase + code, &message);
  if (!localised && text) message = text;
  return DFSetFielderror(field, code, localised || text ? message.c_str() : nullptr, attribute);
}

int32_t MemoDeclarationError(Drv_MCB* memo, int32_t code) {
  const char* text = "Internal Error";
  const char* attribute = "Unknown";
  if (code == kDeclBadNameForm) {
    text = "Incorrectly formed Name";
    attribute = "NAME";
  } else if (code == kDeclNoPairing) {
    text = "No Matching LONG or CHAR(10) in record structure";
    attribute = "NAME";
  }
  std::string message = text;
  // The result can be ignored, because the built-in text stays in place when the host has no
  // message.
  HostMessage(kMemoMessageBase + code, &message);
  return DFSetMemoerror(memo, code, message.c_str(), attribute);
}
