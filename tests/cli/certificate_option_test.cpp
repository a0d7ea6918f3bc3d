// --accept-fingerprint from the command line to the host's answer, without a server.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_host.h"
#include "cli/command_line.h"
#include "ftp/tls_certificate.h"

namespace quillmar {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// 64 hex digits, mixing letters and digits, so that letter case and length both matter in the
// cases below.
const std::string kHex = std::string(60, 'c') + "0f9e";
const std::string kPrint = "SHA256:" + kHex;
const std::string kOther = "SHA256:" + std::string(64, 'd');
// An SSH host key's fingerprint: 43 base64 digits.
const std::string kKeyDigits = std::string(20, 'Q') + "+/" + std::string(20, 'z') + "0";
const std::string kKeyPrint = "SHA256:" + kKeyDigits;

// Each accepted value is what ParseCommandLine must store. TLS prints in any case come back as
// upper-case prefix and lower-case digits. An SSH print loses the blank after "=" and its base64
// padding, and gets the prefix upper-cased. A short digest, bare hex, a missing value, the option
// with "profiles" and 44 base64 digits are all usage errors.
TEST(AcceptFingerprintOptionTest, ParsedNormalisedOrRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string accepted;  // empty: a usage error
  };
  // The whole fingerprint, prefix and hex digits alike, in upper case.
  std::string upper = kPrint;
  for (char& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Case cases[] = {
      {{"--accept-fingerprint", kPrint, "sync", "Site"}, kPrint},
      {{"compare", "Site", "--accept-fingerprint=" + upper}, kPrint},
      {{"sync", "Site", "--accept-fingerprint", "SHA256:abc"}, ""},
      {{"sync", "Site", "--accept-fingerprint", kHex}, ""},
      {{"sync", "Site", "--accept-fingerprint"}, ""},
      {{"--accept-fingerprint", kPrint, "profiles"}, ""},
      {{"sync", "Site", "--accept-fingerprint", kKeyPrint}, kKeyPrint},
      {{"sync", "Site", "--accept-fingerprint= sha256:" + kKeyDigits + "="}, kKeyPrint},
      {{"sync", "Site", "--accept-fingerprint", kKeyPrint + "Q"}, ""},
  };
  for (const Case& c : cases) {
    const TCommandLine line = ParseCommandLine(c.args);
    const std::string shown = ::testing::PrintToString(c.args);
    if (c.accepted.empty()) {
      EXPECT_EQ(line.Command, TCliCommand::None) << shown;
      EXPECT_THAT(line.Error, HasSubstr("--accept-fingerprint")) << shown;
    } else {
      EXPECT_EQ(line.Error, "") << shown;
      EXPECT_EQ(line.AcceptFingerprint, c.accepted) << shown;
    }
  }
  // The usage text must show the option together with the form of its value.
  EXPECT_THAT(UsageText(), HasSubstr("--accept-fingerprint SHA256:"));
}

// Standard error while `action` runs.
template <typename Action>
std::string StderrOf(Action action) {
  // Pending stdio output is flushed first so it stays out of the capture. It is flushed again
  // after the action so that everything written to stderr is in the file before the descriptor is
  // restored.
  std::fflush(stderr);
  char name[] = "/tmp/quillmar-stderr-XXXXXX";
  const int file = ::mkstemp(name);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  action();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  char buffer[4096];
  ::lseek(file, 0, SEEK_SET);
  // The descriptor's offset was left at the end by the writes, so the lseek above makes the read
  // start at the beginning.
  for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(file);
  ::unlink(name);
  return text;
}

// The subject carries an escape sequence, so the tests can check that it reaches standard error
// spelled out; the fingerprint is always kPrint.
TCertificateInfo Certificate(const std::string& pinned) {
  TCertificateInfo info;
  info.Subject = "CN=ftp.example.org\x1b[2J";
  info.Issuer = "CN=ftp.example.org";
  info.ValidFrom = "2026-01-01 00:00:00";
  info.ValidUntil = "2027-01-01 00:00:00";
  info.Fingerprint = kPrint;
  info.Problem = "selbst signiertes Zertifikat";
  info.PinnedFingerprint = pinned;
  return info;
}

// Only an accepted fingerprint equal to the certificate's trusts it, pinned or not, and then
// nothing is written. Every refusal names the option with the certificate's fingerprint, gives the
// problem and escapes the subject. A pin adds WARNUNG and the old fingerprint, and a wrongly
// accepted value is quoted back.
TEST(CliCertificateQuestionTest, OnlyTheAcceptedCertificateIsTrusted) {
  struct Case {
    std::string accept;
    std::string pinned;
    bool trusted;
  };
  const Case cases[] = {
      {"", "", false},     {kOther, "", false},    {kPrint, "", true},
      {"", kOther, false}, {kPrint, kOther, true},  // the user renews the pin for a changed
                                                    // certificate
  };
  for (const Case& c : cases) {
    TCliHost host;
    host.AcceptFingerprint = c.accept;
    bool trusted = false;
    const std::string err =
        StderrOf([&] { trusted = host.TrustCertificate(Certificate(c.pinned)); });
    SCOPED_TRACE(err);
    EXPECT_EQ(trusted, c.trusted);
    if (c.trusted) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_THAT(err, AllOf(HasSubstr("--accept-fingerprint " + kPrint), HasSubstr("selbst"),
                           HasSubstr("\\x1B[2J"), Not(HasSubstr("\x1b"))));
    if (!c.pinned.empty()) {
      EXPECT_THAT(err, AllOf(HasSubstr("WARNUNG"), HasSubstr(c.pinned)));
    }
    if (!c.accept.empty()) {
      EXPECT_THAT(err, HasSubstr("angegebene Fingerabdruck " + c.accept));
    }
  }
}

// An SSH host key has a KeyType and no issuer, and a TLS fingerprint does not trust it. A refusal
// puts the option to copy on its own line, indented by two spaces, and shows no "Aussteller".
TEST(CliCertificateQuestionTest, AnUnknownHostKeyIsShownWithTheLineToCopy) {
  TCertificateInfo key;
  key.KeyType = "ssh-ed25519";
  key.Fingerprint = kKeyPrint;
  key.Problem = "Der Host-Schl\u00FCssel ist unbekannt.";
  for (const std::string& accept : {std::string(), kPrint, kKeyPrint}) {
    TCliHost host;
    host.AcceptFingerprint = accept;
    bool trusted = false;
    const std::string err = StderrOf([&] { trusted = host.TrustCertificate(key); });
    SCOPED_TRACE(err);
    EXPECT_EQ(trusted, accept == kKeyPrint);
    if (trusted) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_THAT(err, AllOf(HasSubstr("ssh-ed25519"),
                           HasSubstr("\n  --accept-fingerprint " + kKeyPrint + "\n"),
                           Not(HasSubstr("Aussteller"))));
  }
}

}  // namespace
}  // namespace quillmar
