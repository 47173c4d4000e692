// The one place where the program's Windows-1251 texts and the engine's path bytes become
// Qt strings and back.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace varnholt {

// A Windows-1251 text for display. Every byte decodes, 0x98 included.
QString FromCp1251(std::string_view text);

// A log line for display: its Windows-1251 text, and each name in it (log_name.h) as the
// file system's bytes read as UTF-8, escaped as \xHH where they are no text.
QString FromLogLine(std::string_view line);

// Paths cross as the file system's own bytes, never through Windows-1251.
QString PathToQString(std::string_view path);
std::string PathFromQString(const QString& path);

}  // namespace varnholt
