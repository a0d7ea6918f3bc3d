#include "ui/pictures.h"

#include <QString>
#include <array>

// The resources live in a static library: nothing references their object file, so it is
// registered by hand before the first picture is loaded.
static void RegisterPictureResources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(pictures);
    return true;
  }();
  (void)registered;
}

namespace quillmar {
namespace {

QString FilePicturePath(int index) {
  RegisterPictureResources();
  return QStringLiteral(":/pictures/file_%1.svg").arg(index);
}

}  // namespace

int ActionPictureIndex(int action) {
  // faNoAction (0) shows picture 5; the other actions 1..5 show pictures 0..4.
  if (action < 0 || action > 5)
    return 5;
  return action == 0 ? 5 : action - 1;
}

QIcon FileIcon(int index) {
  if (index < 0 || index >= kFilePictureCount)
    return {};
  return QIcon(FilePicturePath(index));
}

const QPixmap& FilePixmap(int index) {
  static std::array<QPixmap, kFilePictureCount> cache;
  static const QPixmap none;
  if (index < 0 || index >= kFilePictureCount)
    return none;
  if (cache[index].isNull())
    cache[index] = FileIcon(index).pixmap(16, 16);
  return cache[index];
}

QIcon ProgramIcon() {
  RegisterPictureResources();
  return QIcon(QStringLiteral(":/pictures/quillmar.svg"));
}

QPixmap ProgramPixmap(int size) {
  return ProgramIcon().pixmap(size, size);
}

}  // namespace quillmar
