/*
 * Serves an in-memory FTP file store to every session of a TFaultServer, with switches that make
 * chosen commands, uploads, downloads or renames fail. The constructor hands Serve to the server
 * as its session handler. Serve reads each command, runs the test's hook, applies refusals and
 * passes the rest to Reply, which dispatches to the store, retrieve, rename and chmod helpers.
 * Files, modes, fault switches and the pending rename source are shared between the test thread
 * and the server thread behind mutex_, which each helper takes itself.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fault_server.h"

namespace quillmar::testing {

// A small FTP server in memory on top of the fault server: passive transfers only. Commands
// named in Refuse (as "VERB" or "VERB argument") get a 5xx reply.
class TTinyFtp {
 public:
  // The handler captures this; server_ is declared last, so the maps and mutex exist before any
  // session can run.
  TTinyFtp() : server_([this](TFaultSession& session) { Serve(session); }) {}

  void AddFile(const std::string& path, const std::string& content) {
    std::lock_guard lock(mutex_);
    // Overwrites existing content but leaves modes_ alone, so Mode() gives -1 for a file added
    // here until SetMode or STOR sets one.
    files_[path] = content;
  }
  void Refuse(const std::string& command) {
    std::lock_guard lock(mutex_);
    refused_.insert(command);
  }
  // RETR of this path sends half the file and then resets the data connection.
  void CutDownload(const std::string& path) {
    std::lock_guard lock(mutex_);
    cut_.insert(path);
  }
  // STOR of this path ("*": of any path) takes the data, keeps half of it and then reports a
  // failure, as a server does whose disk runs full.
  void FailUploadAfterData(const std::string& path) {
    std::lock_guard lock(mutex_);
    failed_uploads_.insert(path);
  }
  // RNTO onto an existing name is refused, as some servers do.
  void RefuseRenameOntoExisting() {
    std::lock_guard lock(mutex_);
    no_rename_onto_ = true;
  }
  // STOR of a name that begins with a dot is refused ("553 Prohibited file name").
  void RefuseDotNames() {
    std::lock_guard lock(mutex_);
    no_dot_names_ = true;
  }
  // STOR may overwrite a file but not create one.
  void RefuseCreate() {
    std::lock_guard lock(mutex_);
    no_create_ = true;
  }
  // The first temporary file named by RNFR vanishes right after the reply, as if another run
  // deleted it.
  void VanishAfterFirstRenameFrom() {
    std::lock_guard lock(mutex_);
    vanish_ = true;
  }
  // Runs in the server's thread before each command is handled.
  void OnCommand(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    on_command_ = std::move(hook);
  }
  void SetMode(const std::string& path, int mode) {
    std::lock_guard lock(mutex_);
    modes_[path] = mode;
  }
  // The permission bits a file has; a new one gets 0644.
  int Mode(const std::string& path) {
    std::lock_guard lock(mutex_);
    // -1 for a path that was never stored or given a mode.
    return modes_.count(path) ? modes_[path] : -1;
  }
  std::vector<std::string> Paths() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& [path, content] : files_)
      paths.push_back(path);
    return paths;
  }
  std::string Stored(const std::string& path) {
    std::lock_guard lock(mutex_);
    return files_.count(path) ? files_[path] : std::string("<missing>");
  }
  // Every command of every session, after the sessions have ended.
  std::vector<std::string> Commands() {
    // Waits for the sessions' scripts first, so the list is complete.
    server_.WaitForScripts();
    return server_.Commands();
  }
  int Sessions() const { return server_.Sessions(); }
  std::string HostAndPort() const { return server_.HostAndPort(); }

 private:
  // A bare verb refuses every use of it; "STOR /a.txt" refuses only that exact command line.
  bool Refused(const std::string& verb, const std::string& command) {
    std::lock_guard lock(mutex_);
    return refused_.count(verb) > 0 || refused_.count(command) > 0;
  }

  void Serve(TFaultSession& session) {
    session.Send("220 Tiny ready\r\n");
    while (std::optional<std::string> command = session.ReadCommand()) {
      // The hook is copied under the lock and called outside it, so it may call methods that lock
      // mutex_ without deadlocking on the non-recursive mutex.
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard lock(mutex_);
        hook = on_command_;
      }
      if (hook)
        hook(*command);
      // "SITE CHMOD 600 /a" splits into verb "SITE" and arg "CHMOD 600 /a"; "PWD" gets an empty
      // arg.
      const std::string verb = command->substr(0, command->find(' '));
      const std::string arg =
          command->find(' ') == std::string::npos ? "" : command->substr(command->find(' ') + 1);
      // Checked before QUIT, so a refused QUIT keeps the session open.
      if (Refused(verb, *command)) {
        session.Send(verb == "PASS" ? "530 Login incorrect.\r\n" : "550 Refused.\r\n");
        continue;
      }
      if (verb == "QUIT") {
        session.Send("221 Bye\r\n");
        return;
      }
      Reply(session, verb, arg);
    }
  }

  void Reply(TFaultSession& session, const std::string& verb, const std::string& arg) {
    static const std::map<std::string, std::string> kSimple = {{"USER", "331 Password please."},
                                                               {"PASS", "230 Logged in."},
                                                               {"TYPE", "200 Type set."},
                                                               {"MKD", "257 Created."},
                                                               {"DELE", "250 Deleted."},
                                                               {"CWD", "250 OK."},
                                                               {"PWD", "257 \"/\""}};
    // Replies 250 even when the path was never there.
    if (verb == "DELE") {
      std::lock_guard lock(mutex_);
      files_.erase(arg);
      modes_.erase(arg);
      session.Send("250 Deleted.\r\n");
    } else if (verb == "SITE") {
      SiteChmod(session, arg);
    } else if (const auto it = kSimple.find(verb); it != kSimple.end()) {
      session.Send(it->second + "\r\n");
    } else if (verb == "PASV") {
      session.Send(session.OpenPassive() + "\r\n");
    } else if (verb == "STOR") {
      // A refusal comes before the 150 reply, so no data connection is accepted.
      if (const std::string refusal = StoreRefusal(arg); !refusal.empty()) {
        session.Send(refusal + "\r\n");
        return;
      }
      session.Send("150 Go ahead.\r\n");
      session.AcceptData();
      const std::string data = session.ReceiveData();
      bool fail = false;
      {
        std::lock_guard lock(mutex_);
        fail = failed_uploads_.count(arg) > 0 || failed_uploads_.count("*") > 0;
      }
      // With a failure, 10 bytes sent leave 5 stored and 7 bytes leave 3.
      AddFile(arg, fail ? data.substr(0, data.size() / 2) : data);
      {
        std::lock_guard lock(mutex_);
        // emplace keeps the mode of a file being overwritten and gives only new files 0644.
        modes_.emplace(arg, 0644);
      }
      session.Send(fail ? "451 Disk full.\r\n" : "226 Stored.\r\n");
    } else if (verb == "RETR") {
      Retrieve(session, arg);
    } else if (verb == "RNFR" || verb == "RNTO") {
      Rename(session, verb, arg);
    } else {
      session.Send("502 Not here.\r\n");
    }
  }

  std::string StoreRefusal(const std::string& path) {
    std::lock_guard lock(mutex_);
    // With no slash, rfind gives npos and npos + 1 is 0, so the whole name is checked; "/dir/.x"
    // checks ".x".
    if (no_dot_names_ && path.substr(path.rfind('/') + 1).starts_with("."))
      return "553 Prohibited file name.";
    if (no_create_ && files_.count(path) == 0)
      return "553 Could not create file.";
    return "";
  }

  void SiteChmod(TFaultSession& session, const std::string& arg) {
    std::lock_guard lock(mutex_);
    // "CHMOD 600 /path"
    const std::size_t blank = arg.find(' ', 6);
    const std::string path = blank == std::string::npos ? "" : arg.substr(blank + 1);
    if (!arg.starts_with("CHMOD ") || files_.count(path) == 0) {
      session.Send("550 Not changed.\r\n");
      return;
    }
    // Parsed in base 8, so "600" becomes 0600.
    modes_[path] = std::stoi(arg.substr(6, blank - 6), nullptr, 8);
    session.Send("200 Mode changed.\r\n");
  }

  void Rename(TFaultSession& session, const std::string& verb, const std::string& path) {
    std::lock_guard lock(mutex_);
    if (verb == "RNFR") {
      // A failed RNFR clears any earlier source, so the next RNTO gets 550.
      rename_from_ = files_.count(path) ? path : "";
      session.Send(rename_from_.empty() ? "550 No such file.\r\n" : "350 Ready.\r\n");
      // Fires once, only for names containing "quillmar-", after the 350 has been sent, so the
      // following RNTO finds no source.
      if (vanish_ && path.find("quillmar-") != std::string::npos) {
        vanish_ = false;
        files_.erase(path);
      }
    } else if (rename_from_.empty() || files_.count(rename_from_) == 0) {
      session.Send("550 No such file.\r\n");
    } else if (no_rename_onto_ && files_.count(path)) {
      session.Send("553 Not renamed.\r\n");
    } else {
      // The target's content is replaced; its mode is replaced only when the source had one.
      files_[path] = files_[rename_from_];
      files_.erase(rename_from_);
      if (modes_.count(rename_from_))
        modes_[path] = modes_[rename_from_];
      modes_.erase(rename_from_);
      // Each RNTO needs its own RNFR.
      rename_from_.clear();
      session.Send("250 Renamed.\r\n");
    }
  }

  void Retrieve(TFaultSession& session, const std::string& path) {
    std::string content;
    bool cut = false;
    {
      std::lock_guard lock(mutex_);
      if (!files_.count(path)) {
        session.Send("550 No such file.\r\n");
        return;
      }
      // Copied under the lock so the transfer itself runs without holding it.
      content = files_[path];
      cut = cut_.count(path) > 0;
    }
    session.Send("150 Sending.\r\n");
    session.AcceptData();
    if (cut) {
      // Half of a 9-byte file is 4 bytes, then the reset and a 426 on the control connection.
      session.SendData(content.substr(0, content.size() / 2));
      session.ResetData();
      session.Send("426 Connection reset.\r\n");
      return;
    }
    session.SendData(content);
    session.CloseData();
    session.Send("226 Sent.\r\n");
  }

  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::set<std::string> refused_;
  std::set<std::string> cut_;
  std::set<std::string> failed_uploads_;
  std::map<std::string, int> modes_;
  std::string rename_from_;
  bool no_rename_onto_ = false;
  bool no_dot_names_ = false;
  bool no_create_ = false;
  bool vanish_ = false;
  std::function<void(const std::string&)> on_command_;
  // Destroyed first, by reverse declaration order, so the sessions stop before the state they use
  // goes away.
  TFaultServer server_;
};

}  // namespace quillmar::testing
