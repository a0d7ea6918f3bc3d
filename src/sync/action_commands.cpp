#include <vector>

#include "sync/engine.h"
#include "sync/proposal.h"

namespace quillmar {

namespace {

// Calls `change` for the node of every selected row and repaints the row.
template <typename Change>
void ChangeSelectedRows(TFileList& list, TSyncHost& host, Change&& change) {
  const std::vector<int> rows = host.SelectedRows();
  if (rows.empty())
    return;
  // Rows by position in one walk, so a large selection costs no walk per row.
  std::vector<TFileNode*> nodes;
  nodes.reserve(static_cast<std::size_t>(list.Count));
  for (TFileNode* node : list.FileNodes())
    nodes.push_back(node);
  for (const int row : rows) {
    if (row < 0 || row >= static_cast<int>(nodes.size()))
      continue;
    change(*nodes[static_cast<std::size_t>(row)]);
    host.RepaintRow(row);
  }
}

}  // namespace

void TSyncEngine::SetSelectedActions(TFileAction code) {
  ChangeSelectedRows(FileList, host_,
                     [code](TFileNode& node) { node.Action = ChangeAction(node, code); });
  host_.AutoSizeColumn(7, 4);
  UpdateStatistics();
}

void TSyncEngine::RestoreSelectedProposals() {
  ChangeSelectedRows(FileList, host_, [](TFileNode& node) {
    // Through ChangeAction, so a proposal never comes back for a side that is gone.
    node.Action = ChangeAction(node, node.ProposedAction);
  });
  host_.AutoSizeColumn(7, 4);
  UpdateStatistics();
}

void TSyncEngine::SelectByAction(TFileAction code, bool select) {
  TFileNode* node;
  std::int32_t index = 0;
  FileList.StartIteration(node);
  while (FileList.IterateIndexed(node, index)) {
    if (node->Action == code)
      host_.SetRowSelected(index, select);
  }
}

void TSyncEngine::SelectEqualSized() {
  TFileNode* node;
  std::int32_t index = 0;
  FileList.StartIteration(node);
  while (FileList.IterateIndexed(node, index)) {
    if (node->LocalSize == node->RemoteSize)
      host_.SetRowSelected(index, true);
  }
}

}  // namespace quillmar
