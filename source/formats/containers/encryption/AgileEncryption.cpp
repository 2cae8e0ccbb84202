// The agile encryptor: the descriptor in "EncryptionInfo" is read through the
// XML DOM, the password key encryptor unwraps the package key, the package is
// decrypted in 4096-byte segments.
#include "formats/common/ByteReader.h"
#include "formats/common/Limits.h"
#include "formats/containers/crypto/HashAlgorithms.h"
#include "formats/containers/crypto/PasswordHash.h"
#include "formats/containers/encryption/OleCryptoContainer.h"

#include "formats/containers/xml/Base64.h"
#include "formats/containers/xml/XmlDocument.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <map>

namespace {

const char* const kInternalError = "Internal error occurred while processing a password protected document.";
// With 16-byte blocks a full segment needs no padding, so only the last one may. The number is
// part of the format: it decides where the IV changes in DecryptData, and another value would
// garble everything after the first segment.
constexpr size_t kSegmentSize = 4096;
// Unwrap hashes one of these three blocks after the password hash. One slow password hash thus
// yields separate keys for the verifier input, the verifier hash and the package key.
constexpr uint8_t kVerifierInputBlock[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
constexpr uint8_t kVerifierValueBlock[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr uint8_t kKeyValueBlock[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
// These two go into IVs instead: CheckIntegrity hashes them after the key data salt and decrypts
// with the package key itself.
constexpr uint8_t kHmacKeyBlock[8] = {0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6};
constexpr uint8_t kHmacValueBlock[8] = {0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33};

[[noreturn]] void Internal() { throw EdxOLECryptoContainerError(kInternalError); }

using Attributes = std::map<std::string, std::string>;

// Turns whatever standard exception the decoder raises into the container error, so callers see
// one error type for a malformed descriptor.
TBytes Base64(const std::string& text) {
  try {
    return ktv::dxBase64DecodeString(ktv::dxUTF8BytesToString(text));
  } catch (const std::exception&) {
    Internal();
  }
}

// A missing attribute reads as 0, while a present one must be 1 to 10 plain digits, with no sign
// or space. Ten digits cannot overflow stoull, and the range check then refuses values such as
// 4294967296.
uint32_t Integer(const Attributes& a, const char* name) {
  auto it = a.find(name);
  if (it == a.end()) return 0;
  const std::string& text = it->second;
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) Internal();
  uint64_t v = std::stoull(text);
  if (v > 0xFFFFFFFFull) Internal();
  return static_cast<uint32_t>(v);
}

Attributes AttributesOf(const ktv::TdxXMLNode* node) {
  Attributes out;
  // A null node gives an empty map, so an absent optional element looks the same as one without
  // attributes.
  if (node)
    for (const auto& a : node->Attributes()) out.emplace(a.Name(), a.Value());
  return out;
}

std::string Text(const Attributes& a, const char* name, const char* fallback) {
  auto it = a.find(name);
  return it == a.end() ? fallback : it->second;
}

// The seven attributes of a key description.
struct KeyDescription {
  TBytes salt;
  uint32_t chaining = CRYPT_MODE_CBC;
  uint32_t blockSize = 0, keyBits = 0, hashSize = 0;
  uint32_t cipherAlgorithm = 0, cipherProvider = 0, hashAlgorithm = 0;
};

// Validates one element and turns its names into CryptoAPI codes. The same rules serve the package
// cipher and the password key, and missing names fall back to AES, CBC and SHA1.
KeyDescription Describe(const Attributes& a) {
  KeyDescription d;
  d.salt = Base64(Text(a, "saltValue", ""));
  std::string chaining = Text(a, "cipherChaining", "ChainingModeCBC");
  if (chaining == "ChainingModeCBC") d.chaining = CRYPT_MODE_CBC;
  else if (chaining == "ChainingModeCFB") d.chaining = CRYPT_MODE_CFB;
  else Internal();
  d.blockSize = Integer(a, "blockSize");
  d.keyBits = Integer(a, "keyBits");
  uint32_t provider = 0;
  if (!TdxCryptoAlgorithms::GetInfo(Text(a, "cipherAlgorithm", "AES"), static_cast<int>(d.keyBits), d.cipherAlgorithm,
                                    d.cipherProvider))
    Internal();
  d.hashSize = Integer(a, "hashSize");
  // The lookup takes bits but the descriptor gives bytes: a hashSize of 64 is looked up as 512.
  // The provider returned here is dropped, as the one found for the cipher is kept.
  if (!TdxCryptoAlgorithms::GetInfo(Text(a, "hashAlgorithm", "SHA1"), static_cast<int>(d.hashSize * 8),
                                    d.hashAlgorithm, provider))
    Internal();
  // The block size is later a divisor when data is rounded up to whole blocks, so zero must not
  // get through.
  if (d.blockSize == 0 || d.blockSize > 64) Internal();
  return d;
}

// Cut, or extend with the given byte, to length.
TBytes Fit(TBytes bytes, size_t length, uint8_t fill) {
  bytes.resize(length, fill);
  return bytes;
}

// Hashes the parts in order as if they were joined, without building a joined buffer.
TBytes Digest(uint32_t algorithm, std::initializer_list<std::pair<const uint8_t*, size_t>> parts) {
  TdxCryptoHashAlgorithm hash(algorithm);
  for (auto [p, n] : parts) hash.Add(p, n);
  return hash.GetHash();
}

size_t KeyLength(uint32_t algorithm) {
  switch (algorithm) {
    case CALG_AES_128: return 16;
    case CALG_AES_192: return 24;
    case CALG_AES_256: return 32;
    // Zero tells CheckPassword that the length is unknown and the unwrapped key must not be cut.
    default: return 0;
  }
}

}  // namespace

// Expects the stream just after the 4-byte version code, which the container has already read. It
// must run before CheckPassword, which depends on nearly every field set here.
void TdxOLECryptoContainerEncryptorAgile::LoadInfo(TStream& stream) {
  int64_t left = std::max<int64_t>(0, stream.Size() - stream.Position());
  if (left > limits::kMaxInMemoryBytes) Internal();
  std::string bytes(static_cast<size_t>(left), '\0');
  stream.ReadBuffer(bytes.data(), left);
  // The descriptor follows 4 reserved bytes; the DOM raises when it is not
  // well-formed XML.  Elements are found by their names as written; the
  // first key encryptor must be the password one.
  constexpr size_t kReserved = 4;
  // Also keeps the unsigned subtraction in the ParseData call from wrapping around.
  if (bytes.size() < kReserved) Internal();
  ktv::TdxXMLDocument xml;
  xml.ParseData(bytes.data() + kReserved, bytes.size() - kReserved);
  const ktv::TdxXMLNode* keyData = xml.FindChild({"encryption", "keyData"});
  const ktv::TdxXMLNode* encryptors = xml.FindChild({"encryption", "keyEncryptors", "keyEncryptor"});
  const ktv::TdxXMLNode* passwordKey = encryptors ? encryptors->FindChild("p:encryptedKey") : nullptr;
  if (!keyData || !passwordKey) Internal();
  Attributes keyDataAttributes = AttributesOf(keyData);
  Attributes keyAttributes = AttributesOf(passwordKey);
  Attributes integrityAttributes = AttributesOf(xml.FindChild({"encryption", "dataIntegrity"}));

  // These settings belong to the package itself. The password key's own settings are described
  // separately below and may differ in salt, cipher and hash.
  KeyDescription data = Describe(keyDataAttributes);
  FKeyDataSalt = data.salt;
  FKeyDataBlockSize = data.blockSize;
  FKeyDataKeyBits = data.keyBits;
  FKeyDataHashSize = data.hashSize;
  FKeyDataCipherAlgorithm = data.cipherAlgorithm;
  FKeyDataCipherProvider = data.cipherProvider;
  FKeyDataCipherChainingMode = data.chaining;
  FKeyDataHashAlgorithm = data.hashAlgorithm;

  KeyDescription key = Describe(keyAttributes);
  FSalt = key.salt;
  FHashAlgorithm = key.hashAlgorithm;
  FCipherChainingMode = key.chaining;
  FCipherProvider = key.cipherProvider;
  FCipherAlgorithm = key.cipherAlgorithm;
  FKeySize = key.keyBits;
  FBlockSize = key.blockSize;
  // The wrapped values stay in Base64 until they are used, so bad text in them raises from
  // CheckPassword or CheckIntegrity and not from here.
  FEncryptedVerifierHashInput = Text(keyAttributes, "encryptedVerifierHashInput", "");
  FEncryptedVerifierHashValue = Text(keyAttributes, "encryptedVerifierHashValue", "");
  FEncryptedKey = Text(keyAttributes, "encryptedKeyValue", "");
  FHashSize = Integer(keyAttributes, "hashSize");
  // Zero when the attribute is missing. The limit below also keeps the cast to int in
  // CheckPassword within range.
  FSpinCount = Integer(keyAttributes, "spinCount");
  // A spin count beyond ten million would hang the reader for minutes.
  if (FSpinCount > 10'000'000) Internal();
  FEncryptedHmacKey = Text(integrityAttributes, "encryptedHmacKey", "");
  FEncryptedHmacValue = Text(integrityAttributes, "encryptedHmacValue", "");
}

// Decrypts one wrapped value with a key made from the password hash and the block key. The result
// is whole blocks and can be longer than the real value, so callers that need an exact length cut
// it.
TBytes TdxOLECryptoContainerEncryptorAgile::Unwrap(const TBytes& passwordHash, const uint8_t blockKey[8],
                                                   const std::string& base64) const {
  // With SHA-1 and a 256-bit key, the 20-byte digest is extended by 12 bytes of 0x36; with SHA-512
  // the 64 bytes are cut to 32.
  TBytes keyBytes = Fit(Digest(FHashAlgorithm, {{passwordHash.data(), passwordHash.size()}, {blockKey, 8}}),
                        FKeySize / 8, 0x36);
  TdxCryptoKey key(TdxCryptoProvider::Open(u"", FCipherProvider), FCipherAlgorithm, keyBytes);
  key.SetChainingMode(FCipherChainingMode);
  key.SetIV(Fit(FSalt, FBlockSize, 0x36));
  TBytes value = Base64(base64);
  // Rounds up to whole blocks, with at least one: 20 bytes in 16-byte blocks become 32, and an
  // empty value becomes one block of zeros.
  size_t blocks = std::max<size_t>(1, (value.size() + FBlockSize - 1) / FBlockSize);
  value.resize(blocks * FBlockSize, 0);
  return TdxCipher::Decrypt(key, value, false);
}

// Runs the slow spin hash once and reuses it for all three unwraps. FCryptoKey is set only after
// the verifier matches, so a failed attempt leaves it alone and the next password can be tried on
// the same object.
bool TdxOLECryptoContainerEncryptorAgile::CheckPassword(const std::u16string& password) {
  TdxCryptoHashAlgorithm hash(FHashAlgorithm, TdxCryptoProvider::Open(u"", FCipherProvider));
  TdxPasswordHashCodeCalculator::CalculatePasswordHash(password, FSalt, static_cast<int>(FSpinCount), hash, true);
  TBytes h = hash.GetHash();
  TBytes input = Unwrap(h, kVerifierInputBlock, FEncryptedVerifierHashInput);
  TBytes expected = Digest(FHashAlgorithm, {{input.data(), input.size()}});
  // Drops the block padding before comparing: a 20-byte SHA-1 value comes out of Unwrap as 32
  // bytes.
  TBytes stored = Fit(Unwrap(h, kVerifierValueBlock, FEncryptedVerifierHashValue), FHashSize, 0);
  expected.resize(std::min(expected.size(), stored.size()));
  if (expected != stored) return false;
  TBytes packageKey = Unwrap(h, kKeyValueBlock, FEncryptedKey);
  size_t length = KeyLength(FKeyDataCipherAlgorithm);
  // A 24-byte AES-192 key arrives as two 16-byte blocks, so the last 8 bytes are padding and must
  // not reach the key object.
  if (length && packageKey.size() > length) packageKey.resize(length);
  FCryptoKey = std::make_shared<TdxCryptoKey>(TdxCryptoProvider::Open(u"", FKeyDataCipherProvider),
                                              FKeyDataCipherAlgorithm, packageKey);
  FCryptoKey->SetChainingMode(FKeyDataCipherChainingMode);
  return true;
}

// Needs the key from a successful CheckPassword. The integrity check reads the stream to its end,
// so it is rewound for the base method to find the size field.
void TdxOLECryptoContainerEncryptorAgile::DecryptPackage(TStream& source, TStream& target) {
  CheckIntegrity(source);
  source.SetPosition(0);
  TdxOLECryptoContainerEncryptor::DecryptPackage(source, target);
}

// The package's HMAC, when the descriptor has one: a damaged or altered
// package is refused instead of decrypting to garbage.
void TdxOLECryptoContainerEncryptorAgile::CheckIntegrity(TStream& package) const {
  if (FEncryptedHmacKey.empty() || FEncryptedHmacValue.empty()) return;
  auto decrypt = [&](const uint8_t block[8], const std::string& base64) {
    TBytes iv = Fit(Digest(FKeyDataHashAlgorithm, {{FKeyDataSalt.data(), FKeyDataSalt.size()}, {block, 8}}),
                    FKeyDataBlockSize, 0x36);
    TdxCryptoKey key = *FCryptoKey;
    key.SetIV(iv);
    TBytes value = Base64(base64);
    // Unlike Unwrap, this keeps an empty value empty.
    value.resize((value.size() + FKeyDataBlockSize - 1) / FKeyDataBlockSize * FKeyDataBlockSize, 0);
    return Fit(TdxCipher::Decrypt(key, value, false), FKeyDataHashSize, 0);
  };
  TBytes hmacKey = decrypt(kHmacKeyBlock, FEncryptedHmacKey);
  TBytes hmacValue = decrypt(kHmacValueBlock, FEncryptedHmacValue);
  // OpenSSL picks the HMAC digest by name, so the algorithm code is mapped to one.
  const char* digest = FKeyDataHashAlgorithm == CALG_SHA1      ? "SHA1"
                       : FKeyDataHashAlgorithm == CALG_SHA_256 ? "SHA256"
                       : FKeyDataHashAlgorithm == CALG_SHA_384 ? "SHA384"
                       : FKeyDataHashAlgorithm == CALG_SHA_512 ? "SHA512"
                                                               : nullptr;
  if (!digest) return;
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(digest), 0),
                         OSSL_PARAM_construct_end()};
  // From here a failure only clears ok, so the code still reaches the two frees before it raises.
  bool ok = ctx && EVP_MAC_init(ctx, hmacKey.data(), hmacKey.size(), params) == 1;
  package.SetPosition(0);
  // The MAC covers the whole stream from position 0, including the plain 8-byte size, and is
  // computed in 64 KB pieces to avoid loading the package at once.
  std::vector<uint8_t> chunk(65536);
  while (ok) {
    int64_t n = package.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
    if (n <= 0) break;
    ok = EVP_MAC_update(ctx, chunk.data(), static_cast<size_t>(n)) == 1;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t length = 0;
  ok = ok && EVP_MAC_final(ctx, mac, &length, sizeof mac) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(hmac);
  if (!ok) Internal();
  // The vectors must agree in length as well as content, so hashSize has to equal the digest's
  // length, 32 for SHA-256.
  if (TBytes(mac, mac + length) != hmacValue) Internal();
}

void TdxOLECryptoContainerEncryptorAgile::DecryptData(TStream& source, TStream& target) {
  if (!FCryptoKey) Internal();
  TdxCryptoKey key = *FCryptoKey;
  std::vector<uint8_t> segment(kSegmentSize);
  // The segment number advances with each read, so reads must return full segments until the end;
  // a short one earlier would give the following data wrong IVs.
  for (uint32_t n = 0;; ++n) {
    int64_t got = source.Read(segment.data(), static_cast<int64_t>(kSegmentSize));
    if (got <= 0) break;
    // Little-endian whatever the host: segment 258 becomes the bytes 2, 1, 0, 0.
    uint8_t index[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                        static_cast<uint8_t>(n >> 24)};
    // A fresh IV for each segment makes it decryptable on its own; a 64-byte SHA-512 digest is cut
    // to the 16 bytes of an AES block.
    key.SetIV(Fit(Digest(FKeyDataHashAlgorithm, {{FKeyDataSalt.data(), FKeyDataSalt.size()}, {index, 4}}),
                  FKeyDataBlockSize, 0x36));
    TBytes data(segment.begin(), segment.begin() + got);
    // A last piece of 100 bytes is filled to 112 for the cipher, and only 100 bytes of the result
    // are written.
    data.resize((data.size() + FKeyDataBlockSize - 1) / FKeyDataBlockSize * FKeyDataBlockSize, 0);
    TBytes plain = TdxCipher::Decrypt(key, data, false);
    target.WriteBuffer(plain.data(), std::min<int64_t>(got, static_cast<int64_t>(plain.size())));
  }
}

void TdxOLECryptoContainerEncryptorAgile::EncryptData(TStream&, TStream&) { Internal(); }
// Encrypting by class calls this before it opens the target, so the refusal leaves the target
// untouched.
void TdxOLECryptoContainerEncryptorAgile::PrepareEncryption(const std::u16string&) { Internal(); }
void TdxOLECryptoContainerEncryptorAgile::SaveInfo(TStream&) { Internal(); }
