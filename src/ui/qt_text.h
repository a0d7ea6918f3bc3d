#pragma once

#include <QString>
#include <string>

namespace quillmar {

// The core keeps text as UTF-8 in std::string; widgets take QString.
inline QString ToQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQt(const QString& text) {
  return text.toStdString();
}

}  // namespace quillmar
