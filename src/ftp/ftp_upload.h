#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "remote/remote_connection.h"

namespace quillmar {

class TFtpSocket;

// The uploads over one connection, with what they learn about the server on
// the way (it refuses SITE CHMOD, or names that begin with a dot).
//
// An atomic upload puts the file under a temporary name beside the target and lets it take the
// target's place only when it is complete. The live file is never deleted: a server that does
// not rename onto an existing name gets the old file moved aside first and deleted only once
// the new one stands under the target's name; a failure or cancel in between moves it back.
// Every remote name a failure leaves behind is logged. Each call throws the error that fails
// the entry.
class TFtpUploader {
 public:
  // Cancel: the operation's cancel token (nullptr for none). Relogin logs in again on Ftp, for
  // the clean-up after a cancel or a lost connection.
  TFtpUploader(TFtpSocket& Ftp, const std::atomic<bool>* Cancel, std::function<void()> Relogin);

  // Atomic or direct, as the job says.
  void Upload(const TUploadJob& Job);

  // True when a replaced file of this mode must keep it although the server refuses SITE
  // CHMOD: a file others may not read would become readable by every visitor, a program would
  // stop running.
  static bool ModeMustBeKept(int Mode);

 private:
  struct TPlacement;

  void StoreDirect(const std::string& LocalPath, const std::string& RemotePath);
  void StoreAtomic(const TUploadJob& Job);
  void NoteDirectForMode(const TUploadJob& Job);
  std::string StoreTemporary(const TUploadJob& Job);
  bool StoreCopy(const std::string& LocalPath, const std::string& RemotePath);
  bool CarryMode(const std::string& TempPath, const TUploadJob& Job);
  bool Place(TPlacement& Placement, const TUploadJob& Job);
  void ReplaceBeside(TPlacement& Placement, const TUploadJob& Job);
  void DeleteAside(const TPlacement& Placement, const std::string& Target);
  void Recover(TPlacement& Placement, const std::string& Target);
  void RecoverSteps(TPlacement& Placement, const std::string& Target);
  void RemoveTemporary(const std::string& RemotePath);
  void RemovePartialUpload(const std::string& RemotePath);
  bool CleanUp(const std::string& Why, bool ReloginWhenLost, const std::function<void()>& Steps);

  bool Cancelled() const;
  // A refusal by the server, as opposed to a lost connection or a cancel.
  bool Refused() const;
  // The refusal of a name: 550 or 553 to a STOR that sent nothing.
  bool NameRefused() const;
  std::string ReplyLine() const;
  std::string TemporaryPath(const std::string& RemoteDir) const;

  TFtpSocket& ftp_;
  const std::atomic<bool>* cancel_;
  std::function<void()> relogin_;
  bool chmod_refused_ = false;
  bool dot_names_ = true;
};

}  // namespace quillmar
