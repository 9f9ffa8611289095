// One paint of the build progress window's text: the lines it draws while
// compiling, at its 96-dpi text height, into a canvas of its client size.
// Each window timer tick repaints all of them.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/canvas/canvas.h"

namespace {

void BM_ProgressWindowText(benchmark::State& state) {
  platform::Canvas canvas = platform::MakeCanvas(480, 110);
  const struct {
    platform::Rect rect;
    const char* text;
    platform::TextAlign align;
  } lines[] = {
      {{10, 10, 470, 30}, "Preparing the game for this PC. This only happens once.", platform::TextAlign::kLeft},
      {{10, 30, 470, 50}, "Compiling the game's code, file 17 of 49", platform::TextAlign::kLeft},
      {{10, 70, 470, 90}, "34%", platform::TextAlign::kLeft},
      {{10, 70, 470, 90}, "About 3 minutes left", platform::TextAlign::kRight},
  };
  for (auto _ : state) {
    for (const auto& line : lines) {
      if (!platform::DrawTextLine(canvas, line.rect, line.text, {240, 240, 240}, line.align, 15)) {
        state.SkipWithError("no UI font");
        return;
      }
    }
    benchmark::DoNotOptimize(canvas.bgra.data());
  }
}
BENCHMARK(BM_ProgressWindowText);

}  // namespace
