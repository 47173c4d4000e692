// The one place where the program's Windows-1251 texts and the engine's path bytes become
// Qt strings and back.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace varnholt {

// A Windows-1251 text for display. Every byte decodes, 0x98 included.
QString FromCp1251(std::string_view text);

// Paths cross as the file system's own bytes, never through Windows-1251.
QString PathToQString(std::string_view path);
std::string PathFromQString(const QString& path);

}  // namespace varnholt
