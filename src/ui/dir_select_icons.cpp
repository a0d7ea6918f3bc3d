/*
 * Provides icons for the folder picker: the base QFileIconProvider is asked first, and when it
 * returns a null icon, the style's folder, file or drive picture is used instead. Those pictures
 * are fetched once, in the constructor.
 */
#include "ui/dir_select_icons.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyle>

namespace quillmar {

TDirSelectIconProvider::TDirSelectIconProvider()
    : folder_(QApplication::style()->standardIcon(QStyle::SP_DirIcon)),
      file_(QApplication::style()->standardIcon(QStyle::SP_FileIcon)),
      drive_(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon)) {}

QIcon TDirSelectIconProvider::icon(IconType type) const {
  QIcon themed = QFileIconProvider::icon(type);
  if (!themed.isNull())
    return themed;
  switch (type) {
    case Folder:
      return folder_;
    case Drive:
    case Computer:
      return drive_;
    default:
      return file_;
  }
}

QIcon TDirSelectIconProvider::icon(const QFileInfo& info) const {
  QIcon themed = QFileIconProvider::icon(info);
  if (!themed.isNull())
    return themed;
  // Root paths such as "/" get the drive picture; this test comes first because a root would also
  // pass the isDir test.
  if (info.isRoot())
    return drive_;
  return info.isDir() ? folder_ : file_;
}

}  // namespace quillmar
