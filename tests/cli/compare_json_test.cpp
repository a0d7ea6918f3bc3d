// The JSON lines of `compare --json`: every name gives valid JSON, missing sides are null.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli/compare_json.h"
#include "util/date_time.h"

namespace quillmar::testing {
namespace {

using ::testing::StartsWith;

TEST(CompareJsonTest, StringsStayValidJsonWhateverTheName) {
  const struct {
    std::string Text;
    std::string Json;
  } kCases[] = {
      {"plain.txt", "\"plain.txt\""},
      {"say \"hi\"\\now", "\"say \\\"hi\\\"\\\\now\""},
      {"tab\there\nline\x7f", "\"tab\\u0009here\\u000aline\\u007f\""},
      {"Gr\u00FC\u00DFe \u2013 \U0001F600", "\"Gr\u00FC\u00DFe \u2013 \U0001F600\""},
      // Latin-1 bytes of a server listing, a cut sequence, an overlong form, a surrogate.
      {"Gr\xFC\xDF"
       "e",
       "\"Gr\\ufffd\\ufffde\""},
      {"end\xE2\x82", "\"end\\ufffd\\ufffd\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(JsonString(c.Text), c.Json) << c.Text;
}

TEST(CompareJsonTest, AnEntryNamesBothSidesAndNullForAMissingOne) {
  TFileNode node;
  node.RelDir = "img/";
  node.Name = "logo.png";
  node.LocalSize = 1234;
  node.LocalDate = EncodeDate(2024, 3, 9) + EncodeTime(10, 15, 40, 0);
  node.HasTime = true;
  node.Action = faPump;
  EXPECT_EQ(CompareJsonLine(node),
            "{\"path\":\"img/logo.png\",\"action\":\"Pumpen\",\"localSize\":1234,"
            "\"localDate\":\"2024-03-09 10:15:40\",\"remoteSize\":null,\"remoteDate\":null,"
            "\"hasTime\":true}");

  node.RemoteSize = 5000000000;
  node.RemoteDate = EncodeDate(2024, 3, 10);
  node.HasTime = false;
  node.Action = faNoAction;
  EXPECT_EQ(CompareJsonLine(node),
            "{\"path\":\"img/logo.png\",\"action\":\"\u00B7\",\"localSize\":1234,"
            "\"localDate\":\"2024-03-09 10:15:40\",\"remoteSize\":5000000000,"
            "\"remoteDate\":\"2024-03-10 00:00:00\",\"hasTime\":false}");
}

// The byte 0xFF and the character "ÿ" are two files; their lines must tell them apart.
TEST(CompareJsonTest, ANameThatIsNotUtf8KeepsItsBytes) {
  const auto line = [](const std::string& name) {
    TFileNode node;
    node.RelDir = "d\xFC/";
    node.Name = name;
    return CompareJsonLine(node);
  };
  EXPECT_THAT(
      line("\xFF.txt"),
      StartsWith(
          "{\"path\":\"d\\ufffd/\\ufffd.txt\",\"pathBytes\":\"64fc2fff2e747874\",\"action\""));
  EXPECT_NE(line("\xFF.txt"), line("\xFE.txt"));

  TFileNode valid;
  valid.Name = "\u00FF.txt";
  EXPECT_THAT(CompareJsonLine(valid), StartsWith("{\"path\":\"\u00FF.txt\",\"action\""));
}

}  // namespace
}  // namespace quillmar::testing
