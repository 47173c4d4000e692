// Text that comes from outside the program (a save's path, an argument, a name in the log)
// shown so that it can neither forge a line of the log nor steer a terminal, nor show as
// another name.
#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// text, a path's bytes or UTF-8, with each byte of a control character (U+0000 to U+001F,
// U+007F, U+0080 to U+009F), of a line or paragraph separator (U+2028, U+2029) or of a
// bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and
// each byte that is not part of well-formed UTF-8 written as \xHH, in upper-case hex:
// "a\nb" becomes "a\x0Ab". Everything else, backslashes included, stays as it is, so that
// Windows paths and Cyrillic read as they are.
std::string Escaped(std::string_view text);

// True when the Windows-1251 text holds a control character, that is when Escaped would
// change the text's UTF-8 form. A table look-up a byte: the log asks it of every line.
bool Cp1251HasControl(std::string_view cp1251);

}  // namespace varnholt
