// The JSON lines of `compare --json`: every name gives valid JSON, missing sides are null.
#include <gtest/gtest.h>

#include <string>

#include "cli/compare_json.h"
#include "util/date_time.h"

namespace quillmar::testing {
namespace {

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
       "\"Gr\\u00fc\\u00dfe\""},
      {"end\xE2\x82", "\"end\\u00e2\\u0082\""},
      {"\xC0\xAF", "\"\\u00c0\\u00af\""},
      {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},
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

}  // namespace
}  // namespace quillmar::testing
