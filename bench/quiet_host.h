/*
 * Implements the sync host interface with no visible output: display, grid and progress calls do
 * nothing, a password prompt gets an empty string, and log sinks discard every line. Message box
 * texts are collected in Boxes so a benchmark can look for errors afterwards.
 */
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"
#include "sync/host.h"
#include "util/message_box.h"

namespace quillmar::bench {

// A window that shows nothing; the protocol goes nowhere, message boxes are kept for errors.
class TQuietHost : public quillmar::TSyncHost {
 public:
  std::vector<std::string> Boxes;

  std::string AskPassword(const std::string&) override { return std::string(); }
  // Each text is kept in order and answered with kIdOk, so a run never waits on a user.
  int MessageBox(const std::string& text, int) override {
    Boxes.push_back(text);
    return quillmar::kIdOk;
  }
  void Beep() override {}
  void EditProfile() override {}
  void ShowCurrentFile(const std::string&) override {}
  void ShowTimeSlip(const std::string&) override {}
  void ShowStatistics(const quillmar::TStatisticsView&) override {}
  void ShowProgress(const quillmar::TProgressView&) override {}
  void SetApplicationTitle(const std::string&) override {}
  void UpdateCommandStates(bool) override {}
  // Each call hands the caller a new logger of its own, which drops every line.
  std::unique_ptr<quillmar::TLogger> CreateLogSink() override {
    return std::make_unique<TNullLogger>();
  }
  void AddLogLine(int, const std::string&) override {}
  void ClearGrid() override {}
  void FillGrid(bool, int) override {}
  void RepaintRow(int) override {}
  void FitResultColumn(const quillmar::TFileNode&, int) override {}
  void AutoSizeColumn(int, int) override {}
  std::vector<int> SelectedRows() override { return {}; }
  void SetRowSelected(int, bool) override {}

 private:
  class TNullLogger : public quillmar::TLogger {
   public:
    void WriteLine(int, std::string_view) override {}
  };
};

}  // namespace quillmar::bench
