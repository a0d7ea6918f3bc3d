#include "sync/engine.h"

#include <exception>
#include <utility>

#include "connect/site_connect.h"
#include "log/file_logger.h"
#include "log/in_out_error.h"
#include "log/multi_logger.h"
#include "settings/home_profile.h"
#include "sync/list_prefetcher.h"

namespace quillmar {

namespace {

constexpr const char* kProtocolFileName = "FTP-Protokoll.txt";

}  // namespace

TSyncEngine::TSyncEngine(TSyncHost& host)
    : ConnectionFactory(&ConnectSite),
      host_(host),
      statistics_(ClearedStatistics(TStatisticsView())) {}

TSyncEngine::~TSyncEngine() {
  FreeConnection();
}

void TSyncEngine::SetProfile(std::unique_ptr<THomeProfile> profile) {
  profile_ = std::move(profile);
  FileList.Clear();
  LeftoverUploads.clear();
  host_.ClearGrid();
  ClearStatistics();
  LastComparison = {};
  host_.UpdateCommandStates(busy_);
}

void TSyncEngine::SetBusy(bool busy) {
  busy_ = busy;
  host_.UpdateCommandStates(busy);
}

void TSyncEngine::Log(int level, const std::string& text) const {
  if (run_logger_)
    run_logger_->Log(level, text);
}

void TSyncEngine::StartRunLogger() {
  FreeConnection();
  run_logger_ = CreateRunLogger();
}

void TSyncEngine::OpenConnection(bool transfers) {
  TSiteSession session;
  session.Transfers = transfers;
  session.Logger = run_logger_.get();
  session.ListingLog = file_logger_;
  session.Cancel = &AbortRequested;
  connection_ = ConnectionFactory(*profile_, host_, session);
  connection_->SetProgress([this](std::int64_t bytes) { TransferProgress(bytes); });
}

TSyncEngine::TStepScope::TStepScope(TSyncEngine& engine, bool connect) : engine_(engine) {
  engine_.StartRunLogger();
  if (!connect)
    return;
  try {
    engine_.OpenConnection(false);
  } catch (...) {
    engine_.FreeConnection();
    throw;
  }
}

TSyncEngine::TStepScope::~TStepScope() {
  if (engine_.connection_)
    engine_.connection_->Disconnect(!engine_.AbortRequested);
  engine_.FreeConnection();
}

void TSyncEngine::FreeConnection() {
  // The connection logs to the run logger until it is gone; the file logger belongs to the run
  // logger.
  connection_.reset();
  run_logger_.reset();
  file_logger_ = nullptr;
}

std::unique_ptr<TMultiLogger> TSyncEngine::CreateRunLogger() {
  auto logger = std::make_unique<TMultiLogger>();
  if (auto sink = host_.CreateLogSink())
    logger->AddLogger(std::move(sink));
  file_logger_ = nullptr;
  if (FileLog) {
    const std::string file_name = LogDirectory + kProtocolFileName;
    try {
      auto file_logger = std::make_unique<TFileLogger>(file_name, false);
      file_logger_ = file_logger.get();
      logger->AddLogger(std::move(file_logger));
    } catch (const EInOutError& error) {
      // The operation still runs; the log view says why the file stays empty.
      logger->Log(llError, "Protokolldatei \u201E" + file_name +
                               "\u201C kann nicht geschrieben werden: " + error.what());
    }
  }
  return logger;
}

int TSyncEngine::UpdateStatistics(bool done) {
  int actions = 0;
  statistics_ = ComputeStatistics(FileList, ThousandsSeparator, actions, done);
  if (SkippedLocalDirs > 0) {
    const std::string count = GroupDigits(SkippedLocalDirs, ThousandsSeparator);
    statistics_.SkippedDirs = count;
    statistics_.SkippedDirsHint =
        count +
        (SkippedLocalDirs == 1 ? " lokales Verzeichnis wurde" : " lokale Verzeichnisse wurden") +
        " durch die Filter des Profils ausgelassen.";
  }
  host_.ShowStatistics(statistics_);
  return actions;
}

void TSyncEngine::ClearStatistics() {
  statistics_ = ClearedStatistics(statistics_);
  host_.ShowStatistics(statistics_);
}

void TSyncEngine::ResetProgress() {
  Counters = TRunCounters{};
  current_percent_ = 0;
  host_.ShowProgress(IdleProgress());
  host_.ShowCurrentFile("---");
}

void TSyncEngine::EndRunProgress() {
  // The figures stay in the box; with no totals, later transfers (listings) show nothing.
  Counters.TotalBytes = 0;
  Counters.TotalFiles = 0;
  host_.ShowCurrentFile("---");
}

void TSyncEngine::TransferProgress(std::int64_t bytes_done) {
  // A comparison reports the bytes of its listings too; it shows nothing.
  if (Counters.TotalBytes == 0 && Counters.TotalFiles == 0)
    return;
  Counters.CurrentBytes = bytes_done;
  std::string title;
  const TProgressView view =
      ComputeProgress(Counters, bytes_done, clock_(), ThousandsSeparator, title);
  current_percent_ = view.CurrentPercent;
  host_.ShowProgress(view);
  host_.SetApplicationTitle(title);
}

void TSyncEngine::FileDone() {
  if (Counters.TotalFiles == 0)
    return;
  ++Counters.DoneFiles;
  std::string title;
  // The bytes of a finished transfer are in DoneBytes already.
  TProgressView view = ComputeProgress(Counters, 0, clock_(), ThousandsSeparator, title);
  view.CurrentPercent = current_percent_;
  host_.ShowProgress(view);
  host_.SetApplicationTitle(title);
}

void TSyncEngine::Cancel() {
  // Called on the window's thread while the operation runs on its own: the flag ends the
  // operation's socket waits within one slice and its loops at the next entry.
  host_.AddLogLine(llInfo, "ABBRUCH ANGEFORDERT");
  AbortRequested = true;
}

}  // namespace quillmar
