// The remote scan over a site in memory: which directories it lists, how it pairs the listed
// files with the local ones, and the listings it must not trust.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/file_logger.h"
#include "memory_site_fixture.h"
#include "settings/profile_store.h"
#include "sync/file_node_builder.h"

namespace quillmar::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Fixture over the site, engine and host of MemorySiteTest: each test sets up the site and fills
// `local` with AddLocal, then calls Scan and checks the listing calls from Lists() and the nodes
// in the engine's list. `local` and the engine's list keep their nodes across the cases of one
// test, so the looping tests clear them themselves.
class RemoteScanTest : public MemorySiteTest {
 protected:
  // Lists the site into the engine's list; `local` are the unmatched local nodes.
  void Scan(bool tree, TDateTime offset = 0) {
    // Relative paths such as "img/logo.png" are taken against this root, and every listing call
    // the tests expect starts with it.
    engine.FileList.RemoteRoot = "/htdocs/";
    // Chooses one ListTree call for the root or a ListDir for each directory; the tests show that
    // ListTree can still be followed by ListDir calls.
    site.Capabilities.TreeListing = tree;
    // Only this scan's calls are left for Lists(), so a looping test sees none from its previous
    // case.
    site.Calls.clear();
    // Constructing the scope opens one session on the site
    // (TheConnectionGetsTheProtocolFileForItsListings checks this); it stays open while
    // ScanRemoteTree runs and ends with Scan.
    TSyncEngine::TStepScope step(engine, true);
    // `local` is taken by reference: a local node that finds its remote file leaves it, so
    // Paths(local) afterwards shows only the unmatched ones. The offset moves listed times that
    // have a time of day, e.g. 5 minutes turns 10:00 into 10:05, while a date alone stays.
    engine.ScanRemoteTree(local, offset);
  }
  // The listing calls of the last scan in the order they were made, with every other call dropped.
  std::vector<std::string> Lists() const {
    std::vector<std::string> lists;
    for (const std::string& call : site.Calls) {
      if (call.starts_with("ListDir ") || call.starts_with("ListTree "))
        lists.push_back(call);
    }
    return lists;
  }
  // A node with only its local side: size 1 and a date of At(9, 0, 0); the scan adds the remote
  // side when it pairs the node.
  void AddLocal(const std::string& rel_dir, const std::string& name) {
    local.Append(
        MakeNode({.RelDir = rel_dir, .Name = name, .LocalSize = 1, .LocalDate = At(9, 0, 0)}));
  }

  // Only AddLocal adds to it, and the looping tests clear it themselves.
  TFileList local;
};

// The listing includes ".", "..", a name in other letter case and an ignored directory, so the
// skipped entries, the descent and the case-blind pairing all show in one scan.
TEST_F(RemoteScanTest, ListsEachDirectoryAndMatchesByPathWithoutLetterCase) {
  Profile().IgnoreDirs.Add("/cgi-bin/");
  // An explicit listing for the root; the contents of img and cgi-bin come from AddFile below.
  site.Listings["ListDir /htdocs/"] =
      TListingBuilder() << ListedDir(".") << ListedDir("..") << ListedFile("INDEX.HTML", 7)
                        << ListedDir("img") << ListedDir("cgi-bin") << ListedFile("remote.txt");
  site.AddFile("/htdocs/img/logo.png", "123", EncodeDate(2023, 3, 4));
  site.AddFile("/htdocs/cgi-bin/run.pl", "1", EncodeDate(2023, 3, 4));
  AddLocal("", "index.html");
  AddLocal("img/", "Logo.png");
  AddLocal("", "local.txt");

  Scan(false);

  // cgi-bin is never listed because of IgnoreDirs, and "." and ".." are not taken as
  // subdirectories.
  EXPECT_THAT(Lists(), ElementsAre("ListDir /htdocs/", "ListDir /htdocs/img/"));
  // Remote files in the order met, depth first; the local-only file stays unmatched.
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("index.html", "img/Logo.png", "remote.txt"));
  EXPECT_THAT(Paths(local), ElementsAre("local.txt"));
  // The paired node keeps the local name; the server's spelling and size (7 from the listing) are
  // on the remote side, and the local size 1 stays.
  const TFileNode* index = Find(engine.FileList, "index.html");
  EXPECT_EQ(index->RemoteName(), "INDEX.HTML");
  EXPECT_EQ(index->RemoteSize, 7);
  EXPECT_EQ(index->LocalSize, 1);
  // A server-only file has no local date: it stays 0.
  EXPECT_EQ(Find(engine.FileList, "remote.txt")->LocalDate, 0.0);
  // Each listed directory is shown once, in the order listed.
  EXPECT_THAT(host.CurrentFiles, ElementsAre("/htdocs/", "/htdocs/img/"));
}

TEST_F(RemoteScanTest, AFailedListingSkipsOnlyThatDirectoryAndIsLogged) {
  site.AddFile("/htdocs/a.txt", "1", EncodeDate(2023, 3, 4));
  site.AddDir("/htdocs/gone/");
  // Only the ListDir of this one directory fails.
  site.Refuse("ListDir", "/htdocs/gone/");
  Scan(false);
  // The refusal costs only the files below /htdocs/gone/, and the scan goes on with the rest.
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt"));
  EXPECT_TRUE(host.HasLogLineContaining(llError, "/htdocs/gone/")) << host.LogText();
}

// /up/evil.txt exists on the site, so following "../up" would put it in the list.
TEST_F(RemoteScanTest, DirectoryNamesThatLeaveTheirParentAreNotFollowed) {
  site.Listings["ListDir /htdocs/"] = TListingBuilder() << ListedDir("../up") << ListedDir("ok")
                                                        << ListedFile("a.txt");
  site.AddFile("/htdocs/ok/b.txt", "1", EncodeDate(2023, 3, 4));
  site.AddFile("/up/evil.txt", "1", EncodeDate(2023, 3, 4));
  Scan(false);
  EXPECT_THAT(Lists(), ElementsAre("ListDir /htdocs/", "ListDir /htdocs/ok/"));
  // ok/b.txt comes before a.txt because "ok" is listed before "a.txt": a subdirectory's files come
  // in where the directory appears in its parent.
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("ok/b.txt", "a.txt"));
  // The dropped name is logged as an error.
  EXPECT_TRUE(host.HasLogLineContaining(llError, "../up"));
}

TEST_F(RemoteScanTest, DirectoriesTheLocalScanLeavesOutAreNotListed) {
  // The local scan never reads "_vti_cnf" or ".well-known"; their server copies must not be
  // proposed for download (again and again) or, with DeleteRemote, for deletion.
  for (const char* path : {"/htdocs/_vti_cnf/x.htm", "/htdocs/.well-known/token",
                           "/htdocs/img/b.png", "/htdocs/a.txt"})
    site.AddFile(path, "1", EncodeDate(2023, 3, 4));
  // The same filtering must hold for one tree listing and for a listing by directory.
  for (const bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "tree" : "each directory");
    // Scan does not clear the engine's list, only the site's calls.
    engine.FileList.Clear();
    Scan(tree);
    if (tree) {
      // A tree listing with nothing missing needs no further call.
      EXPECT_THAT(Lists(), ElementsAre("ListTree /htdocs/"));
    } else {
      EXPECT_THAT(Lists(), ElementsAre("ListDir /htdocs/", "ListDir /htdocs/img/"));
    }
    EXPECT_THAT(Paths(engine.FileList), UnorderedElementsAre("img/b.png", "a.txt"));
  }
}

// With both filters off, the directories starting with "." and "_" are listed and their files
// kept.
TEST_F(RemoteScanTest, HiddenDirectoriesAreListedWhenTheProfileKeepsThem) {
  Profile().IgnoreHiddenDirs = false;
  Profile().IgnoreDirStart.clear();
  site.AddFile("/htdocs/.well-known/token", "1", EncodeDate(2023, 3, 4));
  site.AddFile("/htdocs/_data/d.csv", "1", EncodeDate(2023, 3, 4));
  Scan(false);
  EXPECT_THAT(Paths(engine.FileList), ElementsAre(".well-known/token", "_data/d.csv"));
}

// Section headers can be absolute ("/htdocs/img") or relative to the root ("css"); the sections of
// cgi-bin, _private and img/.cache are all dropped.
TEST_F(RemoteScanTest, RecursiveListingTakesSectionsRelativeToTheRoot) {
  Profile().IgnoreDirs.Add("/cgi-bin/");
  site.Listings["ListTree /htdocs/"] =
      TListingBuilder() << ListedFile("top.txt") << ListedDir("img")
                        << TSectionHeader{"/htdocs/img"} << ListedFile("logo.png")
                        << ListedDir("sub")                                                //
                        << TSectionHeader{"css"} << ListedFile("site.css")                 //
                        << TSectionHeader{"/htdocs/cgi-bin"} << ListedFile("run.pl")       //
                        << TSectionHeader{"/htdocs/img/sub"} << ListedFile("deep.png")     //
                        << TSectionHeader{"/htdocs/_private"} << ListedFile("secret.txt")  //
                        << TSectionHeader{"/htdocs/img/.cache"} << ListedFile("c.bin");
  Scan(true);
  // sub has a section of its own, so no directory needs a ListDir of its own.
  EXPECT_THAT(Lists(), ElementsAre("ListTree /htdocs/"));
  EXPECT_THAT(Paths(engine.FileList),
              ElementsAre("top.txt", "img/logo.png", "css/site.css", "img/sub/deep.png"));
}

// A server that ignores the request for the tree lists the root alone, without a section
// header: every list type still gives the tree of three levels.
TEST_F(RemoteScanTest, ATreeTheServerDidNotListIsListedByDirectory) {
  site.AddFile("/htdocs/a.txt", "1", EncodeDate(2023, 3, 4));
  site.AddFile("/htdocs/one/b.txt", "22", EncodeDate(2023, 3, 4));
  // Minute grain gives this file a time of day, checked through HasTime below.
  site.AddFile("/htdocs/one/two/c.txt", "333", EncodeDate(2023, 11, 30) + EncodeTime(12, 5, 0, 0));
  site.Grain = TTimeGrain::Minute;
  site.IgnoresTreeRequest = true;
  struct TCase {
    bool Tree;
    std::vector<std::string> Lists;
  };
  // With a tree request, ListTree only replaces the root's ListDir; the server's answer has no
  // sections, so one and two are listed by themselves.
  const TCase cases[] = {
      {false, {"ListDir /htdocs/", "ListDir /htdocs/one/", "ListDir /htdocs/one/two/"}},
      {true, {"ListTree /htdocs/", "ListDir /htdocs/one/", "ListDir /htdocs/one/two/"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tree ? "tree" : "each directory");
    engine.FileList.Clear();
    local.Clear();
    host.Log.clear();
    // "C.TXT" pairs with the server's "c.txt" without regard to case, which leaves `local` empty.
    AddLocal("one/two/", "C.TXT");
    Scan(c.Tree);
    EXPECT_EQ(Lists(), c.Lists);
    EXPECT_THAT(Paths(engine.FileList),
                UnorderedElementsAre("a.txt", "one/b.txt", "one/two/C.TXT"));
    const TFileNode* deep = Find(engine.FileList, "one/two/C.TXT");
    EXPECT_EQ(deep->RemoteSize, 3);
    EXPECT_TRUE(deep->HasTime);
    EXPECT_THAT(Paths(local), IsEmpty());
    // The info line appears only when a tree was asked for and not delivered.
    EXPECT_EQ(host.HasLogLineContaining(llInfo, "rekursive Listung nicht geliefert"), c.Tree)
        << host.LogText();
  }
}

// With no subdirectory in the tree, a listing without section headers is complete.
TEST_F(RemoteScanTest, RecursiveListingOfATreeWithoutSubdirectoriesIsTakenAsItIs) {
  site.Listings["ListTree /htdocs/"] = TListingBuilder()
                                       << ListedDir(".") << ListedDir("..") << ListedFile("a.txt")
                                       << ListedFile("b.txt");
  Scan(true);
  EXPECT_THAT(Lists(), ElementsAre("ListTree /htdocs/"));
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt", "b.txt"));
  EXPECT_FALSE(host.HasLogLineContaining(llInfo, "rekursive Listung"));
}

// A name listed twice in the same form is one file: it matches the local file once and never
// becomes a second, server-only entry.
TEST_F(RemoteScanTest, SameNameTwiceMatchesTheLocalFileOnce) {
  // The second "a.txt" is the same name in the same form as the first and is dropped; "A.TXT"
  // differs in case and becomes an entry of its own.
  site.Listings["ListTree /htdocs/"] = TListingBuilder()
                                       << ListedFile("a.txt", 1) << ListedFile("A.TXT", 2)
                                       << ListedFile("a.txt", 1);
  AddLocal("", "a.txt");
  Scan(true);
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt", "A.TXT"));
  // The first node is the first "a.txt", with size 1, and it holds the local side.
  const TFileNode* first = engine.FileList.FirstNode();
  EXPECT_EQ(first->RemoteSize, 1);
  EXPECT_TRUE(first->HasLocal());
  EXPECT_FALSE(Find(engine.FileList, "A.TXT")->HasLocal());
  EXPECT_TRUE(local.IsEmpty());
}

// A server may end a recursive listing at some depth with empty sections, or leave a
// directory's section out: such a directory is listed by itself, and so is what lies below it.
TEST_F(RemoteScanTest, DirectoriesARecursiveListingShowsNothingOfAreListedByThemselves) {
  // "a" has a full section; "z" is announced without a section; the sections of "empty" and "a/b"
  // hold nothing but dots or nothing at all.
  site.Listings["ListTree /htdocs/"] =
      TListingBuilder() << ListedFile("top.txt") << ListedDir("a") << ListedDir("z")
                        << ListedDir("empty") << TSectionHeader{"/htdocs/a"} << ListedDir(".")
                        << ListedDir("b") << ListedFile("f1.txt") << TSectionHeader{"/htdocs/a/b"}
                        << TSectionHeader{"/htdocs/empty"} << ListedDir(".") << ListedDir("..");
  site.AddFile("/htdocs/z/z.txt", "1", EncodeDate(2023, 3, 4));
  site.AddDir("/htdocs/empty/");
  site.AddFile("/htdocs/a/b/deep.txt", "1", EncodeDate(2023, 3, 4));
  site.AddFile("/htdocs/a/b/c/deeper.txt", "1", EncodeDate(2023, 3, 4));
  // Every directory the tree showed nothing of is listed by itself, and so is "a/b/c", which only
  // the ListDir of "a/b" reveals.
  Scan(true);
  EXPECT_THAT(Lists(),
              ElementsAre("ListTree /htdocs/", "ListDir /htdocs/z/", "ListDir /htdocs/empty/",
                          "ListDir /htdocs/a/b/", "ListDir /htdocs/a/b/c/"));
  EXPECT_THAT(Paths(engine.FileList), UnorderedElementsAre("top.txt", "a/f1.txt", "z/z.txt",
                                                           "a/b/deep.txt", "a/b/c/deeper.txt"));
  // The info line names "/htdocs/a/b/", whose section came empty.
  EXPECT_TRUE(host.HasLogLine(llInfo,
                              "Die rekursive Listung zeigt den Inhalt von \u201E/htdocs/a/b/"
                              "\u201C nicht; es wird einzeln gelistet."))
      << host.LogText();
}

// A listing the server cut short: with a tree listing each directory is listed by itself; a
// directory whose own listing is cut too is named, with the server's limit.
TEST_F(RemoteScanTest, ATruncatedListingIsListedAgainByDirectoryOrNamed) {
  const std::string truncated = "226-Output truncated to 10000 matches";
  // The tree listing ends with the truncation marker after sub's section, so none of it is used.
  site.Listings["ListTree /htdocs/"] = TListingBuilder()
                                       << ListedFile("a.txt") << ListedDir("sub")
                                       << ListedDir("big") << TSectionHeader{"/htdocs/sub"}
                                       << ListedFile("b.txt") << TTruncatedBy{truncated};
  site.Listings["ListDir /htdocs/"] = TListingBuilder() << ListedFile("a.txt") << ListedDir("sub")
                                                        << ListedDir("big");
  site.AddFile("/htdocs/sub/b.txt", "1", EncodeDate(2023, 3, 4));
  site.AddFile("/htdocs/sub/c.txt", "1", EncodeDate(2023, 3, 4));
  site.AddFile("/htdocs/big/d.txt", "1", EncodeDate(2023, 3, 4));
  // Every ListDir of big comes back cut at the same limit.
  site.TruncatedDirs["/htdocs/big/"] = truncated;
  Scan(true);
  // After the cut tree listing, the root is listed again by ListDir, and then so is each
  // subdirectory, sub included, although sub had a section.
  EXPECT_THAT(Lists(), ElementsAre("ListTree /htdocs/", "ListDir /htdocs/", "ListDir /htdocs/sub/",
                                   "ListDir /htdocs/big/"));
  // big/d.txt still enters the list; the error says that no action is proposed for it.
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt", "sub/b.txt", "sub/c.txt", "big/d.txt"));
  // The only error is big's; the cut tree listing was replaced, so it is logged as no error.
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
  // Second case: the remote "aa.txt" is met first, but it stays server-only because the local
  // "Aa.txt" has its exact spelling on the server. Last case: neither local name is spelled
  // exactly, so the first local one added, "aa.txt", pairs with "AA.txt".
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
    TListingBuilder listing;
    for (const std::string& name : c.Remote)
      listing << ListedFile(name);
    site.Listings["ListTree /htdocs/"] = listing;
    Scan(true);
    // The unpaired local nodes go after the last scanned node in the order they were added, which
    // puts "name <-" entries last in Expected.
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
  site.Listings["ListTree /htdocs/"] =
      TListingBuilder() << ListedFile("timed.txt", 1,
                                      EncodeDate(2024, 3, 4) + EncodeTime(10, 0, 0, 0),
                                      TTimeGrain::Minute)
                        << ListedFile("dated.txt", 1, EncodeDate(2023, 3, 4), TTimeGrain::Day);
  // 5 * kOneMinute moves only the listed times that carry a time of day.
  Scan(true, 5 * kOneMinute);
  const TFileNode* t = Find(engine.FileList, "timed.txt");
  const TFileNode* d = Find(engine.FileList, "dated.txt");
  ASSERT_TRUE(t && d);
  EXPECT_TRUE(t->HasTime);
  // 10:00 listed plus 5 minutes gives 10:05.
  EXPECT_EQ(FormatDateTime("mm-dd hh:nn:ss", t->RemoteDate), "03-04 10:05:00");
  EXPECT_FALSE(d->HasTime);
  // A Day-grain date has no time and is not moved.
  EXPECT_EQ(d->RemoteDate, EncodeDate(2023, 3, 4));
}

// Only the program's own names are temporary, and only leftovers an hour old are deleted: a
// younger one may be the upload of a run on another machine.
TEST_F(RemoteScanTest, TheProgramsTemporaryFilesAreNeverListedAndOnlyOldOnesCleared) {
  // Dates measured back from Now(), so the ages hold on any day the test runs.
  const auto minutes_ago = [](int minutes) { return Now() - minutes * kOneMinute; };
  // Of the ".quillmar-" names, "draft.part" and "notes.txt" are ordinary files; the other three
  // are temporary: one without a listed time, one 90 minutes old and one 5 minutes old.
  site.Listings["ListTree /htdocs/"] =
      TListingBuilder() << ListedFile(".quillmar-1a2b3c4d5e6f.part") << ListedFile("page.html")
                        << ListedFile(".quillmar-draft.part") << TSectionHeader{"/htdocs/sub"}
                        << ListedFile(".quillmar-0123456789ab.part", 1, minutes_ago(90),
                                      TTimeGrain::Minute)
                        << ListedFile(".quillmar-ba9876543210.part", 1, minutes_ago(5),
                                      TTimeGrain::Minute)
                        << ListedFile(".quillmar-notes.txt");
  Scan(true);
  EXPECT_THAT(Paths(engine.FileList),
              UnorderedElementsAre(".quillmar-draft.part", "page.html", "sub/.quillmar-notes.txt"));
  // The temporary file without a time and the 90-minute one are leftovers; the 5-minute one is
  // neither in the list nor a leftover.
  EXPECT_THAT(engine.LeftoverUploads,
              UnorderedElementsAre("/htdocs/.quillmar-1a2b3c4d5e6f.part",
                                   "/htdocs/sub/.quillmar-0123456789ab.part"));
}

TEST_F(RemoteScanTest, IgnoredExtensionsAreAbsentOnTheServerSideToo) {
  // The ignored extension matches without regard to case: "old.BAK" is dropped on the server, and
  // the local "old.bak" stays unmatched in `local`.
  Profile().IgnoreExtensions.Add(".bak");
  site.AddFile("/htdocs/old.BAK", "1", EncodeDate(2023, 3, 4));
  site.AddFile("/htdocs/new.txt", "1", EncodeDate(2023, 3, 4));
  AddLocal("", "old.bak");
  Scan(true);
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("new.txt"));
  EXPECT_THAT(Paths(local), ElementsAre("old.bak"));
}

TEST_F(RemoteScanTest, NamesAndSectionsOutsideTheLocalRootAreDropped) {
  struct TCase {
    const char* Name;
    TRemoteListing Listing;
  };
  // The good entry comes first: a section holds until the next one.
  const auto good = [] { return TListingBuilder() << ListedFile("ok.txt"); };
  // Each case adds exactly one bad name or section after the good file.
  const TCase cases[] = {
      {"parent in a name", good() << ListedFile("../../evil.txt")},
      {"separator in a name", good() << ListedFile("sub/evil.txt")},
      {"dot dot as a file", good() << ListedFile("..")},
      {"NUL in a name", good() << ListedFile(std::string("evil\0.txt", 9))},
      {"parent in a section", good()
                                  << TSectionHeader{"/htdocs/../../etc"} << ListedFile("passwd")},
      {"relative parent section", good() << TSectionHeader{"../x"} << ListedFile("evil.txt")},
      {"dot component", good() << TSectionHeader{"/htdocs/a/./b"} << ListedFile("evil.txt")},
      {"section outside the root", good() << TSectionHeader{"/etc"} << ListedFile("passwd")},
      {"empty component", good() << TSectionHeader{"/htdocs/a///b"} << ListedFile("evil.txt")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    engine.FileList.Clear();
    host.Log.clear();
    site.Listings["ListTree /htdocs/"] = c.Listing;
    Scan(true);
    EXPECT_THAT(Paths(engine.FileList), ElementsAre("ok.txt"));
    // Each bad name or section is logged as exactly one error.
    EXPECT_EQ(host.LogLinesAt(llError).size(), 1u) << host.LogText();
  }
}

// The connection writes raw listings to the protocol file it is given; the log view gets none.
TEST_F(RemoteScanTest, TheConnectionGetsTheProtocolFileForItsListings) {
  for (const bool file_log : {false, true}) {
    SCOPED_TRACE(file_log ? "file log" : "no file log");
    engine.FileLog = file_log;
    // Cleared so that index 0 is the session of this step.
    site.Sessions.clear();
    {
      TSyncEngine::TStepScope step(engine, true);
      ASSERT_EQ(site.Sessions.size(), 1u);
      // The listing log is the engine's protocol file, null when FileLog is off.
      EXPECT_EQ(site.Sessions[0].ListingLog, engine.FileLogger());
      EXPECT_EQ(site.Sessions[0].ListingLog != nullptr, file_log);
      EXPECT_NE(site.Sessions[0].Logger, nullptr);
      // Compared as loggers: the raw listings go to an object other than the session's logger.
      EXPECT_NE(static_cast<TLogger*>(site.Sessions[0].ListingLog), site.Sessions[0].Logger);
    }
  }
}

TEST_F(RemoteScanTest, AbortStopsAfterTheCurrentEntry) {
  site.Listings["ListDir /htdocs/"] = TListingBuilder() << ListedFile("a.txt") << ListedDir("sub")
                                                        << ListedFile("b.txt");
  site.AddFile("/htdocs/sub/c.txt", "1", EncodeDate(2023, 3, 4));
  // The cancel comes while the root's entries are taken in, as the scan turns to "sub".
  int shown = 0;
  // The second directory shown is "sub"; the cancel there keeps b.txt, listed after sub in the
  // root, and c.txt below it out of the list.
  host.OnCurrentFile = [&] {
    if (++shown == 2)
      engine.Cancel();
  };
  Scan(false);
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt"));
}

TEST_F(RemoteScanTest, NothingIsListedOnceAbortIsRequested) {
  site.AddFile("/htdocs/a.txt", "1", EncodeDate(2023, 3, 4));
  // Set before the scan, so no listing call is made and the list stays empty.
  engine.AbortRequested = true;
  Scan(true);
  EXPECT_THAT(Lists(), IsEmpty());
  EXPECT_EQ(engine.FileList.Count, 0);
}

}  // namespace
}  // namespace quillmar::testing
