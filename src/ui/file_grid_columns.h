#pragma once

#include <Qt>
#include <array>

#include "sync/file_list.h"

namespace quillmar {

// The grid's columns, 0-based as Qt counts them; the grid's own interface counts them 1..8.
enum TGridColumn : int {
  kColAction = 0,  // the action's picture
  kColPath = 1,
  kColLocalDate = 2,
  kColLocalSize = 3,
  kColRemoteDate = 4,
  kColRemoteSize = 5,
  kColActionName = 6,
  kColResult = 7,
};

inline constexpr int kGridColumnCount = 8;

inline constexpr std::array<const char*, kGridColumnCount> kGridHeadings = {
    "",
    "Dateiname",
    "Datum lokal",
    "Gr\u00F6\u00DFe lokal",
    "Datum remote",
    "Gr\u00F6\u00DFe remote",
    "Aktion",
    "Ergebnis"};

// The widths the grid starts with, before its first fill.
inline constexpr std::array<int, kGridColumnCount> kGridDesignWidths = {26, 137, 84,  95,
                                                                        95, 98,  103, 112};

// The list's sort key for a click on a column's heading.
inline constexpr std::array<TFileSortKey, kGridColumnCount> kGridSortKeys = {
    skAction, skPath, skLocalDate, skLocalSize, skRemoteDate, skRemoteSize, skAction, skResult};

// Sizes stand right-aligned, cells and headings alike.
inline Qt::Alignment GridColumnAlignment(int column) {
  const bool right = column == kColLocalSize || column == kColRemoteSize;
  return (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

}  // namespace quillmar
