/*
 * Checks the one-shot hex digest against known vectors, and checks that the streaming context, fed
 * by several updates and then finalised, gives the same digest as a single call.
 */
#include "updater/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lengths 55, 56 and 64 sit on both sides of the point where padding needs a second block: 55
// bytes plus the 0x80 byte and the 8-byte length fill exactly 64, while 56 bytes need 65 and so
// spill into a second block.
TEST(Sha256Test, FipsDigestsAroundTheBlockTail) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zemtar::Sha256Hex(c.message.data(), c.message.size()), c.digest) << c.message.size();
  }
  // A null pointer with a nonzero length must hash as empty input.
  EXPECT_EQ(zemtar::Sha256Hex(nullptr, 5), cases[0].digest);
}

TEST(Sha256Test, PiecesOfAnySizeGiveTheWholeDigest) {
  std::string message;
  for (int i = 0; i < 1000; ++i) message.push_back(static_cast<char>(i * 7));
  const std::string whole = zemtar::Sha256Hex(message.data(), message.size());
  // Piece sizes straddle the 64-byte block: smaller than a block, exactly one block, one byte
  // over, two blocks, and nearly the whole message.
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 128u, 999u}) {
    zemtar::Sha256Context context;
    for (size_t at = 0; at < message.size(); at += piece) {
      zemtar::Sha256Update(context, message.data() + at, std::min(piece, message.size() - at));
      // A zero-length update in the middle of the stream must leave the context unchanged.
      zemtar::Sha256Update(context, message.data(), 0);
    }
    EXPECT_EQ(zemtar::Sha256FinalHex(context), whole) << piece;
  }
}

}  // namespace
