/*
 * Checks the cache file formats. The shaders file has a 16-byte header (magic, version, key size,
 * reserved) followed by key, length and body records. The pipeline library file has an XBPL header
 * tied to adapter ids and a driver tag. The meta file holds adapter ids, source mappings and
 * fixed-size PSO keys. The helpers write raw little-endian bytes so the tests can forge bad
 * headers, bad lengths and cut-off records that the serializers would never produce.
 */
#include "gpu/cache/cache_files.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gpu {
namespace {

// Appends the value least significant byte first; for example, 0x0102 becomes 02 01 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The default version 2 and key size 8 are the values the parser accepts; the tests below reject
// version 1 and key size 4.
std::vector<uint8_t> ShadersHeader(uint32_t version = 2, uint32_t key_size = 8) {
  std::vector<uint8_t> out;
  PutU32(out, 0x43534258);
  PutU32(out, version);
  PutU32(out, key_size);
  PutU32(out, 0xDEAD);  // reserved, not tested
  return out;
}

// Writes the 64-bit key low half first, then the declared length, then body bytes of fill. body
// may differ from length, so the tests can declare more bytes than exist.
void AppendRecord(std::vector<uint8_t>& out, uint64_t key, uint32_t length, size_t body, uint8_t fill) {
  PutU32(out, static_cast<uint32_t>(key));
  PutU32(out, static_cast<uint32_t>(key >> 32));
  PutU32(out, length);
  out.insert(out.end(), body, fill);
}

// Expects 16 header bytes, 12 bytes of key and length per record and 3+1+2 body bytes. Both
// records with key 7 come back, in their original order.
TEST(ShadersFileTest, RoundTripKeepsOrderAndDuplicates) {
  const std::vector<PendingShader> records = {{0x1122334455667788ull, {1, 2, 3}}, {7, {9}}, {7, {4, 5}}};
  const std::vector<uint8_t> bytes = SerializeShaders(records);
  ASSERT_EQ(bytes.size(), 16u + 12 * 3 + 6);
  EXPECT_EQ(std::memcmp(bytes.data(), "XBSC", 4), 0);
  const std::vector<PendingShader> back = ParseShaders(bytes);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].compile_key, 0x1122334455667788ull);
  EXPECT_EQ(back[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(back[2].compile_key, 7u);
  EXPECT_EQ(back[2].bytes, (std::vector<uint8_t>{4, 5}));
}

// Any header fault discards the whole file, even when a good record follows. A bare header loads
// nothing.
TEST(ShadersFileTest, BadHeadersLoadNothing) {
  std::vector<uint8_t> v1 = ShadersHeader(1);
  AppendRecord(v1, 1, 1, 1, 0);
  EXPECT_TRUE(ParseShaders(v1).empty());
  std::vector<uint8_t> key4 = ShadersHeader(2, 4);
  AppendRecord(key4, 1, 1, 1, 0);
  EXPECT_TRUE(ParseShaders(key4).empty());
  std::vector<uint8_t> magic = ShadersHeader();
  magic[0] = 'Y';
  AppendRecord(magic, 1, 1, 1, 0);
  EXPECT_TRUE(ParseShaders(magic).empty());
  const std::vector<uint8_t> header = ShadersHeader();
  // 15 bytes is one short of the header.
  EXPECT_TRUE(ParseShaders(std::span(header.data(), 15)).empty());
  EXPECT_TRUE(ParseShaders(header).empty());
}

// Records read before a bad one are kept; the bad record and everything after it are dropped.
TEST(ShadersFileTest, ReadingStopsAtTheFirstBadRecord) {
  struct Case {
    const char* name;
    uint32_t length;
    size_t body;
    size_t expected;  // records loaded
  };
  const Case cases[] = {
      {"truncated body at the end", 10, 9, 1},
      {"zero length", 0, 0, 1},
      {"over 16 MiB", 0x1000001, 0x1000001, 1},
      {"exactly 16 MiB", 0x1000000, 0x1000000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = ShadersHeader();
    // The first record is always valid, so every case loads at least key 1.
    AppendRecord(bytes, 1, 2, 2, 0xAA);
    AppendRecord(bytes, 2, c.length, c.body, 0xBB);
    // A third record is added only when the second record's body matches its length. For "zero
    // length" and "over 16 MiB" it is added yet still not loaded, so those records end the
    // reading; "exactly 16 MiB" loads all 3.
    if (c.body == c.length) AppendRecord(bytes, 3, 1, 1, 0xCC);
    const std::vector<PendingShader> records = ParseShaders(bytes);
    ASSERT_EQ(records.size(), c.expected);
    EXPECT_EQ(records[0].compile_key, 1u);
  }
  // A cut-off key or length ends the reading too.
  std::vector<uint8_t> bytes = ShadersHeader();
  AppendRecord(bytes, 1, 1, 1, 0);
  // 11 bytes is one short of a record's 12-byte key and length.
  bytes.insert(bytes.end(), 11, 0);
  EXPECT_EQ(ParseShaders(bytes).size(), 1u);
}

TEST(LibraryFileTest, HeaderCarriesAdapterAndDriverTag) {
  const AdapterIds ids{0x10DE, 0x2684, 0x12345678, 0xA1};
  const std::vector<uint8_t> library = {5, 6, 7};
  const std::vector<uint8_t> file = BuildLibraryFile(ids, 0xCAFE, library);
  // 32 header bytes plus the 3 library bytes; file[32] is the first library byte.
  ASSERT_EQ(file.size(), 35u);
  LibraryHeader header;
  std::memcpy(&header, file.data(), sizeof(header));
  EXPECT_EQ(std::memcmp(file.data(), "XBPL", 4), 0);
  EXPECT_TRUE(LibraryHeaderValid(header, ids));
  EXPECT_EQ(header.size, 3u);
  EXPECT_EQ(header.driver_tag, 0xCAFEu);
  EXPECT_EQ(file[32], 5);

  AdapterIds other_revision = ids;
  other_revision.revision = 0xA2;
  // A different adapter revision alone makes the header invalid.
  EXPECT_FALSE(LibraryHeaderValid(header, other_revision));
  LibraryHeader bad = header;
  bad.version = 1;
  EXPECT_FALSE(LibraryHeaderValid(bad, ids));
  bad = header;
  // The accepted size runs from 1 to 0x0FFFFFFF inclusive.
  bad.size = 0;
  EXPECT_FALSE(LibraryHeaderValid(bad, ids));
  bad.size = 0x10000000;
  EXPECT_FALSE(LibraryHeaderValid(bad, ids));
  bad.size = 0x0FFFFFFF;
  EXPECT_TRUE(LibraryHeaderValid(bad, ids));
}

// A zero tag never conflicts with anything; two equal tags never conflict.
TEST(LibraryFileTest, OnlyTwoNonZeroDifferentTagsConflict) {
  EXPECT_TRUE(DriverTagsConflict(1, 2));
  EXPECT_FALSE(DriverTagsConflict(2, 2));
  EXPECT_FALSE(DriverTagsConflict(0, 2));
  EXPECT_FALSE(DriverTagsConflict(2, 0));
}

PsoKey SampleKey(uint64_t vs) {
  PsoKey key;
  // Zeroing the whole struct, padding included, lets the round-trip test compare keys with memcmp.
  std::memset(&key, 0, sizeof(key));
  key.vs = vs;
  key.topo = 2;
  key.slope_bias = 0.5f;
  return key;
}

TEST(MetaFileTest, RoundTrip) {
  const AdapterIds ids{1, 2, 3, 4};
  const std::vector<SourceMapping> mappings = {{10, 20}, {30, 40}};
  const std::vector<PsoKey> keys = {SampleKey(1), SampleKey(2), SampleKey(3)};
  const std::vector<uint8_t> bytes = SerializeMeta(ids, mappings, keys);
  // 40 header bytes, 16 per mapping and 184 per PSO key.
  ASSERT_EQ(bytes.size(), 40u + 16 * 2 + 184 * 3);
  EXPECT_EQ(std::memcmp(bytes.data(), "MOSP", 4), 0);
  const std::optional<PipelineMeta> meta = ParseMeta(bytes);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->ids, ids);
  ASSERT_EQ(meta->mappings.size(), 2u);
  EXPECT_EQ(meta->mappings[1].compile_key, 40u);
  ASSERT_EQ(meta->keys.size(), 3u);
  EXPECT_EQ(std::memcmp(&meta->keys[2], &keys[2], sizeof(PsoKey)), 0);
  // Empty mapping and key lists still make a valid file.
  EXPECT_TRUE(ParseMeta(SerializeMeta(ids, {}, {})).has_value());
}

// The parser needs the exact size implied by the header's counts: one byte more or less is
// rejected, and so is anything shorter than the 40-byte header.
TEST(MetaFileTest, AnySizeOrHeaderMismatchIsIgnored) {
  const AdapterIds ids{1, 2, 3, 4};
  const std::vector<uint8_t> good = SerializeMeta(ids, {{1, 2}}, {SampleKey(1)});

  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_FALSE(ParseMeta(longer).has_value());
  EXPECT_FALSE(ParseMeta(std::span(good.data(), good.size() - 1)).has_value());
  EXPECT_FALSE(ParseMeta(std::span(good.data(), 39)).has_value());

  std::vector<uint8_t> key_size = good;
  // Byte 8 holds the key size; 180 differs from the 184 the parser expects.
  key_size[8] = 180;
  EXPECT_FALSE(ParseMeta(key_size).has_value());

  // Counts above the limit are refused before any size arithmetic.
  std::vector<uint8_t> huge = good;
  const uint32_t count = 65537;
  // Overwrites the count word at offset 28.
  std::memcpy(&huge[28], &count, 4);
  EXPECT_FALSE(ParseMeta(huge).has_value());
  // Counts whose sum wraps 32 bits must not match a small file.
  std::vector<uint8_t> wrap = SerializeMeta(ids, {}, {});
  const uint32_t many = 0xFFFFFFFF;
  std::memcpy(&wrap[32], &many, 4);
  EXPECT_FALSE(ParseMeta(wrap).has_value());
}

}  // namespace
}  // namespace gpu
