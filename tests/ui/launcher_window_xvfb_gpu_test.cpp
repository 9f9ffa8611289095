#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "app/settings.h"
#include "platform/window/window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"
#include "ui/launcher_window.h"

namespace {

using test_support::ScopedEnv;

struct Bmp {
  uint32_t width = 0, height = 0;
  std::string bytes;
  // Top-down coordinates; BGRA.
  const uint8_t* At(uint32_t x, uint32_t y) const {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + 54 + (size_t(height - 1 - y) * width + x) * 4;
  }
};

Bmp ReadBmp(const std::filesystem::path& path) {
  Bmp bmp;
  bmp.bytes = test_support::ReadFile(path);
  if (bmp.bytes.size() < 54) return bmp;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bmp.bytes[at + size_t(i)]);
    return v;
  };
  bmp.width = u32(18);
  bmp.height = u32(22);
  return bmp;
}

bool Near(const uint8_t* bgra, float r, float g, float b, int tolerance = 6) {
  return std::abs(bgra[2] - int(r * 255 + 0.5f)) <= tolerance && std::abs(bgra[1] - int(g * 255 + 0.5f)) <= tolerance &&
         std::abs(bgra[0] - int(b * 255 + 0.5f)) <= tolerance;
}

// Pixels of a colour inside a rectangle.
int Count(const Bmp& bmp, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, float r, float g, float b,
          int tolerance = 6) {
  int n = 0;
  for (uint32_t y = y0; y < y1 && y < bmp.height; ++y)
    for (uint32_t x = x0; x < x1 && x < bmp.width; ++x) n += Near(bmp.At(x, y), r, g, b, tolerance);
  return n;
}

// Mean x of the selected tab's colour in the tab bar row; -1 when absent.
double SelectedTabCentre(const Bmp& bmp) {
  double sum = 0;
  int n = 0;
  for (uint32_t y = 20; y < 90; ++y)
    for (uint32_t x = 0; x < bmp.width; ++x)
      if (Near(bmp.At(x, y), 0.15f, 0.44f, 0.58f, 4)) {
        sum += x;
        ++n;
      }
  return n > 50 ? sum / n : -1;
}

TEST(LauncherWindowXvfbGpuTest, CapturesEachTabWithItsLayout) {
  test_support::XvfbServer server(1920, 1080);
  ASSERT_TRUE(server.ok());
  ScopedEnv video("SDL_VIDEODRIVER", "x11");
  ScopedEnv icd("VK_ICD_FILENAMES", std::getenv("VK_ICD_FILENAMES") != nullptr
                                        ? std::string(std::getenv("VK_ICD_FILENAMES"))
                                        : "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
  test_support::TempDir dir;
  ScopedEnv exe("XBE_EXE_DIR", dir.path().string());
  ScopedEnv settings("XBE_SETTINGS_PATH", (dir / "settings.toml").string());
  ScopedEnv no_check("ZEMTAR_DISABLE_UPDATE_CHECK", "1");
  ASSERT_TRUE(platform::InitWindowSystem(platform::Backend::kSdl));

  double previous_centre = -1;
  for (int tab = 0; tab < 6; ++tab) {
    SCOPED_TRACE("tab " + std::to_string(tab));
    const std::string path = (dir / ("tab" + std::to_string(tab) + ".bmp")).string();
    const std::string tab_text = std::to_string(tab);
    const char* argv[] = {"Zemtar", "--launcher-tab", tab_text.c_str(), "--capture-launcher-bmp", path.c_str(),
                          "--launcher-autoplay-ms", "1"};
    SetCommandLineFromArgv(7, argv);
    // A capture ends the launcher without PLAY, even with autoplay armed.
    EXPECT_FALSE(RunLauncherWindow(nullptr));
    const Bmp bmp = ReadBmp(path);
    ASSERT_EQ(bmp.width, 1180u);
    ASSERT_EQ(bmp.height, 740u);
    ASSERT_EQ(bmp.bytes.size(), 54u + 1180u * 740u * 4u);

    // Root panel background over the whole window.
    EXPECT_TRUE(Near(bmp.At(4, 400), 0.055f * 0.97f + 0.045f * 0.03f, 0.075f * 0.97f + 0.062f * 0.03f,
                     0.105f * 0.97f + 0.09f * 0.03f, 4));
    // Header text in title cyan at the top left.
    EXPECT_GT(Count(bmp, 0, 0, 500, 40, 0.32f, 0.88f, 0.98f), 40);
    // The PLAY button, green, right-aligned in the footer.
    EXPECT_GT(Count(bmp, 1180 - 400, 740 - 70, 1180 - 160, 740, 0.11f, 0.50f, 0.34f), 3000);
    // The selected tab moves right with the tab index.
    const double centre = SelectedTabCentre(bmp);
    EXPECT_GT(centre, previous_centre);
    previous_centre = centre;
    if (tab == 4) {
      // The bindings table's header row.
      EXPECT_GT(Count(bmp, 0, 90, 1180, 700, 0.10f, 0.16f, 0.24f, 2), 2000);
    } else {
      // The other tabs' bodies start with cyan headings or card titles.
      EXPECT_GT(Count(bmp, 0, 90, 1180, 400, 0.32f, 0.86f, 0.96f) + Count(bmp, 0, 90, 1180, 400, 0.32f, 0.88f, 0.98f),
                30);
    }
    if (tab == 0) {
      // No disc anywhere: the attention badge of the disc card.
      EXPECT_GT(Count(bmp, 0, 150, 1180, 400, 0.55f, 0.36f, 0.08f), 200);
    }
  }
}

}  // namespace
