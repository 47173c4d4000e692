#include "ui/qt/encoding_qt.h"

#include <QByteArray>
#include <QFile>

#include "cleaning/cp1251.h"
#include "cleaning/log_name.h"

namespace varnholt {

QString FromCp1251(std::string_view text) {
  QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  QChar* dst = out.data();
  // Every code point of the code page lies in the BMP, so one QChar holds it.
  for (const char c : text) *dst++ = QChar(static_cast<char16_t>(CodePointFromCp1251(c)));
  return out;
}

QString FromLogLine(std::string_view line) {
  if (!HasLogName(line)) return FromCp1251(line);
  return QString::fromStdString(ShownLogLine(line));
}

QString PathToQString(std::string_view path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

std::string PathFromQString(const QString& path) {
  const QByteArray bytes = QFile::encodeName(path);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace varnholt
