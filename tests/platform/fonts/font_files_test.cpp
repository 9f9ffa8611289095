#include "platform/fonts/font_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(FontFilesTest, FontconfigChoicesComeBeforeTheFixedPath) {
  const std::filesystem::path debian = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(std::filesystem::is_regular_file(debian)) << "fonts-dejavu-core is a dependency";
  {
    // The system's configuration finds DejaVu Sans itself.
    const std::vector<std::filesystem::path> files = platform::UiFontFiles();
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.front().filename(), "DejaVuSans.ttf");
    for (size_t i = 0; i < files.size(); ++i)
      for (size_t k = i + 1; k < files.size(); ++k) EXPECT_NE(files[i], files[k]);
  }
  // Configurations of our own: one whose only font folder holds a copy of
  // DejaVu Sans under another name, one whose folder is empty. A folder of
  // fonts fontconfig knows comes first; without any, the fixed path stays.
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "fonts");
  std::filesystem::create_directories(dir / "empty");
  std::filesystem::copy_file(debian, dir / "fonts" / "PanelFace.ttf");
  struct Case {
    const char* folder;
    std::vector<std::filesystem::path> expected;
  };
  const Case cases[] = {{"fonts", {dir / "fonts" / "PanelFace.ttf", debian}}, {"empty", {debian}}};
  for (const Case& c : cases) {
    const std::filesystem::path conf = dir / (std::string(c.folder) + ".conf");
    test_support::WriteFile(conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + (dir / c.folder).string() +
                                      "</dir><cachedir>" + (dir / "cache").string() + "</cachedir></fontconfig>\n");
    test_support::ScopedEnv env("FONTCONFIG_FILE", conf.string());
    EXPECT_EQ(platform::UiFontFiles(), c.expected) << c.folder;
  }
}

}  // namespace
