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

// Glyphs are kept once rasterised: a line drawn again after text of another
// size must come out as it did the first time, at its own size.
TEST(CanvasTest, TextOfOneSizeIsNotDrawnWithAnotherSizesGlyphs) {
  auto draw = [](int32_t pixel_height) {
    platform::Canvas canvas = platform::MakeCanvas(200, 60);
    EXPECT_TRUE(platform::DrawTextLine(canvas, {0, 0, 200, 60}, "Wg 17%", {255, 255, 255},
                                       platform::TextAlign::kCentre, pixel_height));
    return canvas;
  };
  auto ink_rows = [](const platform::Canvas& canvas) {
    int rows = 0;
    for (int32_t y = 0; y < canvas.height; ++y)
      for (int32_t x = 0; x < canvas.width; ++x)
        if (!IsBackground(canvas.bgra[size_t(y) * size_t(canvas.width) + size_t(x)])) {
          ++rows;
          break;
        }
    return rows;
  };
  const platform::Canvas large = draw(40);
  const platform::Canvas small = draw(12);
  const platform::Canvas large_again = draw(40);
  EXPECT_EQ(large.bgra, large_again.bgra);
  EXPECT_GT(ink_rows(large), 2 * ink_rows(small));
  EXPECT_GT(ink_rows(small), 4);
}

}  // namespace
