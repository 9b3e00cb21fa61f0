// Engine texts (UTF-8) as Qt texts, and back.
#ifndef SG_GUI_QT_TEXT_H_
#define SG_GUI_QT_TEXT_H_

#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

namespace sg::gui {

inline QString qt(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline QString qt_path(const std::filesystem::path& p) { return qt(p.string()); }
inline std::filesystem::path to_path(const QString& s) { return std::filesystem::path(s.toStdString()); }

}  // namespace sg::gui

#endif  // SG_GUI_QT_TEXT_H_
