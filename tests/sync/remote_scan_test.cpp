// The remote scan against a scripted site: the three listing types, matching, the offset, the
// filters and listings that try to reach outside the local root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine_fixture.h"
#include "engine_probe.h"
#include "settings/profile_store.h"
#include "support/scripted_site.h"
#include "sync/file_node_builder.h"

namespace quillmar::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

std::string Entry(const std::string& name, int size = 1, const std::string& date = "Mar  4  2023") {
  return "-rw-r--r--   1 web  users " + std::to_string(size) + " " + date + " " + name + "\r\n";
}
std::string Dir(const std::string& name) {
  return "drwxr-xr-x   2 web  users 4096 Mar  4  2023 " + name + "\r\n";
}

class RemoteScanTest : public EngineTest {
 protected:
  ~RemoteScanTest() override {
    TSyncEngineProbe::EndMatching(engine);
    if (engine.Connection())
      TSyncEngineProbe::Disconnect(engine);
  }

  // Lists the site into the engine's list; `local` are the unmatched local nodes.
  void Scan(std::uint8_t list_type, TDateTime offset = 0) {
    Profile().ListType = list_type;
    site.Start();
    TSyncEngineProbe::Connect(engine, site.HostAndPort());
    TSyncEngineProbe::BeginMatching(engine, local);
    engine.ScanRemoteDir("/htdocs/", "", offset);
    TSyncEngineProbe::EndMatching(engine);
    TSyncEngineProbe::Disconnect(engine);
    site.Stop();
  }
  std::vector<std::string> Lists() const {
    std::vector<std::string> lists;
    for (const std::string& command : site.Commands()) {
      if (command.rfind("LIST", 0) == 0)
        lists.push_back(command);
    }
    return lists;
  }
  void AddLocal(const std::string& rel_dir, const std::string& name) {
    local.Append(
        MakeNode({.RelDir = rel_dir, .Name = name, .LocalSize = 1, .LocalDate = At(9, 0, 0)}));
  }

  TScriptedSite site;
  TFileList local;
};

class RemoteScanPerDirTest : public RemoteScanTest,
                             public ::testing::WithParamInterface<std::uint8_t> {
 protected:
  std::string ListCommand(const std::string& path) const {
    const std::string argument = ListTypeInfo(GetParam()).ListArgument;
    return "LIST " + (argument.empty() ? "" : argument + " ") + path;
  }
};

TEST_P(RemoteScanPerDirTest, ListsEachDirectoryAndMatchesByPathWithoutLetterCase) {
  Profile().IgnoreDirs.Add("/cgi-bin/");
  site.Listings[ListCommand("/htdocs/")] = Dir(".") + Dir("..") + Entry("INDEX.HTML", 7) +
                                           Dir("img") + Dir("cgi-bin") + Entry("remote.txt");
  site.Listings[ListCommand("/htdocs/img/")] = Entry("logo.png", 3);
  AddLocal("", "index.html");
  AddLocal("img/", "Logo.png");
  AddLocal("", "local.txt");

  Scan(GetParam());

  EXPECT_THAT(Lists(), ElementsAre(ListCommand("/htdocs/"), ListCommand("/htdocs/img/")));
  // Remote files in the order met, depth first; the local-only file stays unmatched.
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("index.html", "img/Logo.png", "remote.txt"));
  EXPECT_THAT(Paths(local), ElementsAre("local.txt"));
  const TFileNode* index = Find(engine.FileList, "index.html");
  EXPECT_EQ(index->RemoteName(), "INDEX.HTML");
  EXPECT_EQ(index->RemoteSize, 7);
  EXPECT_EQ(index->LocalSize, 1);
  EXPECT_EQ(Find(engine.FileList, "remote.txt")->LocalDate, 0.0);
  const std::string name = ListTypeInfo(GetParam()).Name;
  EXPECT_THAT(host.LogLinesAt(llInfo), Contains("Listung: " + name).Times(2));
  EXPECT_THAT(host.CurrentFiles, ElementsAre("/htdocs/", "/htdocs/img/"));
}

TEST_P(RemoteScanPerDirTest, AFailedListingSkipsOnlyThatDirectoryAndIsLogged) {
  site.Listings[ListCommand("/htdocs/")] = Dir("gone") + Entry("a.txt");
  Scan(GetParam());
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt"));
  EXPECT_TRUE(host.HasLogLineContaining(llError, "/htdocs/gone/")) << host.LogText();
}

TEST_P(RemoteScanPerDirTest, DirectoryNamesThatLeaveTheirParentAreNotFollowed) {
  site.Listings[ListCommand("/htdocs/")] = Dir("../up") + Dir("ok") + Entry("a.txt");
  site.Listings[ListCommand("/htdocs/ok/")] = Entry("b.txt");
  site.Listings[ListCommand("/htdocs/../up/")] = Entry("evil.txt");
  Scan(GetParam());
  EXPECT_THAT(Lists(), ElementsAre(ListCommand("/htdocs/"), ListCommand("/htdocs/ok/")));
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("ok/b.txt", "a.txt"));
  EXPECT_TRUE(host.HasLogLineContaining(llError, "../up"));
}

TEST_P(RemoteScanPerDirTest, DirectoriesTheLocalScanLeavesOutAreNotListed) {
  // The local scan never reads "_vti_cnf" or ".well-known"; their server copies must not be
  // proposed for download (again and again) or, with DeleteRemote, for deletion.
  site.Listings[ListCommand("/htdocs/")] =
      Dir("_vti_cnf") + Dir(".well-known") + Dir("img") + Entry("a.txt");
  site.Listings[ListCommand("/htdocs/img/")] = Entry("b.png");
  site.Listings[ListCommand("/htdocs/_vti_cnf/")] = Entry("x.htm");
  site.Listings[ListCommand("/htdocs/.well-known/")] = Entry("token");
  Scan(GetParam());
  EXPECT_THAT(Lists(), ElementsAre(ListCommand("/htdocs/"), ListCommand("/htdocs/img/")));
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("img/b.png", "a.txt"));
}

TEST_P(RemoteScanPerDirTest, HiddenDirectoriesAreListedWhenTheProfileKeepsThem) {
  Profile().IgnoreHiddenDirs = false;
  Profile().IgnoreDirStart.clear();
  site.Listings[ListCommand("/htdocs/")] = Dir(".well-known") + Dir("_data");
  site.Listings[ListCommand("/htdocs/.well-known/")] = Entry("token");
  site.Listings[ListCommand("/htdocs/_data/")] = Entry("d.csv");
  Scan(GetParam());
  EXPECT_THAT(Paths(engine.FileList), ElementsAre(".well-known/token", "_data/d.csv"));
}

INSTANTIATE_TEST_SUITE_P(ListTypes, RemoteScanPerDirTest,
                         ::testing::Values(kListTypeConservative, kListTypeNormal),
                         [](const auto& info) {
                           return std::string(ListTypeInfo(info.param).Name);
                         });

TEST_F(RemoteScanTest, RecursiveListingTakesSectionsRelativeToTheRoot) {
  Profile().IgnoreDirs.Add("/cgi-bin/");
  site.Listings["LIST -laR /htdocs/"] =
      Entry("top.txt") + Dir("img") + "\r\n/htdocs/img:\r\n" + Entry("logo.png") + Dir("sub") +
      "\r\n./css:\r\n" + Entry("site.css") + "\r\n/htdocs/cgi-bin:\r\n" + Entry("run.pl") +
      "\r\n/htdocs/img/sub:\r\n" + Entry("deep.png") + "\r\n/htdocs/_private:\r\n" +
      Entry("secret.txt") + "\r\n/htdocs/img/.cache:\r\n" + Entry("c.bin");
  Scan(kListTypeFast);
  EXPECT_THAT(Lists(), ElementsAre("LIST -laR /htdocs/"));
  EXPECT_THAT(Paths(engine.FileList),
              ElementsAre("top.txt", "img/logo.png", "css/site.css", "img/sub/deep.png"));
  EXPECT_THAT(host.LogLinesAt(llInfo), Contains("Listung: Schnell").Times(1));
}

// Servers that do not list as asked: one that ignores "-R" and one that takes "-la" for a path
// (550). Every list type still gives the tree of three levels that the plain LIST gives.
struct TOddServerCase {
  const char* name;
  std::uint8_t list_type;
  bool options_refused;
  std::vector<std::string> lists;
};

class RemoteScanOddServerTest : public RemoteScanTest,
                                public ::testing::WithParamInterface<TOddServerCase> {};

TEST_P(RemoteScanOddServerTest, GivesTheTreeThePlainListGives) {
  const std::map<std::string, std::string> tree = {
      {"/htdocs/", Dir(".") + Dir("..") + Entry("a.txt", 1) + Dir("one")},
      {"/htdocs/one/", Entry("b.txt", 2) + Dir("two")},
      {"/htdocs/one/two/", Entry("c.txt", 3, "Nov 30 12:05")},
  };
  for (const auto& [path, listing] : tree) {
    site.Listings["LIST " + path] = listing;
    if (!GetParam().options_refused)
      site.Listings["LIST -la " + path] = listing;
  }
  // "-R" ignored: the root alone, without a section header.
  if (!GetParam().options_refused)
    site.Listings["LIST -laR /htdocs/"] = tree.at("/htdocs/");
  AddLocal("one/two/", "C.TXT");

  Scan(GetParam().list_type);

  EXPECT_THAT(Lists(), ::testing::ElementsAreArray(GetParam().lists));
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt", "one/b.txt", "one/two/C.TXT"));
  const TFileNode* deep = Find(engine.FileList, "one/two/C.TXT");
  EXPECT_EQ(deep->RemoteSize, 3);
  EXPECT_TRUE(deep->HasTime);
  EXPECT_THAT(Paths(local), IsEmpty());
  const bool ignored_recursion = GetParam().list_type == kListTypeFast;
  EXPECT_EQ(host.HasLogLineContaining(llInfo, "rekursive Listung nicht geliefert"),
            ignored_recursion)
      << host.LogText();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RemoteScanOddServerTest,
    ::testing::Values(
        TOddServerCase{"Konservativ",
                       kListTypeConservative,
                       false,
                       {"LIST /htdocs/", "LIST /htdocs/one/", "LIST /htdocs/one/two/"}},
        TOddServerCase{
            "SchnellWithoutRecursion",
            kListTypeFast,
            false,
            {"LIST -laR /htdocs/", "LIST -la /htdocs/one/", "LIST -la /htdocs/one/two/"}},
        // The site knows no PWD, so the listing from inside the directory fails as well.
        TOddServerCase{
            "NormalOptionsRefused",
            kListTypeNormal,
            true,
            {"LIST -la /htdocs/", "LIST /htdocs/", "LIST /htdocs/one/", "LIST /htdocs/one/two/"}},
        TOddServerCase{
            "SchnellOptionsRefused",
            kListTypeFast,
            true,
            {"LIST -laR /htdocs/", "LIST /htdocs/", "LIST /htdocs/one/", "LIST /htdocs/one/two/"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteScanTest, RecursiveListingOfATreeWithoutSubdirectoriesIsTakenAsItIs) {
  site.Listings["LIST -laR /htdocs/"] = Dir(".") + Dir("..") + Entry("a.txt") + Entry("b.txt");
  Scan(kListTypeFast);
  EXPECT_THAT(Lists(), ElementsAre("LIST -laR /htdocs/"));
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt", "b.txt"));
  EXPECT_FALSE(host.HasLogLineContaining(llInfo, "rekursive Listung"));
}

// A name listed twice in the same form is one file: it matches the local file once and never
// becomes a second, server-only entry.
TEST_F(RemoteScanTest, SameNameTwiceMatchesTheLocalFileOnce) {
  site.Listings["LIST -laR /htdocs/"] = Entry("a.txt", 1) + Entry("A.TXT", 2) + Entry("a.txt", 1);
  AddLocal("", "a.txt");
  Scan(kListTypeFast);
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt", "A.TXT"));
  const TFileNode* first = engine.FileList.FirstNode();
  EXPECT_EQ(first->RemoteSize, 1);
  EXPECT_TRUE(first->HasLocal());
  EXPECT_FALSE(Find(engine.FileList, "A.TXT")->HasLocal());
  EXPECT_TRUE(local.IsEmpty());
}

// A server may end a recursive listing at some depth with empty sections, or leave a
// directory's section out: such a directory is listed by itself, and so is what lies below it.
TEST_F(RemoteScanTest, DirectoriesARecursiveListingShowsNothingOfAreListedByThemselves) {
  site.Listings["LIST -laR /htdocs/"] = Entry("top.txt") + Dir("a") + Dir("z") + Dir("empty") +
                                        "\r\n/htdocs/a:\r\n" + Dir(".") + Dir("b") +
                                        Entry("f1.txt") + "\r\n/htdocs/a/b:\r\n" +
                                        "\r\n/htdocs/empty:\r\n" + Dir(".") + Dir("..");
  site.Listings["LIST -la /htdocs/z/"] = Entry("z.txt");
  site.Listings["LIST -la /htdocs/empty/"] = Dir(".") + Dir("..");
  site.Listings["LIST -la /htdocs/a/b/"] = Dir("c") + Entry("deep.txt");
  site.Listings["LIST -la /htdocs/a/b/c/"] = Entry("deeper.txt");
  Scan(kListTypeFast);
  EXPECT_THAT(Lists(),
              ElementsAre("LIST -laR /htdocs/", "LIST -la /htdocs/z/", "LIST -la /htdocs/empty/",
                          "LIST -la /htdocs/a/b/", "LIST -la /htdocs/a/b/c/"));
  EXPECT_THAT(Paths(engine.FileList), UnorderedElementsAre("top.txt", "a/f1.txt", "z/z.txt",
                                                           "a/b/deep.txt", "a/b/c/deeper.txt"));
  EXPECT_TRUE(host.HasLogLine(llInfo,
                              "Die rekursive Listung zeigt den Inhalt von \u201E/htdocs/a/b/"
                              "\u201C nicht; es wird einzeln gelistet."))
      << host.LogText();
}

// A listing the server cut short: with "Schnell" each directory is listed by itself; a
// directory whose own listing is cut too is named, with the server's limit.
TEST_F(RemoteScanTest, ATruncatedListingIsListedAgainByDirectoryOrNamed) {
  const std::string truncated = "226-Output truncated to 10000 matches\r\n226 3 matches total\r\n";
  site.Listings["LIST -laR /htdocs/"] =
      Entry("a.txt") + Dir("sub") + Dir("big") + "\r\n/htdocs/sub:\r\n" + Entry("b.txt");
  site.FinalReplies["LIST -laR /htdocs/"] = truncated;
  site.Listings["LIST -la /htdocs/"] = Entry("a.txt") + Dir("sub") + Dir("big");
  site.Listings["LIST -la /htdocs/sub/"] = Entry("b.txt") + Entry("c.txt");
  site.Listings["LIST -la /htdocs/big/"] = Entry("d.txt");
  site.FinalReplies["LIST -la /htdocs/big/"] = truncated;
  Scan(kListTypeFast);
  EXPECT_THAT(Lists(), ElementsAre("LIST -laR /htdocs/", "LIST -la /htdocs/",
                                   "LIST -la /htdocs/sub/", "LIST -la /htdocs/big/"));
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt", "sub/b.txt", "sub/c.txt", "big/d.txt"));
  EXPECT_THAT(host.LogLinesAt(llError),
              ElementsAre("Die Listung von \u201E/htdocs/big/\u201C ist unvollst\u00E4ndig: Der "
                          "Server liefert h\u00F6chstens 10000 Eintr\u00E4ge je Listung "
                          "(\u201E226-Output truncated to 10000 matches\u201C). F\u00FCr die "
                          "Dateien dieses Verzeichnisses wird keine Aktion vorgeschlagen."));
}

// On Linux Aa.txt and aa.txt are two files, locally and on most servers. The exact spelling
// pairs first; a pair without regard to letter case only where neither side has the exact one.
TEST_F(RemoteScanTest, NamesDifferingInCaseAlonePairByExactSpellingFirst) {
  struct TCase {
    std::vector<std::string> Local;
    std::vector<std::string> Remote;  // in listing order
    // "local name <- remote name", "local name <-" (local only), "<- remote name"
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {{"Aa.txt", "aa.txt"}, {"aa.txt", "Aa.txt"}, {"aa.txt <- aa.txt", "Aa.txt <- Aa.txt"}},
      {{"Aa.txt"}, {"aa.txt", "Aa.txt"}, {"<- aa.txt", "Aa.txt <- Aa.txt"}},
      {{"aa.txt", "Aa.txt"}, {"Aa.txt"}, {"Aa.txt <- Aa.txt", "aa.txt <-"}},
      {{"Aa.txt"}, {"aa.txt"}, {"Aa.txt <- aa.txt"}},
      {{"Logo.png"}, {"logo.png"}, {"Logo.png <- logo.png"}},
      {{"aa.txt", "Aa.txt"}, {"AA.txt"}, {"aa.txt <- AA.txt", "Aa.txt <-"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Local) + " / " + ::testing::PrintToString(c.Remote));
    engine.FileList.Clear();
    local.Clear();
    for (const std::string& name : c.Local)
      AddLocal("", name);
    site.Listings["LIST -laR /htdocs/"].clear();
    for (const std::string& name : c.Remote)
      site.Listings["LIST -laR /htdocs/"] += Entry(name);
    Scan(kListTypeFast);
    engine.FileList.SpliceAfter(engine.FileList.Last, local);
    std::vector<std::string> pairs;
    for (const TFileNode* node : engine.FileList.FileNodes()) {
      pairs.push_back((node->HasLocal() ? node->Name + " " : std::string()) + "<-" +
                      (node->RemoteName().empty() ? "" : " " + node->RemoteName()));
    }
    EXPECT_EQ(pairs, c.Expected);
  }
}

TEST_F(RemoteScanTest, OffsetMovesListedTimesButNotDatesAlone) {
  const std::string timed = Entry("timed.txt", 1, "Mar  4 10:00");
  const std::string dated = Entry("dated.txt", 1, "Mar  4  2023");
  site.Listings["LIST -laR /htdocs/"] = timed + dated;
  Scan(kListTypeFast, 5 * kOneMinute);
  const TFileNode* t = Find(engine.FileList, "timed.txt");
  const TFileNode* d = Find(engine.FileList, "dated.txt");
  ASSERT_TRUE(t && d);
  EXPECT_TRUE(t->HasTime);
  EXPECT_EQ(FormatDateTime("mm-dd hh:nn:ss", t->RemoteDate), "03-04 10:05:00");
  EXPECT_FALSE(d->HasTime);
  EXPECT_EQ(d->RemoteDate, EncodeDate(2023, 3, 4));
}

// "Mmm dd hh:nn" of a moment `minutes_ago` before now, as a listing gives recent files.
std::string ListedMinutesAgo(int minutes_ago) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const TDateTime at = Now() - minutes_ago * kOneMinute;
  return std::string(kMonths[MonthOfDate(at) - 1]) + FormatDateTime(" DD HH:NN", at);
}

// Only the program's own names are temporary, and only leftovers an hour old are deleted: a
// younger one may be the upload of a run on another machine.
TEST_F(RemoteScanTest, TheProgramsTemporaryFilesAreNeverListedAndOnlyOldOnesCleared) {
  site.Listings["LIST -laR /htdocs/"] =
      Entry(".quillmar-1a2b3c4d5e6f.part") + Entry("page.html") + Entry(".quillmar-draft.part") +
      "\r\n/htdocs/sub:\r\n" + Entry(".quillmar-0123456789ab.part", 1, ListedMinutesAgo(90)) +
      Entry(".quillmar-ba9876543210.part", 1, ListedMinutesAgo(5)) + Entry(".quillmar-notes.txt");
  Scan(kListTypeFast);
  EXPECT_THAT(Paths(engine.FileList),
              UnorderedElementsAre(".quillmar-draft.part", "page.html", "sub/.quillmar-notes.txt"));
  EXPECT_THAT(engine.LeftoverUploads,
              UnorderedElementsAre("/htdocs/.quillmar-1a2b3c4d5e6f.part",
                                   "/htdocs/sub/.quillmar-0123456789ab.part"));
}

TEST_F(RemoteScanTest, IgnoredExtensionsAreAbsentOnTheServerSideToo) {
  Profile().IgnoreExtensions.Add(".bak");
  site.Listings["LIST -laR /htdocs/"] = Entry("old.BAK") + Entry("new.txt");
  AddLocal("", "old.bak");
  Scan(kListTypeFast);
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("new.txt"));
  EXPECT_THAT(Paths(local), ElementsAre("old.bak"));
}

TEST_F(RemoteScanTest, NamesAndSectionsOutsideTheLocalRootAreDropped) {
  const std::string good = Entry("ok.txt");
  struct TCase {
    const char* Name;
    std::string Listing;
  };
  const TCase cases[] = {
      {"parent in a name", Entry("../../evil.txt")},
      {"separator in a name", Entry("sub/evil.txt")},
      {"dot dot as a file", Entry("..")},
      {"NUL in a name", Entry(std::string("evil\0.txt", 9))},
      {"parent in a section", "\r\n/htdocs/../../etc:\r\n" + Entry("passwd")},
      {"relative parent section", "\r\n../x:\r\n" + Entry("evil.txt")},
      {"dot component", "\r\n/htdocs/a/./b:\r\n" + Entry("evil.txt")},
      {"section outside the root", "\r\n/etc:\r\n" + Entry("passwd")},
      {"empty component", "\r\n/htdocs/a///b:\r\n" + Entry("evil.txt")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    engine.FileList.Clear();
    host.Log.clear();
    // The good entry comes first: a section header holds until the next one.
    site.Listings["LIST -laR /htdocs/"] = good + c.Listing;
    Scan(kListTypeFast);
    EXPECT_THAT(Paths(engine.FileList), ElementsAre("ok.txt"));
    EXPECT_EQ(host.LogLinesAt(llError).size(), 1u) << host.LogText();
  }
}

TEST_F(RemoteScanTest, RawListingGoesToTheProtocolFileAlone) {
  engine.FileLog = true;
  const std::string listing = Entry("a.txt");
  site.Listings["LIST -laR /htdocs/"] = listing;
  Scan(kListTypeFast);
  std::ifstream in(TempPath() / "FTP-Protokoll.txt", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_THAT(file.str(), HasSubstr("R: Inhaltsverzeichnis von /htdocs/:\r\n" + listing));
  EXPECT_THAT(host.LogText(), Not(HasSubstr("Inhaltsverzeichnis")));
}

TEST_F(RemoteScanTest, AbortStopsAfterTheCurrentEntry) {
  Profile().ListType = kListTypeNormal;
  site.Listings["LIST -la /htdocs/"] = Entry("a.txt") + Dir("sub") + Entry("b.txt");
  site.Listings["LIST -la /htdocs/sub/"] = Entry("c.txt");
  // The cancel comes while the root's entries are taken in, as the scan turns to "sub".
  int shown = 0;
  host.OnCurrentFile = [&] {
    if (++shown == 2)
      engine.Cancel();
  };
  Scan(kListTypeNormal);
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt"));
  EXPECT_THAT(Lists(), ElementsAre("LIST -la /htdocs/"));
}

TEST_F(RemoteScanTest, NothingIsListedOnceAbortIsRequested) {
  site.Listings["LIST -laR /htdocs/"] = Entry("a.txt");
  engine.AbortRequested = true;
  Scan(kListTypeFast);
  EXPECT_THAT(Lists(), IsEmpty());
  EXPECT_EQ(engine.FileList.Count, 0);
}

}  // namespace
}  // namespace quillmar::testing
