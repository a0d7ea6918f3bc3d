#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/fault_server.h"

namespace quillmar::testing {

// An FTP site on the fault server that answers whatever the client asks, in any order:
// listings by their exact command line, uploads into a record, deletions, and a login that
// refuses a wrong password. Replies can be replaced by command line, and a command can be left
// unanswered or answered by closing the connection, for the failures real servers seldom show.
class TScriptedSite {
 public:
  // LIST or MLSD command line ("LIST -la /htdocs/") -> listing text; one missing here gets 550.
  std::map<std::string, std::string> Listings;
  // LIST or MLSD command line -> the final reply after its data ("226 Transfer complete" when
  // missing here), e.g. a multi-line reply that says the listing was cut short.
  std::map<std::string, std::string> FinalReplies;
  // MLST path -> the whole reply, for the forms of it that servers send; takes precedence over
  // Facts.
  std::map<std::string, std::string> MlstReplies;
  // The lines of the FEAT reply ("MLST type*;size*;modify*;"); without any, FEAT gets 500.
  std::vector<std::string> Features;
  // MLST path -> facts line ("type=file;modify=...; /htdocs/x"); a path missing here gets 550.
  std::map<std::string, std::string> Facts;
  std::string Password = "secret";
  // STOR targets refused with 553.
  std::set<std::string> RefusedUploads;
  // The first line the server sends.
  std::string Greeting = "220 Scripted site ready";
  // Command line ("DELE /a.txt", "PASS secret") -> the whole reply, with its line ends; takes
  // precedence over everything else.
  std::map<std::string, std::string> Replies;
  // Command lines that get no reply at all, and those that close the control connection.
  std::set<std::string> Unanswered;
  std::set<std::string> Closing;
  // Runs before the reply to each command, in the server's thread.
  std::function<void(const std::string& command)> OnCommand;

  TScriptedSite() = default;
  ~TScriptedSite() { Stop(); }

  void Start() {
    commands_.clear();
    errors_.clear();
    server_ = std::make_unique<TFaultServer>([this](TFaultSession& s) { Serve(s); });
  }
  // Waits for the connections to end; the records stay until the next Start.
  void Stop() {
    if (server_) {
      server_->WaitForScripts(std::chrono::seconds(5));
      commands_ = server_->Commands();
      errors_ = server_->Errors();
      server_.reset();
    }
  }
  std::string HostAndPort() const { return server_->HostAndPort(); }
  // Every command of every connection (PASS shows the password it got).
  std::vector<std::string> Commands() const { return server_ ? server_->Commands() : commands_; }
  std::vector<std::string> Errors() const { return server_ ? server_->Errors() : errors_; }
  // Uploads by path, with their content.
  std::map<std::string, std::string> Uploads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uploads_;
  }

 private:
  void Serve(TFaultSession& s) {
    s.Send(Greeting + "\r\n");
    std::optional<std::string> port;
    std::string rename_from;
    for (;;) {
      const std::optional<std::string> line = s.ReadCommand();
      if (!line)
        return;
      const std::string& command = *line;
      if (OnCommand)
        OnCommand(command);
      if (Closing.count(command) != 0)
        return;
      if (Unanswered.count(command) != 0)
        continue;
      if (const auto reply = Replies.find(command); reply != Replies.end()) {
        s.Send(reply->second);
        continue;
      }
      const std::string verb = command.substr(0, command.find(' '));
      const std::string argument =
          command.find(' ') == std::string::npos ? "" : command.substr(command.find(' ') + 1);
      if (verb == "USER") {
        s.Send("331 Password required\r\n");
      } else if (verb == "PASS") {
        s.Send(argument == Password ? "230 Logged in\r\n" : "530 Login incorrect.\r\n");
      } else if (verb == "PASV") {
        port.reset();
        s.Send(s.OpenPassive() + "\r\n");
      } else if (verb == "PORT") {
        port = command;
        s.Send("200 PORT command successful\r\n");
      } else if (verb == "TYPE") {
        s.Send("200 Type set\r\n");
      } else if (verb == "FEAT" && !Features.empty()) {
        std::string reply = "211-Features:\r\n";
        for (const std::string& feature : Features)
          reply += " " + feature + "\r\n";
        s.Send(reply + "211 End\r\n");
      } else if (verb == "MLST" && MlstReplies.count(argument) != 0) {
        s.Send(MlstReplies.at(argument));
      } else if (verb == "MLST") {
        const auto it = Facts.find(argument);
        s.Send(it == Facts.end()
                   ? "550 No such file\r\n"
                   : "250-Listing " + argument + "\r\n " + it->second + "\r\n250 End\r\n");
      } else if (verb == "LIST" || verb == "MLSD") {
        const auto it = Listings.find(command);
        if (it == Listings.end()) {
          s.Send("550 No such file or directory\r\n");
          continue;
        }
        OpenData(s, port);
        s.SendData(it->second);
        s.CloseData();
        const auto final_reply = FinalReplies.find(command);
        s.Send(final_reply == FinalReplies.end() ? "226 Transfer complete\r\n"
                                                 : final_reply->second);
      } else if (verb == "STOR") {
        if (RefusedUploads.count(argument) != 0) {
          s.Send("553 Permission denied\r\n");
          continue;
        }
        OpenData(s, port);
        const std::string data = s.ReceiveData();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          uploads_[argument] = data;
        }
        s.Send("226 Transfer complete\r\n");
      } else if (verb == "DELE") {
        s.Send("250 Deleted\r\n");
      } else if (verb == "RNFR") {
        rename_from = argument;
        s.Send("350 Ready for RNTO\r\n");
      } else if (verb == "RNTO") {
        // An upload renamed into place is recorded under its new name.
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto it = uploads_.find(rename_from); it != uploads_.end()) {
          std::string data = std::move(it->second);
          uploads_.erase(it);
          uploads_[argument] = std::move(data);
        }
        s.Send("250 Done\r\n");
      } else if (verb == "MFMT" || verb == "SITE" || verb == "OPTS") {
        s.Send("250 Done\r\n");
      } else if (verb == "MKD") {
        s.Send("257 Created\r\n");
      } else if (verb == "QUIT") {
        s.Send("221 Goodbye\r\n");
        return;
      } else {
        s.Send("500 Unknown command\r\n");
      }
    }
  }

  static void OpenData(TFaultSession& s, const std::optional<std::string>& port) {
    s.Send("150 Opening data connection\r\n");
    if (port)
      s.ConnectData(*port);
    else
      s.AcceptData();
  }

  std::unique_ptr<TFaultServer> server_;
  std::vector<std::string> commands_;
  std::vector<std::string> errors_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> uploads_;
};

}  // namespace quillmar::testing
