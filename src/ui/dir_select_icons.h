#pragma once

#include <QFileIconProvider>
#include <QIcon>

namespace quillmar {

// The desktop's icons for folders and files, with the style's own pictures where the desktop
// has no icon theme, so the picker never shows bare names. Safe to call from the model's worker
// thread: the fallbacks are made once, on the thread that creates the provider.
class TDirSelectIconProvider : public QFileIconProvider {
 public:
  TDirSelectIconProvider();
  QIcon icon(IconType type) const override;
  QIcon icon(const QFileInfo& info) const override;

 private:
  QIcon folder_;
  QIcon file_;
  QIcon drive_;
};

}  // namespace quillmar
