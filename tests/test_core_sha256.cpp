// Known-answer tests of SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 4231).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/sha256.hpp"

namespace ovelund_3mf::detail {
namespace {

// Compares SHA-256 and HMAC-SHA-256 results with published or independently computed digests.
// Bytes turns text into input and Hex turns a digest into lowercase text, so a mismatch prints
// readably. The hash is driven both in one call and through Update followed by Final, and one
// keyed HMAC object is reused to show that messages do not affect each other.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : digest) {
    // High four bits first: 0xba gives index 11, then 10, hence "ba".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

TEST(Sha256, Fips180Vectors) {
  struct Case {
    std::string_view message;
    std::string_view digest;
  };
  // The second message is 56 bytes long, just too long for its padding to fit in the same block;
  // the empty one hashes padding alone.
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Sha256Of(Bytes(c.message))), c.digest) << "message \"" << c.message << '"';
  }
}

TEST(Sha256, MillionAFedInUnevenPieces) {
  const std::vector<uint8_t> message(1'000'000, 'a');
  const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  EXPECT_EQ(Hex(Sha256Of(message)), expected);

  // Piece sizes cycle through values that straddle the 64-byte block edges.
  const size_t pieces[] = {1, 63, 64, 65, 7, 128, 3, 1000, 55, 56};
  SHA256 hash;
  size_t pos = 0;
  for (size_t i = 0; pos < message.size(); ++i) {
    // The cycle does not divide the message evenly, so the last piece is cut to what remains
    // instead of reading past the end.
    const size_t take = std::min(pieces[i % std::size(pieces)], message.size() - pos);
    hash.Update(message.data() + pos, take);
    pos += take;
  }
  EXPECT_EQ(Hex(hash.Final()), expected);
}

// Messages around the padding boundaries (55/56 bytes fit one or need two
// blocks); digests from an independent implementation (Python hashlib).
TEST(Sha256, PaddingBoundaries) {
  struct Case {
    size_t length;
    std::string_view digest;
  };
  // Padding adds one marker byte and an eight-byte length. 55 + 9 = 64 fills one block and 56
  // spills into a second; likewise 119 + 9 = 128 fills two and 120 needs a third.
  const Case cases[] = {
      {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
      {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
      {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
      {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
      {128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> message(c.length);
    // The values run 3, 10, 17 and wrap at 256. As 7 is odd, none repeats within these lengths, so
    // dropped or reordered bytes would change the digest.
    for (size_t i = 0; i < c.length; ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(Hex(Sha256Of(message)), c.digest) << "length " << c.length;
  }
}

// RFC 4231 test cases 1-4, 6 and 7 (case 5 checks truncated output only).
TEST(HmacSha256, Rfc4231Vectors) {
  struct Case {
    int number;
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    std::string_view mac;
  };
  std::vector<uint8_t> key4;
  for (uint8_t b = 1; b <= 25; ++b) key4.push_back(b);
  // Longer than the 64-byte block, so HMAC must first hash the key; shorter keys are zero-padded
  // instead.
  const std::vector<uint8_t> key131(131, 0xaa);
  const Case cases[] = {
      {1, std::vector<uint8_t>(20, 0x0b), Bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {2, Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {3, std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {4, key4, std::vector<uint8_t>(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {6, key131, Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {7, key131,
       Bytes("This is a test using a larger than block-size key and a larger than block-size "
             "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    const HmacSha256 hmac(c.key);
    EXPECT_EQ(Hex(hmac.Mac(c.data)), c.mac) << "RFC 4231 case " << c.number;
  }
}

TEST(HmacSha256, PreparedKeyServesManyMessages) {
  // The temporary key bytes are gone after this statement, so the object must have taken what it
  // needs from them.
  const HmacSha256 hmac(Bytes("Jefe"));
  const auto first = hmac.Mac(Bytes("Hi There"));
  // A different message in between would expose state left over from the first; repeating the
  // first message afterwards must give its earlier result again.
  EXPECT_EQ(Hex(hmac.Mac(Bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmac.Mac(Bytes("Hi There")), first);
}

}  // namespace
}  // namespace ovelund_3mf::detail
