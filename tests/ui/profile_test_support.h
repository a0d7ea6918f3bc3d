/*
 * Gives each profile editor test a TFrmProfile bound to a settings file in a fresh temporary
 * directory, plus helpers to build and compare profiles. Edit installs a modal handler before
 * calling EditProfile, so the test's action runs while the dialog is open and is expected to close
 * it. A dialog left open is recorded as a failure and cancelled, so the call still returns. Items
 * and SetItems convert string lists to vectors and back, and ExpectSameFields uses Items to
 * compare the list fields by their texts.
 */
#pragma once

// Shared by the profile editor's test programs; header only, since every test source is a
// program of its own.

#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/temp_dir.h"
#include "ui/gui_test_support.h"
#include "ui/profile_editor.h"

namespace quillmar::test {

// An editor, a settings file of its own and the means to drive EditProfile from a test.
class TProfileEditorFixture {
 public:
  TProfileEditorFixture();

  // A profile with a value in every field that differs from its default.
  THomeProfile Filled();
  // A profile with an empty name bound to this fixture's Ini, holding whatever THomeProfile's
  // constructor gives.
  THomeProfile Empty();

  // Runs EditProfile on `profile`; `action` gets the open dialog and must close it.
  int Edit(THomeProfile& profile, const std::function<void(TFrmProfile&)>& action);

  // Declared before Ini because Ini's file name is built from Dir's path in the constructor's
  // initializer list, and members are built in declaration order.
  quillmar::testing::TTempDir Dir;
  TProfile Ini;
  // The one editor that every Edit call opens; tests set its members, such as OpenConnection,
  // before calling Edit.
  TFrmProfile Editor;
};

// Copies each item's Text in list order.
std::vector<std::string> Items(const TStringList& list);
void SetItems(TStringList& list, const std::vector<std::string>& items);
// Every field, Name included.
void ExpectSameFields(const THomeProfile& actual, const THomeProfile& expected);

inline TProfileEditorFixture::TProfileEditorFixture()
    : Dir("quillmar-profile"), Ini((Dir.path() / "Quillmar.ini").string()) {}

// Ftps and TlsFingerprint are not set here, so they keep the constructor's values; the TLS tests
// set them themselves.
inline THomeProfile TProfileEditorFixture::Filled() {
  THomeProfile profile("", Ini);
  profile.Name = "Vereinsseite";
  profile.FtpServer = "ftp.tsv-musterstadt.de";
  profile.PasvMode = true;
  profile.ListType = kListTypeNormal;
  profile.UserName = "web123";
  profile.Password = "geheim";
  profile.SavePassword = true;
  profile.LocalRoot = "/home/anna/www/tsv/";
  profile.RemoteRoot = "/html/";
  profile.DeleteRemote = true;
  profile.Lowercase = true;
  SetItems(profile.IgnoreDirs, {"/logs/", "/_vti_cnf/", "/mein ordner/"});
  SetItems(profile.IgnoreExtensions, {".bak", ".tmp", "~"});
  profile.IgnoreHiddenDirs = false;
  profile.IgnoreDirStart = "~";
  profile.TestFilename = "tmp/zeit.txt";
  profile.ListTestFileOnly = false;
  profile.AtomicUpload = false;
  profile.Connections = 7;
  return profile;
}

inline THomeProfile TProfileEditorFixture::Empty() {
  return THomeProfile("", Ini);
}

inline int TProfileEditorFixture::Edit(THomeProfile& profile,
                                       const std::function<void(TFrmProfile&)>& action) {
  // Installed before EditProfile because that call blocks in the modal loop. ASSERT_EQ leaves only
  // this handler, so the action is skipped when some other window is the modal one.
  WhenModal([this, &action](QWidget* modal) {
    ASSERT_EQ(modal, &Editor);
    action(Editor);
    // Without this, an action that forgot to close the dialog would keep the modal loop running
    // and EditProfile would never return.
    if (Editor.isVisible()) {
      ADD_FAILURE() << "the test left the editor open";
      Editor.done(kModalCancel);
    }
  });
  // Tests compare this result against kModalOk.
  return Editor.EditProfile(profile);
}

inline std::vector<std::string> Items(const TStringList& list) {
  std::vector<std::string> items;
  for (const auto& item : list)
    items.push_back(item.Text);
  return items;
}

inline void SetItems(TStringList& list, const std::vector<std::string>& items) {
  // Clearing first makes the list hold exactly `items`, in order.
  list.Clear();
  for (const auto& item : items)
    list.Add(item);
}

// Each field uses EXPECT rather than ASSERT, so one run reports every field that differs, not just
// the first.
inline void ExpectSameFields(const THomeProfile& actual, const THomeProfile& expected) {
  EXPECT_EQ(actual.Name, expected.Name);
  EXPECT_EQ(actual.FtpServer, expected.FtpServer);
  EXPECT_EQ(actual.PasvMode, expected.PasvMode);
  EXPECT_EQ(actual.ListType, expected.ListType);
  EXPECT_EQ(actual.UserName, expected.UserName);
  EXPECT_EQ(actual.Password, expected.Password);
  EXPECT_EQ(actual.LocalRoot, expected.LocalRoot);
  EXPECT_EQ(actual.RemoteRoot, expected.RemoteRoot);
  EXPECT_EQ(actual.DeleteRemote, expected.DeleteRemote);
  EXPECT_EQ(actual.Lowercase, expected.Lowercase);
  EXPECT_EQ(Items(actual.IgnoreDirs), Items(expected.IgnoreDirs));
  EXPECT_EQ(Items(actual.IgnoreExtensions), Items(expected.IgnoreExtensions));
  EXPECT_EQ(actual.IgnoreHiddenDirs, expected.IgnoreHiddenDirs);
  EXPECT_EQ(actual.IgnoreDirStart, expected.IgnoreDirStart);
  EXPECT_EQ(actual.TestFilename, expected.TestFilename);
  EXPECT_EQ(actual.ListTestFileOnly, expected.ListTestFileOnly);
  EXPECT_EQ(actual.SavePassword, expected.SavePassword);
  EXPECT_EQ(actual.AtomicUpload, expected.AtomicUpload);
  EXPECT_EQ(actual.Ftps, expected.Ftps);
  EXPECT_EQ(actual.TlsFingerprint, expected.TlsFingerprint);
  EXPECT_EQ(actual.Connections, expected.Connections);
}

}  // namespace quillmar::test
