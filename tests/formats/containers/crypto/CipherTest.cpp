/*
 * Checks AES and RC4 output against the openssl command line, published RC4 vectors and fixed
 * sizes. A test opens a provider, builds a key object on it, sets the chaining mode and IV where
 * they matter, and hands that key to the static Encrypt and Decrypt calls. The last argument of
 * those calls turns on the final pass, which adds padding when encrypting and takes it off when
 * decrypting. Lookup of algorithms by name and size and the random byte source are checked
 * separately.
 */
#include "formats/common/Stream.h"
#include "formats/containers/crypto/Crypto.h"

#include "formats/containers/ContainerTestSupport.h"

using namespace containers_test;

namespace {

// Reads two digits per step, so "2b7e" gives 0x2b and 0x7e. The test i + 1 < size drops a last odd
// digit and ends at once on an empty string.
TBytes FromHex(const std::string& hex) {
  TBytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const TBytes& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // The high half goes first, so 0x4c becomes "4c" and the text reads in the order FromHex
    // takes.
    out += d[b >> 4];
    out += d[b & 15];
  }
  return out;
}

}  // namespace

// Our final-block padding must give the bytes of openssl enc (PKCS#7).
TEST(ContainersCipher, AesMatchesOpenSslEnc) {
  if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    uint32_t algorithm, mode;
    const char* name;
    std::string key;
  };
  // The key's hex length must fit the algorithm: 32 digits for 128 bits, 48 for 192, 64 for 256.
  // In openssl cfb8 is a stream mode without padding, so that row expects as many bytes out as
  // went in.
  const Case cases[] = {
      {CALG_AES_128, CRYPT_MODE_ECB, "aes-128-ecb", "000102030405060708090a0b0c0d0e0f"},
      {CALG_AES_256, CRYPT_MODE_CBC, "aes-256-cbc", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"},
      {CALG_AES_192, CRYPT_MODE_CBC, "aes-192-cbc", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"},
      {CALG_AES_128, CRYPT_MODE_CFB, "aes-128-cfb8", "2b7e151628aed2a6abf7158809cf4f3c"},
  };
  const std::string iv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
  ScratchDir dir;
  for (const Case& c : cases) {
    // In the padded modes 0 and 16 gain a whole block of padding, 40 gains 8 bytes to reach 48,
    // and 4096 runs the chaining over many blocks.
    for (size_t length : {0, 16, 40, 4096}) {
      TBytes plain = Pattern(length, static_cast<uint32_t>(length + 1));
      WriteFile(dir / "plain", plain);
      // With -K openssl takes the raw key and derives nothing from a password, so both sides use
      // the same key bytes. ECB has no use for an IV, hence no -iv there.
      std::string command = "openssl enc -" + std::string(c.name) + " -nosalt -K " + c.key +
                            (c.mode == CRYPT_MODE_ECB ? "" : " -iv " + iv) + " -in " + (dir / "plain") + " -out " +
                            (dir / "cipher");
      ASSERT_EQ(RunCommand(command).status, 0) << command;
      TdxCryptoKey key(TdxCryptoProvider::Open(u"", PROV_RSA_AES), c.algorithm, FromHex(c.key));
      key.SetChainingMode(c.mode);
      key.SetIV(FromHex(iv));
      TBytes encrypted = TdxCipher::Encrypt(key, plain, true);
      EXPECT_EQ(ToHex(encrypted), ToHex(ReadFile(dir / "cipher"))) << c.name << " " << length;
      // The same key object decrypts straight after encrypting, so in the chained modes Encrypt
      // must not leave a changed IV behind in it.
      EXPECT_EQ(TdxCipher::Decrypt(key, encrypted, true), plain) << c.name << " " << length;
    }
  }
}

TEST(ContainersCipher, FinalBlockRules) {
  TdxCryptoKey key(TdxCryptoProvider::Open(u"", PROV_RSA_AES), CALG_AES_128, TBytes(16, 7));
  key.SetChainingMode(CRYPT_MODE_ECB);
  // Even empty input gets a full padding block, so that the final pass of Decrypt has something to
  // take off.
  EXPECT_EQ(TdxCipher::Encrypt(key, TBytes(), true).size(), 16u);
  TBytes forty = Pattern(40);
  TBytes sealed = TdxCipher::Encrypt(key, forty, true);
  EXPECT_EQ(sealed.size(), 48u);
  EXPECT_EQ(TdxCipher::Decrypt(key, sealed, true), forty);
  // Without the final pass nothing is added or removed.
  TBytes zeros(32, 0);
  TBytes raw = TdxCipher::Encrypt(key, zeros, false);
  EXPECT_EQ(raw.size(), 32u);
  // A padding the last pass rejects (last plain byte 0) is ignored.
  EXPECT_EQ(TdxCipher::Decrypt(key, raw, true), zeros);
  // Ten bytes are no whole block, and without the final pass nothing fills them up to 16.
  EXPECT_THROW(TdxCipher::Encrypt(key, TBytes(10), false), ECryptoError);
  // Streams: from the source's position, at the target's position.
  TMemoryStream source(forty), target;
  source.SetPosition(8);
  target.WriteBuffer("xy", 2);
  TdxCipher::Encrypt(key, source, target, true);
  EXPECT_EQ(target.Size(), 2 + 48);  // 32 bytes and a whole padding block
}

TEST(ContainersCipher, Rc4PublishedVectorsInOneOrManyPieces) {
  struct Case {
    std::string key, plain, cipher;
  };
  const Case cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const Case& c : cases) {
    TBytes key(c.key.begin(), c.key.end());
    TBytes out(c.plain.size());
    dxRC4State state;
    dxRC4Initialize(state, key);
    dxRC4Process(state, reinterpret_cast<const uint8_t*>(c.plain.data()), out.data(), c.plain.size());
    EXPECT_EQ(ToHex(out), c.cipher);
    // The state moves on with each byte processed, so it must be set up again before the same text
    // is encrypted a second time.
    dxRC4Initialize(state, key);
    TBytes pieces(c.plain.begin(), c.plain.end());
    // Works in place, with one buffer as source and target. The split after 2 bytes must not
    // disturb the key stream; the shortest text, "pedia", still leaves 3 bytes for the second
    // call.
    dxRC4Process(state, pieces.data(), pieces.data(), 2);
    dxRC4Process(state, pieces.data() + 2, pieces.data() + 2, pieces.size() - 2);
    EXPECT_EQ(pieces, out);
  }
  // The key object runs the same cipher as a stream cipher.
  TdxCryptoKey rc4(TdxCryptoProvider::Open(u"", PROV_RSA_FULL), CALG_RC4, TBytes{'K', 'e', 'y'});
  // A block size of 0 marks a stream cipher. The final pass then pads nothing: 9 bytes in, 9 bytes
  // out.
  EXPECT_EQ(rc4.GetBlockSize(), 0);
  EXPECT_EQ(ToHex(TdxCipher::Encrypt(rc4, TBytes{'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'}, true)),
            "bbf316e8d940af0ad3");
}

TEST(ContainersCipher, AlgorithmTable) {
  struct Case {
    const char* name;
    int bits;
    bool found;
    uint32_t algorithm, provider;
  };
  const Case cases[] = {
      {"AES", 256, true, CALG_AES_256, PROV_RSA_AES}, {"RC4", 64, true, CALG_RC4, PROV_RSA_FULL},
      {"SHA512", 512, true, 0x800E, PROV_RSA_AES},    {"aes", 256, false, 0, 0},
      {"AES", 160, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Both start at zero because the rows that are not found expect zeros afterwards. Name and
    // size must both match: "aes" fails on its case, AES on 160 bits.
    uint32_t algorithm = 0, provider = 0;
    EXPECT_EQ(TdxCryptoAlgorithms::GetInfo(c.name, c.bits, algorithm, provider), c.found) << c.name;
    EXPECT_EQ(algorithm, c.algorithm);
    EXPECT_EQ(provider, c.provider);
  }
}

TEST(ContainersCipher, RandomBytesAreNonZeroAndUnpredictable) {
  TBytes a, b;
  // Plain random data would hold about 50 zero bytes in these 200 * 64 = 12800, so a source that
  // lets zeros through is all but sure to fail here.
  for (int i = 0; i < 200; ++i) {
    dxCryptoRandomBytes(64, a);
    ASSERT_EQ(a.size(), 64u);
    for (uint8_t x : a) ASSERT_NE(x, 0);
  }
  dxCryptoRandomBytes(16, a);
  dxCryptoRandomBytes(16, b);
  EXPECT_NE(a, b);
}
