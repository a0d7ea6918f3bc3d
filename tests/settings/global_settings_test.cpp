#include "settings/global_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/temp_dir.h"

namespace quillmar {
namespace {

TEST(GlobalSettingsTest, TimeoutIsReadWithItsDefault) {
  settings_test::TTempDir dir;
  const std::string path = dir / "Quillmar.ini";
  struct TCase {
    const char* Stored;  // nullptr: no such key
    int Expected;
  };
  const TCase cases[] = {{nullptr, 120}, {"30", 30}, {"0", 0}, {"-5", 120}, {"soon", 120}};
  for (const TCase& c : cases) {
    settings_test::WriteBytes(path, c.Stored ? std::string("[*Global*]\nTimeout=") + c.Stored + "\n"
                                             : std::string("[*Global*]\n"));
    TProfile ini(path);
    EXPECT_EQ(ReadTimeoutSeconds(ini), c.Expected) << (c.Stored ? c.Stored : "missing");
  }
  // A missing key is written with its default, as every setting read.
  settings_test::WriteBytes(path, "[*Global*]\n");
  TProfile ini(path);
  ReadTimeoutSeconds(ini);
  EXPECT_EQ(ini.ReadString("*Global*", "Timeout", ""), "120");
}

}  // namespace
}  // namespace quillmar
