/*
 * Runs texture dump writes and replacement-pack loads as jobs. A dump job writes an image once: as
 * DDS with its header and every level, or as PNG from the first level, decoding non-BGRA formats
 * to BGRA first. LoadPackImage reads a DDS or another image file within the pack size limits into
 * an Image. It rejects block formats with sides that are not multiples of 4, then builds the mip
 * chain. PackLoadJob stores each result, success or failure, in the shared loaded map under the
 * mutex, unless the load epoch has moved on.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

#include "base/log.h"
#include "gpu/d3d12/texture_dumper_state.h"
#include "platform/hostfile/regular_file.h"
#include "platform/image/image_file.h"

namespace gpu::texturedumper {
namespace {

constexpr uint32_t kFormatBgra = 87;
constexpr unsigned long kFailed = 0x80004005;  // E_FAIL: the PNG path has no finer code

bool IsDds(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".dds";
}

bool IsBlockFormat(uint32_t format) { return format == 71 || format == 74 || format == 77 || format == 98; }

}  // namespace

void DumpWriteJob::operator()() {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return;  // dumps are never overwritten
  if (levels.empty()) return;
  if (dds) {
    // The DDS header is built from the first level, then every level's bytes follow in order. A
    // failed write shows only after close and is logged.
    std::ofstream file(path, std::ios::binary);
    const std::vector<uint8_t> header = DdsHeader(format, width, height, uint32_t(levels.size()), levels[0]);
    file.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    for (const ImageLevel& level : levels)
      file.write(reinterpret_cast<const char*>(level.bytes.data()), std::streamsize(level.bytes.size()));
    file.close();
    if (!file) LogPrint(kLogError, "texture dump: %s not written", path.string().c_str());
    return;
  }
  std::vector<uint8_t> decoded;
  const uint8_t* pixels = levels[0].bytes.data();
  uint32_t pitch = levels[0].row_pitch;
  bool ok = true;
  // A PNG holds only level 0. Any format other than BGRA is decoded first, with a pitch of four
  // bytes per pixel.
  if (format != kFormatBgra) {
    ok = DecodeBlockLevel(format, width, height, levels[0], decoded);
    pixels = decoded.data();
    pitch = width * 4;
  }
  std::string error;
  if (!ok || !platform::WritePngFile(path.string(), width, height, pixels, pitch, &error))
    LogPrint(kLogError, "texture dump: %s not written (0x%08lx)", path.string().c_str(), kFailed);
}

bool LoadPackImage(const std::filesystem::path& path, Image& out, std::string* why) {
  std::string reason;
  auto fail = [&](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  if (IsDds(path)) {
    // Only the 128-byte header is read first, so the size limit applies before the whole file is
    // loaded.
    uint8_t head[128];
    size_t got = 0;
    platform::FileReadResult read = platform::ReadRegularFileHead(path.string(), head, sizeof head, &got);
    if (read != platform::FileReadResult::kOk) return fail(platform::FileReadResultText(read));
    uint32_t width = 0, height = 0;
    if (!DdsHeaderSize(head, got, width, height)) return fail("not a DDS file");
    if (!PackImageSizeUsable(width, height)) {
      return fail("image of " + std::to_string(width) + "x" + std::to_string(height) + " is too large");
    }
    // The largest usable image's levels, with room for the DX10 header.
    std::vector<uint8_t> bytes;
    // Four bytes per pixel times 4/3 covers a full mip chain of the largest usable image.
    read = platform::ReadRegularFile(path.string(), bytes, 148 + kMaxPackPixels * 4 * 4 / 3 + 4096);
    if (read != platform::FileReadResult::kOk) return fail(platform::FileReadResultText(read));
    if (!ParseDds(bytes, out, &reason)) return fail(reason);
  } else {
    platform::DecodedImage decoded;
    platform::ImageSizeLimit limit;
    limit.max_side = kMaxPackSide;
    limit.max_pixels = kMaxPackPixels;
    if (!platform::DecodeImageFileStraight(path.string(), &decoded, &reason, limit)) return fail(reason);
    out = Image{kFormatBgra, decoded.width, decoded.height, {}};
    // The copy takes four bytes per element of decoded.bgra, into a single level with pitch width
    // * 4.
    ImageLevel level{std::vector<uint8_t>(decoded.bgra.size() * 4), decoded.width * 4};
    std::memcpy(level.bytes.data(), decoded.bgra.data(), level.bytes.size());
    out.levels.push_back(std::move(level));
  }
  if (IsBlockFormat(out.format) && (out.width % 4 != 0 || out.height % 4 != 0)) {
    return fail("block-compressed image whose sides are not multiples of 4");
  }
  AddMipChain(out);
  return true;
}

void PackLoadJob::operator()() {
  LoadResult result;
  std::string why;
  result.ok = LoadPackImage(path, result.image, &why);
  // A failure is stored too, with an empty image, so the hash still gets a result.
  if (!result.ok) {
    result.image = Image{};
    LogPrint(kLogError, "texture pack: %s did not load: %s", path.string().c_str(), why.c_str());
  }
  DumperShared& shared = Shared();
  std::lock_guard lock(shared.mutex);
  // A load that outlived a re-index is dropped.
  if (epoch == shared.load_epoch) shared.loaded[hash] = std::move(result);
}

}  // namespace gpu::texturedumper
