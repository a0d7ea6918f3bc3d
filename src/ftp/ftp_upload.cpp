// Uploads of a connection: direct, or atomic through a temporary name beside the target.
#include "ftp/ftp_upload.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <random>
#include <utility>

#include "ftp/blocking.h"
#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "log/in_out_error.h"

namespace quillmar {
namespace {

// How long the clean-up after a failed or cancelled upload may take, a new login included.
constexpr std::chrono::seconds kCleanupLimit{10};

// A name of the program's own temporary pattern that no other upload picks by chance; without
// the leading dot for a server that refuses such names.
std::string TemporaryUploadName(bool with_dot) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  constexpr const char* kDigits = "0123456789abcdef";
  std::uint64_t bits = generator();
  std::string part;
  for (int i = 0; i < 12; ++i, bits >>= 4)
    part += kDigits[bits & 15];
  return std::string(with_dot ? "." : "") + "quillmar-" + part + ".part";
}

// -1 when the file cannot be read; the upload then names the error itself.
std::int64_t LocalFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::string OctalText(int mode) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777));
  return digits;
}

// Notes whether a transfer moved data: the socket layer reports progress only once the server
// has accepted the command and the data connection is up.
class TTransferWatch {
 public:
  TTransferWatch(TFtpSocket& ftp, bool& moved, std::int64_t* sent = nullptr)
      : ftp_(ftp), saved_(ftp.OnProgress) {
    ftp_.OnProgress = [this, &moved, sent](TFtpSocket& sender, std::int64_t bytes) {
      moved = true;
      if (sent != nullptr)
        *sent = bytes;
      if (saved_)
        saved_(sender, bytes);
    };
  }
  ~TTransferWatch() { ftp_.OnProgress = std::move(saved_); }
  TTransferWatch(const TTransferWatch&) = delete;
  TTransferWatch& operator=(const TTransferWatch&) = delete;

 private:
  TFtpSocket& ftp_;
  TFtpProgressEvent saved_;
};

}  // namespace

bool TFtpUploader::ModeMustBeKept(int Mode) {
  return Mode >= 0 && ((Mode & S_IROTH) == 0 || (Mode & 0111) != 0 || (Mode & 07000) != 0);
}

// Where the copies of one atomic replacement stand.
struct TFtpUploader::TPlacement {
  // The complete new copy, until it takes the target's place.
  std::string Temp;
  bool Placed = false;
  // The old file's name while it is moved aside; set before the move is asked for, so that a
  // cancel in the middle of it is followed by an attempt to move it back.
  std::string Aside;
  bool AsideDone = false;
};

TFtpUploader::TFtpUploader(TFtpSocket& Ftp, const std::atomic<bool>* Cancel,
                           std::function<void()> Relogin)
    : ftp_(Ftp), cancel_(Cancel), relogin_(std::move(Relogin)) {}

bool TFtpUploader::Cancelled() const {
  return (cancel_ != nullptr && cancel_->load()) || BlockingCancelled();
}

bool TFtpUploader::Refused() const {
  return ftp_.Connected && !Cancelled();
}

std::string TFtpUploader::ReplyLine() const {
  return ftp_.Reply.IsEmpty() ? std::string() : ftp_.Reply[0];
}

bool TFtpUploader::NameRefused() const {
  const std::string line = ReplyLine();
  return Refused() && (line.starts_with("550") || line.starts_with("553"));
}

std::string TFtpUploader::TemporaryPath(const std::string& RemoteDir) const {
  return RemoteDir + TemporaryUploadName(dot_names_);
}

void TFtpUploader::Upload(const TUploadJob& Job) {
  if (Job.Atomic)
    StoreAtomic(Job);
  else
    StoreDirect(Job.LocalPath, Job.Target());
}

void TFtpUploader::StoreDirect(const std::string& LocalPath, const std::string& RemotePath) {
  bool data_moved = false;
  try {
    TTransferWatch watch(ftp_, data_moved);
    ftp_.Store(LocalPath, RemotePath);
  } catch (const std::exception&) {
    // Once the server took the upload, its copy is cut short: newer than the local file and
    // of another size, the next comparison would propose to download it over the complete
    // local file. A refused upload left the server's copy as it was.
    if (data_moved)
      RemovePartialUpload(RemotePath);
    throw;
  }
}

void TFtpUploader::StoreAtomic(const TUploadJob& Job) {
  const std::string target = Job.Target();
  // Without SITE CHMOD the temporary copy would get the server's default permissions.
  if (Job.Exists && chmod_refused_ && ModeMustBeKept(Job.Mode)) {
    NoteDirectForMode(Job);
    StoreDirect(Job.LocalPath, target);
    return;
  }
  TPlacement placement;
  placement.Temp = StoreTemporary(Job);
  if (placement.Temp.empty()) {
    StoreDirect(Job.LocalPath, target);
    return;
  }
  try {
    if (CarryMode(placement.Temp, Job)) {
      if (Place(placement, Job))
        return;
      // A server without RNFR still gets the file, the direct way.
      ftp_.Log(llInfo,
               "Der Server kann keine Dateien umbenennen: " + target + " wird direkt hochgeladen");
    } else {
      NoteDirectForMode(Job);
    }
    RemoveTemporary(placement.Temp);
    placement.Temp.clear();
  } catch (const std::exception&) {
    Recover(placement, target);
    throw;
  }
  StoreDirect(Job.LocalPath, target);
}

void TFtpUploader::NoteDirectForMode(const TUploadJob& Job) {
  ftp_.Log(llInfo, Job.Target() + " wird direkt hochgeladen, damit die Rechte " +
                       OctalText(Job.Mode) + " erhalten bleiben");
}

// The complete copy under a temporary name; empty when the server lets none be created in the
// directory (then the file goes there directly). A server that refuses names with a leading dot
// gets temporary names without it for the rest of the connection.
std::string TFtpUploader::StoreTemporary(const TUploadJob& Job) {
  const std::string first = TemporaryPath(Job.RemoteDir);
  if (StoreCopy(Job.LocalPath, first))
    return first;
  std::string refusal = ReplyLine();
  if (dot_names_) {
    const std::string plain = Job.RemoteDir + TemporaryUploadName(false);
    if (StoreCopy(Job.LocalPath, plain)) {
      dot_names_ = false;
      ftp_.Log(llInfo, "Der Server lehnt Namen mit einem Punkt am Anfang ab (" + refusal +
                           "): tempor\u00E4re Dateien hei\u00DFen ab jetzt quillmar-\u2026.part");
      return plain;
    }
    refusal = ReplyLine();
  }
  ftp_.Log(llInfo, "Der Server l\u00E4sst in " + Job.RemoteDir +
                       " keine tempor\u00E4re Datei anlegen (" + refusal + "): " + Job.Target() +
                       " wird direkt hochgeladen");
  return std::string();
}

// One STOR of the whole file; false when the server refused the name before anything was sent.
bool TFtpUploader::StoreCopy(const std::string& LocalPath, const std::string& RemotePath) {
  const std::int64_t size = LocalFileSize(LocalPath);
  bool data_moved = false;
  try {
    std::int64_t sent = -1;
    {
      TTransferWatch watch(ftp_, data_moved, &sent);
      ftp_.Store(LocalPath, RemotePath);
    }
    if (size >= 0 && sent != size) {
      throw EInOutError("Unvollst\u00E4ndige \u00DCbertragung: " + std::to_string(sent) + " von " +
                        std::to_string(size) + " Bytes gesendet: " + LocalPath);
    }
    return true;
  } catch (const EUnexpectedReply&) {
    if (!data_moved && NameRefused())
      return false;
    if (data_moved)
      RemovePartialUpload(RemotePath);
    throw;
  } catch (const std::exception&) {
    if (data_moved)
      RemovePartialUpload(RemotePath);
    throw;
  }
}

// Gives the temporary copy the old file's permissions. False when the server refuses and the
// permissions matter enough for a direct upload.
bool TFtpUploader::CarryMode(const std::string& TempPath, const TUploadJob& Job) {
  if (!Job.Exists || Job.Mode < 0)
    return true;
  if (!chmod_refused_) {
    try {
      ftp_.SiteChmod(Job.Mode, TempPath);
      return true;
    } catch (const EUnexpectedReply&) {
      if (!Refused())
        throw;
    }
    chmod_refused_ = true;
    ftp_.Log(llInfo, "Der Server lehnt SITE CHMOD ab (" + ReplyLine() +
                         "): ersetzte Dateien erhalten die Rechte, die er neuen Dateien gibt");
  }
  return !ModeMustBeKept(Job.Mode);
}

// RNFR/RNTO onto the target. False when the server renames nothing at all (RNFR refused).
bool TFtpUploader::Place(TPlacement& Placement, const TUploadJob& Job) {
  try {
    if (!ftp_.RenameTogether(Placement.Temp, Job.Target())) {
      if (!Refused())
        ftp_.RaiseReplyError();
      return false;
    }
    Placement.Placed = true;
    return true;
  } catch (const EUnexpectedReply&) {
    if (!Refused())
      throw;
  }
  ReplaceBeside(Placement, Job);
  return true;
}

// For a server that does not rename onto an existing name: the old file moves aside, the new
// one takes its name, and only then the old one is deleted. A refusal in between moves the old
// file back (Recover).
void TFtpUploader::ReplaceBeside(TPlacement& Placement, const TUploadJob& Job) {
  const std::string target = Job.Target();
  Placement.Aside = TemporaryPath(Job.RemoteDir);
  ftp_.Log(llInfo, "Der Server benennt nicht auf die vorhandene Datei " + target +
                       " um: sie wird vorher nach " + Placement.Aside + " verschoben");
  ftp_.RenameFile(target, Placement.Aside);
  Placement.AsideDone = true;
  ftp_.RenameFile(Placement.Temp, target);
  Placement.Placed = true;
  DeleteAside(Placement, target);
}

void TFtpUploader::DeleteAside(const TPlacement& Placement, const std::string& Target) {
  try {
    ftp_.DeleteFile(Placement.Aside);
  } catch (const std::exception& error) {
    ftp_.Log(llError, "Die alte Fassung von " + Target + " bleibt als " + Placement.Aside +
                          " auf dem Server: " + error.what());
  }
}

// After a failure or cancel between the complete temporary copy and its rename: the old file
// goes back under its name if it was moved aside, and the temporary copy is removed once the
// target holds a complete file again. Every name left behind is logged.
void TFtpUploader::Recover(TPlacement& Placement, const std::string& Target) {
  if (Placement.Placed || Placement.Temp.empty())
    return;
  const bool moved = !Placement.Aside.empty();
  const bool ran = CleanUp(
      moved ? "die alte Fassung zur\u00FCckzuholen" : "die tempor\u00E4re Datei zu l\u00F6schen",
      moved, [&] { RecoverSteps(Placement, Target); });
  if (!ran) {
    if (moved) {
      ftp_.Log(llError, "Die alte Fassung von " + Target + " liegt m\u00F6glicherweise unter " +
                            Placement.Aside + " auf dem Server");
    }
    ftp_.Log(llError, "Die tempor\u00E4re Datei " + Placement.Temp +
                          " bleibt auf dem Server: keine Verbindung");
  }
}

void TFtpUploader::RecoverSteps(TPlacement& Placement, const std::string& Target) {
  if (!Placement.Aside.empty()) {
    bool aside_exists = Placement.AsideDone;
    try {
      ftp_.RenameFrom(Placement.Aside);
      aside_exists = true;
      ftp_.RenameTo(Target);
      ftp_.Log(llInfo, "Die alte Fassung steht wieder unter " + Target);
      Placement.Aside.clear();
    } catch (const std::exception& error) {
      // Refused RNFR: the old file never left its name.
      if (aside_exists) {
        ftp_.Log(llError, "Die alte Fassung von " + Target + " bleibt als " + Placement.Aside +
                              " auf dem Server: " + error.what());
        // Whether the new copy took the target's name before the cancel is not known here.
        ftp_.Log(llError, "Die tempor\u00E4re Datei " + Placement.Temp +
                              " bleibt m\u00F6glicherweise auf dem Server");
        return;
      }
      Placement.Aside.clear();
    }
  }
  try {
    ftp_.DeleteFile(Placement.Temp);
    ftp_.Log(llInfo, "Tempor\u00E4re Datei auf dem Server gel\u00F6scht: " + Placement.Temp);
  } catch (const std::exception& error) {
    ftp_.Log(llError, "Die tempor\u00E4re Datei " + Placement.Temp +
                          " kann nicht gel\u00F6scht werden: " + error.what());
  }
}

// Deletes the truncated copy of a failed or cancelled upload.
void TFtpUploader::RemovePartialUpload(const std::string& RemotePath) {
  const bool ran = CleanUp("die unvollst\u00E4ndige Datei zu l\u00F6schen", false, [&] {
    try {
      ftp_.DeleteFile(RemotePath);
      ftp_.Log(llInfo, "Unvollst\u00E4ndige Datei auf dem Server gel\u00F6scht: " + RemotePath);
    } catch (const std::exception& error) {
      ftp_.Log(llError, "Die unvollst\u00E4ndige Datei " + RemotePath +
                            " kann nicht gel\u00F6scht werden: " + error.what());
    }
  });
  if (!ran) {
    ftp_.Log(llError, "Die unvollst\u00E4ndige Datei " + RemotePath +
                          " kann nicht gel\u00F6scht werden: keine Verbindung zum Server.");
  }
}

// Deletes a complete temporary copy that is not needed, since the file goes directly.
// A refusal only leaves it for the next run, which deletes leftovers.
void TFtpUploader::RemoveTemporary(const std::string& RemotePath) {
  try {
    ftp_.DeleteFile(RemotePath);
  } catch (const EUnexpectedReply& error) {
    if (!Refused())
      throw;
    ftp_.Log(llError, "Die tempor\u00E4re Datei " + RemotePath +
                          " kann nicht gel\u00F6scht werden: " + error.what());
  }
}

// Runs clean-up steps on the server. After a failure the socket layer has read the server's
// final reply, so the connection serves them. After a cancel it may still owe replies of the
// broken-off command, or it was closed: the server is known to be there, so one new login
// serves them, within a short limit; so does a lost connection when ReloginWhenLost. The
// cancel stays in force for whatever follows. False when the steps could not run.
bool TFtpUploader::CleanUp(const std::string& Why, bool ReloginWhenLost,
                           const std::function<void()>& Steps) {
  const bool cancelled = Cancelled();
  if (!cancelled && !ftp_.Connected && !ReloginWhenLost)
    return false;
  const bool sticky = BlockingCancelled();
  // The cancel token stays set; the clean-up waits without it, within its own limit.
  TThreadAbortScope without_cancel(nullptr);
  if (cancelled) {
    ResetBlockingCancel();
    try {
      ftp_.Close();
    } catch (const std::exception&) {
    }
  }
  bool ran = false;
  try {
    TBlockingDeadline limit(kCleanupLimit);
    if (!ftp_.Connected) {
      ftp_.Log(llInfo, "Neue Anmeldung, um " + Why);
      relogin_();
    }
    ran = true;
    Steps();
  } catch (const std::exception& error) {
    ftp_.Log(llError, "Neue Anmeldung fehlgeschlagen: " + std::string(error.what()));
  }
  if (sticky)
    WSACancelBlockingCall();
  return ran;
}

}  // namespace quillmar
