/*
 * Captures the X screen by running xwd on the root window and decoding its big-endian dump into
 * 0xRRGGBB pixels, and drives the pointer by running xdotool as a child process. ShootScreen
 * passes xwd's stdout straight to DecodeXwd and fails if either step fails. ClickAt issues the
 * pointer commands in order (move, wait for the caller's hover check, rest, press and release) and
 * stops at the first command that fails, putting its stderr in `error`. Every child runs through
 * RunChild in the given scratch directory.
 */
#include "tests/support/x_desktop.h"

#include <thread>

#include "tests/support/wait_for.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

// Each byte goes through uint8_t so a char with its high bit set is not sign-extended into the
// upper bits; the caller keeps at + 3 inside the string.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// Shifts the masked field down to its lowest set bit and scales it to 0..255. For example, mask
// 0xFF00 with pixel 0x1234 gives shift 8 and 0x12 * 255 / 0xFF = 0x12, and a 5-bit mask 0x1F at 31
// gives 255. A zero mask returns 0 before the loop, which would otherwise never end.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  return ((pixel & mask) >> shift) * 255 / (mask >> shift);
}

// A big-endian header, colour entries, then the rows; pixels decoded
// through the header's colour masks.
bool DecodeXwd(const std::string& file, Screen* out) {
  // The 25 header words read below take exactly 100 bytes.
  if (file.size() < 100) return false;
  uint32_t h[25];
  for (int i = 0; i < 25; ++i) h[i] = BigEndian32(file, size_t(i) * 4);
  const uint32_t header_size = h[0], width = h[4], height = h[5], byte_order = h[7];
  const uint32_t bits = h[11], row_bytes = h[12], colours = h[19];
  const uint32_t red = h[14], green = h[15], blue = h[16];
  const size_t pixel_bytes = bits / 8;
  // Pixel rows begin after the header and its colour entries, which are 12 bytes each.
  const size_t start = size_t(header_size) + size_t(colours) * 12;
  // Only 24- and 32-bit pixels are accepted, the file must hold every row, and a row must hold
  // width pixels; together these keep every read below inside the file.
  if ((bits != 24 && bits != 32) || file.size() < start + size_t(row_bytes) * height ||
      size_t(row_bytes) < pixel_bytes * width)
    return false;
  out->width = int(width);
  out->height = int(height);
  out->rgb.resize(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const char* p = &file[start + size_t(y) * row_bytes + x * pixel_bytes];
      uint32_t pixel = 0;
      for (size_t b = 0; b < pixel_bytes; ++b) {
        // For the bytes 11 22 33 44, byte order 0 gives 0x44332211 and any other value gives
        // 0x11223344.
        const size_t k = byte_order == 0 ? b : pixel_bytes - 1 - b;  // 0: least significant first
        pixel |= uint32_t(uint8_t(p[b])) << (8 * k);
      }
      out->rgb[size_t(y) * width + x] = Channel(pixel, red) << 16 | Channel(pixel, green) << 8 | Channel(pixel, blue);
    }
  return true;
}

}  // namespace

bool ShootScreen(const std::filesystem::path& scratch, Screen* out) {
  // xwd writes the dump to stdout, which arrives in r.out.
  const ChildResult r = RunChild("/usr/bin/xwd", {"-root", "-silent"}, {}, scratch);
  return r.exit_code == 0 && DecodeXwd(r.out, out);
}

ChildResult Xdotool(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  return RunChild("/usr/bin/xdotool", args, {}, scratch);
}

const char* ClickName(Click click) {
  switch (click) {
    case Click::kRestedHeld: return "a rested click held 120 ms";
    case Click::kRestedQuick: return "a rested quick click";
    case Click::kRightAfterMove: return "a click right after a move";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

bool ClickAt(Click click, int x, int y, const std::function<bool()>& hovered, const std::filesystem::path& scratch,
             std::chrono::seconds limit, std::string* error) {
  // Runs one xdotool command and, on failure, records the command's first word and its stderr.
  const auto run = [&](const std::vector<std::string>& args) {
    const ChildResult r = Xdotool(args, scratch);
    if (r.exit_code != 0) *error = "xdotool " + args.front() + ": " + r.err;
    return r.exit_code == 0;
  };
  const std::string at_x = std::to_string(x), at_y = std::to_string(y);
  // One xdotool call chains the move and the click, so no frame sees the pointer rest before the
  // press.
  if (click == Click::kRightAfterMove) return run({"mousemove", at_x, at_y, "click", "1"});
  if (!run({"mousemove", at_x, at_y})) return false;
  // A hover that never shows means the program never took the move, so clicking would test
  // nothing.
  if (!WaitFor(hovered, limit)) {
    *error = "the pointer at " + at_x + "," + at_y + " never showed as hovering there";
    return false;
  }
  // A person's rest: some frames go by with the pointer still.
  std::this_thread::sleep_for(500ms);
  if (click == Click::kRestedQuick) return run({"click", "1"});
  if (!run({"mousedown", "1"})) return false;
  // The button stays down for 120 ms between separate mousedown and mouseup calls.
  std::this_thread::sleep_for(120ms);
  return run({"mouseup", "1"});
}

}  // namespace test_support
