#include "platform/canvas/canvas.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

bool IsBackground(uint32_t pixel) { return pixel == 0xFF000000u; }

// A font configuration without any font folder leaves the fixed Debian
// path: the text is still drawn, and only inside its rectangle.
TEST(CanvasTest, TextFallsBackToTheFixedFontAndStaysInItsRectangle) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "empty");
  const std::filesystem::path conf = dir / "fonts.conf";
  test_support::WriteFile(conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + (dir / "empty").string() +
                                    "</dir><cachedir>" + (dir / "cache").string() + "</cachedir></fontconfig>\n");
  test_support::ScopedEnv env("FONTCONFIG_FILE", conf.string());

  platform::Canvas canvas = platform::MakeCanvas(120, 40);
  const platform::Rect rect{10, 5, 70, 35};
  ASSERT_TRUE(platform::DrawTextLine(canvas, rect, "Building WWWWWWWW", {255, 255, 255},
                                     platform::TextAlign::kLeft, 20));
  int inside = 0, outside = 0;
  for (int32_t y = 0; y < canvas.height; ++y)
    for (int32_t x = 0; x < canvas.width; ++x) {
      const bool in = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
      const bool drawn = !IsBackground(canvas.bgra[size_t(y) * size_t(canvas.width) + size_t(x)]);
      (in ? inside : outside) += drawn ? 1 : 0;
    }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);  // the line is wider than the rectangle: clipped
}

}  // namespace
