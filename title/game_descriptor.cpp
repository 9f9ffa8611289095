/*
 * Builds the hosted game's constant descriptor and chooses which descriptor the host sees. A test
 * descriptor wins over the one the title's code registered, and either one wins over the lazily
 * built constants. Release stores and acquire loads let these pointers be swapped without a lock.
 */
#include "title/game_descriptor.h"

#include <atomic>

#include "title/retail_xbe_digest.h"
#if ZEMTAR_DEMO_DISC
#include "title/demo_xbe_digest.h"
#endif

namespace {

std::atomic<const GameDescriptor*> test_descriptor{nullptr};
std::atomic<const GameDescriptor*> registered_descriptor{nullptr};

// Leaves every callback, extra setting and critical-section alias empty; the registered descriptor
// adds them.
GameDescriptor BuildZemtarDescriptor() {
  GameDescriptor d;
  d.title = u"Zemtar: The Quellmark";
  d.short_title = u"Zemtar";
  d.base_name = u"Zemtar";
  d.log_name = "zemtar";
  d.settings_file = "settings.toml";
  d.splash_name = u"splash";
  d.missing_disc_help =
      u"Provide Zemtar: The Quellmark (USA) as a read-only Xbox disc image (.xiso.iso / .iso) "
      u"via --iso, settings.toml (iso_path), or inside the assets/ or game folder.";
  d.images = {{"default.xbe", "Zemtar"}};
  d.title_id = 0x5A520016;
  d.single_core_guest = true;
#if ZEMTAR_DEMO_DISC
  // The built-in demo disc's executable, made by this build.
  d.accepted_xbe_sha1 = {{"default.xbe", kDemoXbeDigestText}};
#endif
  // The callbacks point into the title's own code, which registers the
  // completed descriptor (title/title_registration.cpp).
  return d;
}

}  // namespace

const GameDescriptor& BaseGameDescriptor() {
  static const GameDescriptor descriptor = BuildZemtarDescriptor();
  return descriptor;
}

const GameDescriptor& GetGameDescriptor() {
  // A null test pointer falls through to the registered one, and a null registered pointer falls
  // through to the constants.
  if (const GameDescriptor* d = test_descriptor.load(std::memory_order_acquire)) return *d;
  if (const GameDescriptor* d = registered_descriptor.load(std::memory_order_acquire)) return *d;
  return BaseGameDescriptor();
}

void RegisterGameDescriptor(const GameDescriptor* descriptor) {
  registered_descriptor.store(descriptor, std::memory_order_release);
}

void SetGameDescriptorForTest(const GameDescriptor* descriptor) {
  test_descriptor.store(descriptor, std::memory_order_release);
}

// Both digests are fixed text from build-time headers; without the demo disc, the demo digest is
// an empty view.
const std::string_view RetailXbeDigest = kRetailXbeDigestText;
#if ZEMTAR_DEMO_DISC
const std::string_view DemoXbeDigest = kDemoXbeDigestText;
#else
const std::string_view DemoXbeDigest;
#endif
