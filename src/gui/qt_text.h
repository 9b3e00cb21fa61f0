// Engine texts (UTF-8) as Qt texts, and back.
#ifndef SG_GUI_QT_TEXT_H_
#define SG_GUI_QT_TEXT_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/base/os_text.h"

namespace sg::gui {

inline QString qt(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// Paths cross through UTF-8 (path.string() and a path from a narrow string
// would go through the system's code page on Windows and garble Chinese).
inline QString qt_path(const std::filesystem::path& p) { return qt(core::platform::path_to_utf8(p)); }
inline std::filesystem::path to_path(const QString& s) { return core::platform::path_from_utf8(s.toStdString()); }

inline QStringList qt_list(const std::vector<std::string>& items) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(items.size()));
  for (const std::string& item : items) list << qt(item);
  return list;
}
inline std::vector<std::string> std_list(const QStringList& items) {
  std::vector<std::string> list;
  list.reserve(static_cast<std::size_t>(items.size()));
  for (const QString& item : items) list.push_back(item.toStdString());
  return list;
}

}  // namespace sg::gui

#endif  // SG_GUI_QT_TEXT_H_
