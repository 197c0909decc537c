/*
 * Checks the byte-level helpers: Base64 in its standard and URL-safe alphabets, SHA-256 and HMAC,
 * random values and UUIDs, and UTF-8 validation. Encoders and digests are compared with fixed
 * vectors, and decoders are also given malformed text they must refuse. Random output has no fixed
 * answer, so its tests check form, range and spread.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/foundation/base64.h"
#include "platform/foundation/bytes.h"
#include "platform/foundation/crypto.h"
#include "platform/foundation/uuid.h"

using platform::Bytes;
using platform::toBytes;

namespace {

TEST(Base64, RFC4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(platform::base64Encode(toBytes(plain)), encoded);
    EXPECT_EQ(platform::base64Encode(std::string_view(plain)), encoded);
    EXPECT_EQ(platform::base64Decode(encoded), toBytes(plain)) << encoded;
    // The URL-safe encoder leaves the padding off unless asked for it, and its decoder takes both
    // spellings.
    std::string unpadded = encoded;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(platform::base64URLEncode(toBytes(plain)), unpadded);
    EXPECT_EQ(platform::base64URLEncode(toBytes(plain), true), encoded);
    EXPECT_EQ(platform::base64URLDecode(unpadded), toBytes(plain));
    EXPECT_EQ(platform::base64URLDecode(encoded), toBytes(plain));
  }
}

TEST(Base64, AlphabetsDifferAndBadInputIsRefused) {
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the two places where the alphabets
  // differ.
  const Bytes bytes = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(platform::base64Encode(bytes), "+/+/");
  EXPECT_EQ(platform::base64URLEncode(bytes), "-_-_");
  EXPECT_FALSE(platform::base64Decode("-_-_"));
  EXPECT_FALSE(platform::base64URLDecode("+/+/"));
  // The standard decoder insists on full padding at the very end and skips no white space.
  for (const char* bad : {"Zg=", "Zg", "Z===", "====", "Zm9v\n", " Zm9v", "Zm9$", "Zg==Zg==", "=Zg=", "Zm=v"}) {
    EXPECT_FALSE(platform::base64Decode(bad)) << bad;
  }
  // Padding may be absent or complete but not partial, so "Zg=" fails. "Z" and "Zm9vY" leave one
  // spare character, whose 6 bits cannot fill a byte.
  for (const char* bad : {"Z", "Zg=", "Zg=a", "Zm9v!", "Zm9vY"}) {
    EXPECT_FALSE(platform::base64URLDecode(bad)) << bad;
  }
}

TEST(Digests, SHA256AndHMACVectors) {
  EXPECT_EQ(platform::hexString(platform::sha256(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(platform::hexString(platform::sha256(toBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes the message leaves no room in a 64-byte block for the end marker and the 8-byte
  // length, so a second block is hashed.
  EXPECT_EQ(platform::hexString(platform::sha256(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // RFC 4231 test case 2.
  EXPECT_EQ(platform::hexString(platform::hmacSHA256(toBytes("Jefe"), toBytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Random, BytesUUIDsAndBounds) {
  EXPECT_EQ(platform::secureRandomBytes(0).size(), 0u);
  EXPECT_NE(platform::secureRandomBytes(32), platform::secureRandomBytes(32));
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string uuid = platform::makeUUIDString();
    ASSERT_EQ(uuid.size(), 36u);
    for (std::size_t k = 0; k < uuid.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(uuid[k], '-');
      } else {
        EXPECT_TRUE((uuid[k] >= '0' && uuid[k] <= '9') || (uuid[k] >= 'A' && uuid[k] <= 'F')) << uuid;
      }
    }
    // Position 14 holds the version, 4 for random UUIDs; position 19 holds the variant, whose top
    // bits 10 allow just 8, 9, A or B.
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
  std::set<std::uint32_t> values;
  // The chance that 200 fair draws miss one of the three values is below 1 in 10^34.
  for (int i = 0; i < 200; ++i) {
    const auto v = platform::secureRandomUniform(3);
    EXPECT_LT(v, 3u);
    values.insert(v);
  }
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(platform::secureRandomUniform(0), 0u);
}

TEST(Text, UTF8Validation) {
  // The refused texts include a cut-off sequence, overlong forms of "/", a surrogate (ED A0 80), a
  // value just above U+10FFFF (F4 90 80 80) and a continuation byte on its own.
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},          {"\xC3\xA9", true},        {"\xF0\x9F\x98\x80", true}, {"\xC3", false},
      {"\xC0\xAF", false},      {"\xE0\x80\xAF", false},   {"\xED\xA0\x80", false},    {"\xF4\x90\x80\x80", false},
      {"\x80", false},          {"a\xFF", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(platform::isValidUTF8(text), valid) << platform::hexString(toBytes(text));
  }
  // The explicit length keeps the zero byte; a plain C string would end at "a".
  EXPECT_EQ(platform::toString(toBytes(std::string("a\0b", 3))), std::string("a\0b", 3));
}

}  // namespace
