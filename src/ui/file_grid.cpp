#include "ui/file_grid.h"

namespace quillmar {

TFileGrid::TFileGrid(TFileList&, QWidget* parent) : QTableView(parent) {}
TFileGrid::~TFileGrid() = default;

}  // namespace quillmar
