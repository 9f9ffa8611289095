#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/log.h"
#include "gpu/d3d12/texture_dumper_state.h"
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
  if (format != kFormatBgra) {
    ok = DecodeBlockLevel(format, width, height, levels[0], decoded);
    pixels = decoded.data();
    pitch = width * 4;
  }
  std::string error;
  if (!ok || !platform::WritePngFile(path.string(), width, height, pixels, pitch, &error))
    LogPrint(kLogError, "texture dump: %s not written (0x%08lx)", path.string().c_str(), kFailed);
}

bool LoadPackImage(const std::filesystem::path& path, Image& out) {
  if (IsDds(path)) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!ParseDds(bytes, out)) return false;
  } else {
    platform::DecodedImage decoded;
    std::string error;
    if (!platform::DecodeImageFileStraight(path.string(), &decoded, &error)) return false;
    if (decoded.width < 1 || decoded.width > 16384 || decoded.height < 1 || decoded.height > 16384) return false;
    out = Image{kFormatBgra, decoded.width, decoded.height, {}};
    ImageLevel level{std::vector<uint8_t>(decoded.bgra.size() * 4), decoded.width * 4};
    std::memcpy(level.bytes.data(), decoded.bgra.data(), level.bytes.size());
    out.levels.push_back(std::move(level));
  }
  if (IsBlockFormat(out.format) && (out.width % 4 != 0 || out.height % 4 != 0)) return false;
  AddMipChain(out);
  return true;
}

void PackLoadJob::operator()() {
  LoadResult result;
  result.ok = LoadPackImage(path, result.image);
  if (!result.ok) {
    result.image = Image{};
    LogPrint(kLogError, "texture pack: %s did not load", path.string().c_str());
  }
  DumperShared& shared = Shared();
  std::lock_guard lock(shared.mutex);
  // A load that outlived a re-index is dropped.
  if (epoch == shared.load_epoch) shared.loaded[hash] = std::move(result);
}

}  // namespace gpu::texturedumper
