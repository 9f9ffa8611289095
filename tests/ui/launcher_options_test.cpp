/*
 * Checks ReadLauncherOptions against a table in which each row gives an argument list and an
 * optional environment text, along with the tab, file-browser flag, capture path and autoplay
 * milliseconds those inputs must yield. The rows cover both the split form (flag, value) and the
 * joined form (flag=value).
 */
#include <gtest/gtest.h>

#include "ui/launcher_window.h"

namespace {

TEST(LauncherOptionsTest, ReadsTabBrowserCaptureAndAutoplay) {
  struct Case {
    std::vector<std::string> args;
    // The env text feeds only autoplay: "250ms" gives 250, "letters" gives 0, and
    // --launcher-autoplay-ms=40 wins over "900".
    const char* env;
    // The rows expect 9 to become 5 and -2 to become 0, and a trailing flag with no value to keep
    // the earlier 3.
    int32_t tab;
    bool browser;
    std::string capture;
    int64_t autoplay;
  };
  const Case cases[] = {
      {{"Zemtar", "--launcher-tab", "9"}, nullptr, 5, false, "", 0},
      {{"Zemtar", "--launcher-tab=-2"}, nullptr, 0, false, "", 0},
      {{"Zemtar", "--launcher-tab=3", "--launcher-tab"}, nullptr, 3, false, "", 0},
      {{"Zemtar", "--open-file-browser", "--capture-launcher-bmp", "a b.bmp"}, nullptr, 0, true, "a b.bmp", 0},
      {{"Zemtar", "--capture-launcher-bmp=x.bmp"}, nullptr, 0, false, "x.bmp", 0},
      {{"Zemtar", "--launcher-autoplay-ms", "0", "--launcher-tab", "2"}, nullptr, 2, false, "", 0},
      {{"Zemtar"}, "letters", 0, false, "", 0},
      {{"Zemtar"}, "250ms", 0, false, "", 250},
      {{"Zemtar", "--launcher-autoplay-ms=40"}, "900", 0, false, "", 40},
      {{"--launcher-tab=4"}, nullptr, 0, false, "", 0},  // the first argument is the program
  };
  for (const Case& c : cases) {
    const LauncherOptions o = ReadLauncherOptions(c.args, c.env);
    const std::string name = c.args.back();
    EXPECT_EQ(o.tab, c.tab) << name;
    EXPECT_EQ(o.open_browser, c.browser) << name;
    EXPECT_EQ(o.capture_path, c.capture) << name;
    EXPECT_EQ(o.autoplay_ms, c.autoplay) << name;
  }
}

}  // namespace
