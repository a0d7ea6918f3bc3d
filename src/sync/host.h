#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/logger.h"
#include "remote/server_identity.h"

namespace quillmar {

class TFileNode;

// What the statistics box shows. The engine computes every text; the host only displays them.
struct TStatisticsView {
  // Indexed by TFileAction: the count and byte labels of the six action rows, and the tool-tips
  // of the count labels ("1.000 Bytes"; empty for Zeitsync and Keine Aktion).
  std::array<std::string, 6> ActionCount;
  std::array<std::string, 6> ActionBytes;
  std::array<std::string, 6> ActionHint;
  std::string Files;      // "Dateien"
  std::string FilesHint;  // "Zu übertragende Bytes: …"
  std::string FilesLocal;
  std::string FilesRemote;
  std::string BytesLocal;
  std::string BytesRemote;
  // The same byte totals in readable units ("321,0 MB"; "---" for 0), by TFileAction and side.
  std::array<std::string, 6> ActionSize;
  std::string SizeLocal;
  std::string SizeRemote;
  // How many local directories the profile's filters left out ("3"; empty for none), and a
  // sentence saying so.
  std::string SkippedDirs;
  std::string SkippedDirsHint;
  // The counts are of the entries a run carried out, not of the proposals.
  bool Done = false;
};

// One transfer in flight during a run, as the progress box lists it.
struct TTransferView {
  std::string Name;  // the entry's path below the roots ("img/logo.png")
  bool Upload = true;
  std::int64_t Done = 0;   // bytes so far
  std::int64_t Total = 0;  // the file's size
};

// What the progress box shows during a run.
struct TProgressView {
  int CurrentPercent = 0;        // 0..100
  int OverallPercent = 0;        // 0..100
  std::string BytesTransferred;  // "1.024  /  2.048"
  std::string TimeElapsed;       // "01:02:03"
  std::string Speed;             // "128,0 KByte/s"
  std::string Files;             // "3 / 10", files done of files to do
  std::string Remaining;         // "00:01:20"; "---" until the run has gone on a few seconds
  // Every transfer in flight, one per busy connection, in the order the connections took
  // them; empty between transfers and when idle.
  std::vector<TTransferView> Transfers;
};

// Everything the synchronisation engine needs of a window. The desktop program implements it
// with widgets, the command-line front end for a terminal, the tests with a recorder. It also
// answers the questions of a login (TrustCertificate).
//
// The engine may run on a thread of its own. Events (the labels, statistics, progress, title,
// command states, log lines, rows and columns of the grid, the beep) may be called from any
// thread: a window hands them, with copies of their arguments, to its own thread and returns at
// once. Questions (password, message box, certificate, profile editor) block the engine until
// the answer is there. ClearGrid, FillGrid and Flush return once the window has applied them and
// everything posted before.
class TSyncHost : public TLoginQuestions {
 public:
  virtual ~TSyncHost() = default;

  // --- Questions -----------------------------------------------------------------------------
  // Asks for the password of a profile; empty when the user cancels.
  virtual std::string AskPassword(const std::string& profile_name) = 0;
  // A modal message box with the application title as caption; returns the button's code.
  virtual int MessageBox(const std::string& text, int flags) = 0;
  // TrustCertificate (TLoginQuestions): a server certificate that did not verify or has
  // changed; true pins it in the profile. Hosts that cannot ask refuse.
  // Opens the profile editor on the current profile (after "Dem aktuellen Profil fehlen …").
  virtual void EditProfile() = 0;

  // --- Events --------------------------------------------------------------------------------
  // The information beep (type 64) after a faultless automatic run.
  virtual void Beep() = 0;
  // The current-file label ("---" when idle).
  virtual void ShowCurrentFile(const std::string& text) = 0;
  // The clock-offset label ("L = R+5 min").
  virtual void ShowTimeSlip(const std::string& text) = 0;
  virtual void ShowStatistics(const TStatisticsView& view) = 0;
  virtual void ShowProgress(const TProgressView& view) = 0;
  // The task-bar text ("42 % Quillmar", or kProgramTitle when idle).
  virtual void SetApplicationTitle(const std::string& title) = 0;
  // Called on every change of Busy: enable or disable the commands.
  virtual void UpdateCommandStates(bool busy) = 0;

  // The log view's sink for a run logger (the engine adds the file logger itself). Its lines
  // are events too.
  virtual std::unique_ptr<TLogger> CreateLogSink() = 0;
  // A line written straight into the log view ("ABBRUCH ANGEFORDERT").
  virtual void AddLogLine(int level, const std::string& text) = 0;

  // Runs `work` where the grid's data may be written: on the window's thread, after the events
  // posted before it. The run hands each entry's result to the file list this way, so that the
  // grid never reads a node another thread writes. Hosts without a thread of their own run it
  // at once.
  virtual void Post(std::function<void()> work) { work(); }
  // Returns once everything posted before has been handled.
  virtual void Flush() {}

  // --- The file grid. Rows are zero-based positions in the file list. ------------------------
  // Empties the grid; on return it shows nothing of the list, which the engine may then fill.
  virtual void ClearGrid() = 0;
  // Rebinds all rows to the list; `sort_column` is the column shown as sorted (1 icons, 2 name).
  virtual void FillGrid(bool auto_size, int sort_column) = 0;
  virtual void RepaintRow(int row) = 0;
  // Widens the result column for the node's result if needed and repaints that cell. Off the
  // window's thread only from inside Post, since it reads the node.
  virtual void FitResultColumn(const TFileNode& node, int row) = 0;
  // Fits one column (1-based, as the grid counts them) to its texts with the margin.
  virtual void AutoSizeColumn(int column, int margin) = 0;
  // The selected rows, in the order the grid reports them. Window's thread only (the action
  // commands), as is SetRowSelected.
  virtual std::vector<int> SelectedRows() = 0;
  virtual void SetRowSelected(int row, bool selected) = 0;
};

}  // namespace quillmar
