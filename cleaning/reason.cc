/*
 * Words a failed Status for the log. Reason takes the text from the held-section bound, the
 * system's own message or ReasonText's fixed phrases, in that order, and then adds the native code
 * if there is one.
 */
#include "cleaning/reason.h"

#include <string_view>

#include "cleaning/cp1251.h"
#include "cleaning/slot_text.h"
#include "cleaning/texts.h"

namespace varnholt {
namespace {

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// later; kinds that break out get the general text.
std::string_view ReasonText(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      return texts::kWhyNotFound;
    case ErrorKind::kAccessDenied:
      return texts::kWhyAccess;
    case ErrorKind::kNoSpace:
      return texts::kWhyNoSpace;
    case ErrorKind::kIo:
      return texts::kWhyIo;
    case ErrorKind::kExists:
      return texts::kWhyExists;
    case ErrorKind::kBusy:
      return texts::kWhyBusy;
    case ErrorKind::kReadOnlyFs:
      return texts::kWhyReadOnlyFs;
    case ErrorKind::kNotRegular:
    case ErrorKind::kFolder:
      return texts::kWhyNotRegular;
    case ErrorKind::kNameTooLong:
      return texts::kWhyNameTooLong;
    case ErrorKind::kShortWrite:
      return texts::kWhyShortWrite;
    case ErrorKind::kChanged:
    case ErrorKind::kChangedAtReplace:
      return texts::kWhyChanged;
    case ErrorKind::kTaken:
      return texts::kWhyTaken;
    case ErrorKind::kForeign:
    case ErrorKind::kOpenToOthers:  // only ever a refusal, whose box says no more
      return texts::kWhyForeign;
    case ErrorKind::kNoMemory:
      return texts::kWhyNoMemory;
    case ErrorKind::kTooLarge:  // told with the bound, by Reason
    case ErrorKind::kNone:
    case ErrorKind::kOther:
      break;
  }
  return texts::kWhyOther;
}

}  // namespace

std::string Reason(const Status& s, std::uint32_t held_section_mib) {
  std::string why;
  if (s.kind() == ErrorKind::kTooLarge) {
    why = Fill<texts::kWhyTooLarge>(held_section_mib);
  } else if (s.kind() == ErrorKind::kOther && !s.os_text().empty()) {
    why = Utf8ToCp1251(s.os_text());
  } else {
    why = ReasonText(s.kind());
  }
  // Zero means no system error lies behind the status, as when a run's own comparison of bytes
  // fails: the words then stand alone.
  if (s.native_code() == 0) return why;
  return Fill<texts::kWithCode>(why, s.native_code());
}

}  // namespace varnholt
