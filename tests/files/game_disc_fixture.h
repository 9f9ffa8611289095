/*
 * Helpers that write a small test executable and a disc carrying it, and that temporarily make the
 * game accept chosen executables by SHA-1. AcceptingDescriptor installs its own descriptor copy on
 * construction and removes it on destruction, so a test that needs acceptance holds one for its
 * whole body.
 */
#pragma once

#include <string>
#include <vector>

#include "files/disc_check.h"
#include "title/game_descriptor.h"
#include "tools/disc_writer/disc_writer.h"
#include "tools/xbe_writer/xbe_writer.h"

namespace test_support {

// A small executable: one code section, two libraries (the higher build is
// the XDK build validation reports).
inline std::vector<uint8_t> TestXbe(uint32_t title_id = 0x5A520016,
                                    std::u16string title_name = u"Zemtar: The Quellmark",
                                    uint16_t extra_build = 0) {
  xbe_writer::XbeSpec spec;
  spec.title_id = title_id;
  spec.title_name = std::move(title_name);
  spec.sections.push_back({".text", xbe_writer::kSectionPreload, 0x11000, 0, std::string(64, '\xC3')});
  spec.libraries.push_back({"XAPILIB", 1, 0, 5849, 0});
  spec.libraries.push_back({"D3D8", 1, 0, 5558, 0});
  // With extra_build nonzero a third library is added; 5933 outranks the 5849 of XAPILIB, giving a
  // different executable and digest.
  if (extra_build != 0) spec.libraries.push_back({"XNETS", 1, 0, extra_build, 0});
  return xbe_writer::BuildXbe(spec);
}

inline bool WriteGameDisc(const std::string& path, const std::vector<uint8_t>& xbe,
                          const char* xbe_name = "default.xbe", bool whole_disc = false) {
  // The disc holds the executable under xbe_name at the root plus media/readme.txt, so any other
  // name yields a disc without default.xbe; the error text is discarded and only the result
  // returned.
  disc_writer::DiscNode root = disc_writer::Folder(
      "", {disc_writer::File(xbe_name, std::string(xbe.begin(), xbe.end())),
           disc_writer::Folder("media", {disc_writer::File("readme.txt", "disc file")})});
  disc_writer::DiscImageOptions options;
  options.whole_disc = whole_disc;
  std::string error;
  return disc_writer::WriteDiscImage(root, path, options, &error);
}

// Installs a copy of the game's descriptor that accepts the given digests
// for default.xbe, for the life of the object.
class AcceptingDescriptor {
 public:
  explicit AcceptingDescriptor(std::vector<std::string> digests, uint32_t title_id = 0x5A520016)
      : digests_(std::move(digests)) {
    descriptor_ = GetGameDescriptor();
    descriptor_.title_id = title_id;
    descriptor_.accepted_xbe_sha1.clear();
    // The stored C strings point into digests_, which is declared before descriptor_ and so
    // outlives it.
    for (const std::string& d : digests_) descriptor_.accepted_xbe_sha1.push_back({"default.xbe", d.c_str()});
    SetGameDescriptorForTest(&descriptor_);
  }
  // Installs nullptr rather than whatever descriptor was installed before.
  ~AcceptingDescriptor() { SetGameDescriptorForTest(nullptr); }
  GameDescriptor& descriptor() { return descriptor_; }

 private:
  std::vector<std::string> digests_;
  GameDescriptor descriptor_;
};

// Hex SHA-1 in the form the descriptor's accepted list holds.
inline std::string DigestOf(const std::vector<uint8_t>& bytes) { return files::Sha1Hex(bytes); }

}  // namespace test_support
