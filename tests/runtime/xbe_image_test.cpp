/*
 * Checks ParseXbeHeader against images that the xbe_writer tool builds from one spec. One test
 * reads back a valid image, and another moves the TLS directory into a section and signs with
 * debug keys. A third runs every malformed variant the writer offers and expects each either to
 * parse or to fail with an exact message. The parser takes ownership of the bytes it is given, and
 * the tests check them afterwards.
 */
#include "runtime/xbe_image.h"

#include <gtest/gtest.h>

#include "tools/xbe_writer/xbe_writer.h"

namespace {

using namespace runtime;
using xbe_writer::Variant;

// In this spec .text has 64 raw bytes but a virtual size of 0x2000, "XPP" has zero flags, and
// three kernel ordinals are imported.
xbe_writer::XbeSpec Spec() {
  xbe_writer::XbeSpec spec;
  spec.entry_point = 0x11000;
  spec.stack_commit = 0x8000;
  spec.sections.push_back({".text", xbe_writer::kSectionPreload, 0x11000, 0x2000, std::string(64, '\x90')});
  spec.sections.push_back({"XPP", 0, 0x14000, 0x1000, "later"});
  spec.libraries.push_back({"XAPILIB", 1, 0, 5849, 0});
  spec.libraries.push_back({"D3D8LTCG", 1, 0, 5849, 1});  // eight letters, no NUL
  spec.has_tls = true;
  spec.tls = {0x15000, 0x15010, 0x15020, 0, 0x30, 0};
  spec.kernel_imports = {156, 128, 7};
  return spec;
}

TEST(XbeImageTest, ParsesWhatTheWriterWrote) {
  XbeImage image;
  std::string error;
  ASSERT_TRUE(ParseXbeHeader(image, xbe_writer::BuildXbe(Spec()), error)) << error;
  // The spec does not set a base address, so 0x10000 comes from the writer's header.
  EXPECT_EQ(image.base_address, 0x10000u);
  EXPECT_EQ(image.entry_point, 0x11000u);
  EXPECT_EQ(image.kernel_thunk_address, xbe_writer::KernelThunkAddress(Spec()));
  EXPECT_FALSE(image.debug_keys);
  EXPECT_EQ(image.title_id, 0x5A520016u);
  EXPECT_EQ(image.stack_commit, 0x8000u);
  // There are three sections: the spec's two, then ".kthunk".
  ASSERT_EQ(image.sections.size(), 3u);
  EXPECT_EQ(image.sections[0].name, ".text");
  EXPECT_EQ(image.sections[0].virtual_size, 0x2000u);
  // The raw size is the 64 bytes of data, while the virtual size keeps 0x2000.
  EXPECT_EQ(image.sections[0].raw_size, 64u);
  EXPECT_EQ(image.sections[1].name, "XPP");
  EXPECT_EQ(image.sections[1].flags, 0u);
  EXPECT_EQ(image.sections[2].name, ".kthunk");
  ASSERT_EQ(image.libraries.size(), 2u);
  EXPECT_EQ(image.libraries[0].name, "XAPILIB");
  EXPECT_EQ(image.libraries[1].name, "D3D8LTCG");
  EXPECT_EQ(image.libraries[1].build, 5849);
  // The TLS directory sits in the headers and is read from there.
  EXPECT_EQ(image.tls.raw_data_start, 0x15000u);
  EXPECT_EQ(image.tls.zero_fill, 0x30u);
}

TEST(XbeImageTest, TlsInASectionAndDebugKeys) {
  xbe_writer::XbeSpec spec = Spec();
  // With the TLS directory in a section rather than the headers, its fields still match the spec:
  // index_address is the third value, 0x15020.
  spec.tls_in_headers = false;
  spec.keys = xbe_writer::Keys::kDebug;
  XbeImage image;
  std::string error;
  ASSERT_TRUE(ParseXbeHeader(image, xbe_writer::BuildXbe(spec), error)) << error;
  // Under debug keys the entry point must still decode to 0x11000.
  EXPECT_TRUE(image.debug_keys);
  EXPECT_EQ(image.entry_point, 0x11000u);
  EXPECT_EQ(image.tls.index_address, 0x15020u);
}

TEST(XbeImageTest, EveryVariantParsesOrFailsAsItShould) {
  struct Case {
    Variant variant;
    const char* error;  // empty: parses
  };
  const Case cases[] = {
      {Variant::kValid, ""},
      {Variant::kTooShort, "not an XBE"},
      {Variant::kBadMagic, "not an XBE"},
      {Variant::kUnknownKeys, "entry point key not recognised"},
      {Variant::kRetailEntryOnly, "entry point key not recognised"},
      {Variant::kSectionTablePastEnd, "not an XBE"},
      {Variant::kLibraryTablePastEnd, "not an XBE"},
      {Variant::kTlsPastEnd, ""},
      {Variant::kCertificatePastEnd, ""},
      {Variant::kSectionNamePastHeaders, ""},
  };
  // The table must cover every variant the writer has, so a new variant fails here until it gets a
  // case.
  ASSERT_EQ(std::size(cases), xbe_writer::AllVariants().size());
  for (const Case& c : cases) {
    XbeImage image;
    std::string error;
    std::vector<uint8_t> bytes = xbe_writer::BuildXbeVariant(Spec(), c.variant);
    size_t size = bytes.size();
    bool parsed = ParseXbeHeader(image, std::move(bytes), error);
    const char* name = xbe_writer::VariantName(c.variant);
    // An empty expected error means the variant must parse. Otherwise the error text must match
    // exactly.
    EXPECT_EQ(parsed, *c.error == 0) << name << ": " << error;
    if (!parsed) {
      EXPECT_EQ(error, c.error) << name;
    }
    // The moved-in bytes stay with the image even when parsing fails.
    EXPECT_EQ(image.bytes.size(), size) << name;  // owned either way
    // Variants with TLS, certificate or a section name out of range still parse. Each leaves only
    // that field zero or empty.
    if (c.variant == Variant::kTlsPastEnd) {
      EXPECT_EQ(image.tls.raw_data_start, 0u);
    }
    if (c.variant == Variant::kCertificatePastEnd) {
      EXPECT_EQ(image.title_id, 0u);
    }
    if (c.variant == Variant::kSectionNamePastHeaders) {
      EXPECT_EQ(image.sections[0].name, "");
    }
  }
}

}  // namespace
