#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/disc_image.h"

namespace runtime {
struct XbeImage;
}

// Whether a file is a usable disc image of the supported game, and why not.
namespace files {

struct DiscImageCheck {
  bool ok = false;
  std::string code;  // "OK" or an ERR_ code; empty in a fresh record
  std::string error;
  std::string revision;  // "Verified Retail" / "Verified Release" / kDemoRevision
  uint32_t title_id = 0;
  std::string title_name;
  uint16_t xdk_build = 0;
  std::string sha1;  // 40 lower-case hex digits
};

// Runs the checks in order; the first failure fills code and error. On
// success `keep` receives the opened image and `xbe` the bytes of
// default.xbe (either may be null); on failure neither is touched.
bool ValidateDiscImage(const std::filesystem::path& path, DiscImageCheck& result,
                       std::unique_ptr<DiscImage>* keep, std::vector<uint8_t>* xbe);
bool CheckDiscImage(const std::filesystem::path& path, DiscImageCheck& result);

std::string Sha1Hex(const std::vector<uint8_t>& bytes);

// The built-in demo disc is accepted, and always named as the demo.
inline constexpr char kDemoRevision[] = "Verified Demo";
bool IsDemoXbeDigest(const std::string& sha1);

// The retail digest, or a "default.xbe" entry of the title's accepted list
// (exact, case-sensitive comparison).
bool IsAcceptedXbeDigest(const std::string& sha1);

// The certificate's title name (at most 40 UTF-16 units, controls dropped).
std::string XbeTitleName(const runtime::XbeImage& image);

}  // namespace files
