#include "ui/ui_style.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(UiStyleTest, FontSizeFollowsTheScale) {
  const std::pair<float, float> cases[] = {{1.0f, 16}, {1.25f, 20}, {0.5f, 14}, {3.0f, 40}, {2.5f, 40}};
  for (auto [scale, size] : cases) EXPECT_EQ(UiFontPixelSize(scale), size) << scale;
}

TEST(UiStyleTest, StyleStartsFromTheDefaultsEachTime) {
  ImGui::CreateContext();
  ApplyUiStyle(3.0f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 8 * 2.5f);
  ApplyUiStyle(1.0f);
  const ImGuiStyle once = ImGui::GetStyle();
  ApplyUiStyle(1.0f);
  // Field by field: the record's padding bytes carry no meaning.
  const ImGuiStyle& again = ImGui::GetStyle();
  EXPECT_EQ(std::memcmp(once.Colors, again.Colors, sizeof(once.Colors)), 0);
  const float fields[][2] = {{once.Alpha, again.Alpha},
                             {once.WindowRounding, again.WindowRounding},
                             {once.WindowPadding.x, again.WindowPadding.x},
                             {once.FramePadding.y, again.FramePadding.y},
                             {once.FrameRounding, again.FrameRounding},
                             {once.ItemSpacing.x, again.ItemSpacing.x},
                             {once.ScrollbarSize, again.ScrollbarSize},
                             {once.GrabMinSize, again.GrabMinSize},
                             {once.TabRounding, again.TabRounding}};
  for (const auto& f : fields) EXPECT_EQ(f[0], f[1]);
  EXPECT_FLOAT_EQ(once.FramePadding.x, 10);
  EXPECT_FLOAT_EQ(once.Colors[ImGuiCol_TabActive].z, 0.58f);

  // A UI font file or the built-in font: either way one font at the size.
  ImGuiIO& io = ImGui::GetIO();
  LoadUiFonts(io, 1.25f);
  io.Fonts->Build();
  ASSERT_EQ(io.Fonts->Fonts.Size, 1);
  EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize, 20.0f);
  ImGui::DestroyContext();
}

TEST(UiStyleTest, FontsComeFromFontconfigBeforeTheFixedPath) {
  const std::filesystem::path debian = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(std::filesystem::is_regular_file(debian)) << "fonts-dejavu-core is a dependency";
  {
    // The system's configuration finds DejaVu Sans itself.
    const std::vector<std::filesystem::path> files = UiFontCandidates();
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
    EXPECT_EQ(UiFontCandidates(), c.expected) << c.folder;
  }
}

}  // namespace
