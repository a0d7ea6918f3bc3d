#pragma once

#include <QIcon>
#include <QPixmap>

namespace quillmar {

// The pictures of the commands, menus and the grid, by index:
// 0 upload, 1 download, 2 delete local, 3 delete remote, 4 time synchronisation, 5 no action,
// 6 edit profile, 7 delete profile, 8 new profile, 9 copy profile.
inline constexpr int kFilePictureCount = 10;

// The picture of a file list action (TFileAction code 0..5) as the grid shows it.
int ActionPictureIndex(int action);

QIcon FileIcon(int index);
// 16 x 16 pixels, for painting into grid cells.
const QPixmap& FilePixmap(int index);
// The program's picture (32 x 32 in the main window, larger in the information dialog).
QIcon ProgramIcon();
QPixmap ProgramPixmap(int size = 32);

}  // namespace quillmar
