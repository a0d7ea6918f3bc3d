// The clock comparison of a comparison over a site in memory, and its caption.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "memory_site_fixture.h"

namespace quillmar::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TimeSlipTest : public MemorySiteTest {
 protected:
  TimeSlipTest() {
    Profile().TestFilename = "timeslip.txt";
    site.Capabilities.ClockTest = true;
    site.AddDir("/htdocs/");
  }
  void Compare() {
    host.TimeSlips.clear();
    site.Calls.clear();
    engine.RunComparison(false);
  }
};

// The connection measures; the engine asks with the test file below the remote root, shows
// the caption and moves the listed times.
TEST_F(TimeSlipTest, TheMeasuredOffsetIsShownAndMovesListedTimes) {
  const std::pair<double, const char*> cases[] = {
      {2, "L = R+2 min"}, {-3, "L = R\u20133 min"}, {0, "L = R"}};
  for (const auto& [minutes, caption] : cases) {
    SCOPED_TRACE(caption);
    site.ClockOffset = minutes * kOneMinute;
    site.Grain = TTimeGrain::Minute;
    site.AddFile("/htdocs/a.txt", "1", EncodeDate(2024, 3, 9) + EncodeTime(10, 0, 0, 0));
    Compare();
    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    EXPECT_THAT(host.TimeSlips, ElementsAre(caption));
    EXPECT_THAT(site.CallsOf("MeasureClockOffset"),
                ElementsAre("MeasureClockOffset /htdocs/timeslip.txt"));
    const TFileNode* node = Find(engine.FileList, "a.txt");
    ASSERT_NE(node, nullptr);
    EXPECT_NEAR((node->RemoteDate - (EncodeDate(2024, 3, 9) + EncodeTime(10, 0, 0, 0))) * 1440.0,
                minutes, 1e-6);
  }
}

TEST_F(TimeSlipTest, TheTestFileStaysBelowTheRemoteRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"sub/timeslip.txt", "MeasureClockOffset /htdocs/sub/timeslip.txt"},
      {"//tmp/t.txt", "MeasureClockOffset /htdocs/tmp/t.txt"},
  };
  for (const auto& [test_file, call] : cases) {
    SCOPED_TRACE(test_file);
    Profile().TestFilename = test_file;
    Compare();
    EXPECT_THAT(site.CallsOf("MeasureClockOffset"), ElementsAre(call));
  }
}

// No test file, or a connection whose listed times need no clock test: no measurement.
TEST_F(TimeSlipTest, WithoutTestFileOrNeedThereIsNoMeasurement) {
  site.ClockOffset = 5 * kOneMinute;
  for (const bool clock_test : {false, true}) {
    SCOPED_TRACE(clock_test ? "no test file" : "no clock test");
    site.Capabilities.ClockTest = clock_test;
    Profile().TestFilename = clock_test ? "" : "timeslip.txt";
    Compare();
    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    EXPECT_THAT(site.CallsOf("MeasureClockOffset"), IsEmpty());
    EXPECT_THAT(host.TimeSlips, ElementsAre("L = R"));
  }
}

// A measurement that fails (the test file's listing, say) ends the comparison with the error.
TEST_F(TimeSlipTest, AFailedMeasurementEndsTheComparison) {
  site.AddFile("/htdocs/a.txt", "1", 45000);
  site.Refuse("MeasureClockOffset", "", TRemoteErrorKind::Refused,
              "Der Server lehnt ab: 425 Can't open data connection");
  Compare();
  EXPECT_TRUE(engine.LastComparison.Failed);
  EXPECT_EQ(engine.LastComparison.Error, "Der Server lehnt ab: 425 Can't open data connection");
  EXPECT_THAT(site.CallsOf("ListTree"), IsEmpty());
  EXPECT_THAT(site.CallsOf("ListDir"), IsEmpty());
  EXPECT_EQ(engine.FileList.Count, 0);
}

TEST(TimeSlipCaption, ShowsWholeSignedMinutes) {
  const std::pair<double, const char*> cases[] = {
      {0, "L = R"},    {5, "L = R+5 min"},   {-3, "L = R\u20133 min"},   {0.4, "L = R"},
      {-0.4, "L = R"}, {90, "L = R+90 min"}, {-0.6, "L = R\u20131 min"},
  };
  for (const auto& [minutes, caption] : cases)
    EXPECT_EQ(TimeSlipCaption(minutes * kOneMinute), caption) << minutes;
}

}  // namespace
}  // namespace quillmar::testing
