/*
 * Turns passwords into verifier bytes by two routes: a 32-bit legacy key built from at most 15
 * characters, and a salted digest repeated a given number of times. The rich edit route chains
 * them, feeding the legacy key as hexadecimal text into the repeated digest. An algorithm type is
 * first mapped to a digest factory, and the type None yields no factory, which callers must test
 * before use. The functions keep no state of their own; the repeated digest runs inside the hash
 * object passed in, and its result is read from there afterwards.
 */
#include "formats/containers/crypto/PasswordHash.h"

#include "formats/common/Errors.h"

#include <cstdio>

namespace {

// ECMA-376 Part 4, the legacy password key: initial codes by password length
// and the encryption matrix.
constexpr uint16_t kInitialCode[15] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                       0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};

// One row per character position and one column per bit. Rows are aligned to the end of the
// password, so the last character uses row 14 whatever the length.
constexpr uint16_t kEncryptionMatrix[15][7] = {
    {0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09}, {0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF},
    {0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0}, {0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40},
    {0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5}, {0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A},
    {0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9}, {0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0},
    {0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC}, {0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10},
    {0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168}, {0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C},
    {0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD}, {0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC},
    {0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4}};

// Rotates left by one within 15 bits: bit 14 wraps round to bit 0, so 0x4000 becomes 0x0001, and
// bit 15 of the result stays clear.
uint16_t Rot15(uint16_t v) { return static_cast<uint16_t>(((v >> 14) & 1) | ((v << 1) & 0x7FFF)); }

// Packs both key words with their bytes swapped. For "a" the high word is 0x9D77 and the low word
// 0xCE88, giving 0x88CE779D.
uint32_t LegacyValue(std::u16string_view password) {
  TBytes bytes = TdxPasswordHashCodeCalculator::CalculatePasswordBytes(password);
  if (bytes.empty()) return 0;
  uint16_t h = TdxPasswordHashCodeCalculator::CalculateKeyHighWord(bytes);
  uint16_t l = TdxPasswordHashCodeCalculator::CalculateKeyLowWord(bytes);
  // The bytes of L from least to most significant: h >> 8, h & 0xFF, l >> 8, l & 0xFF.
  return uint32_t(h >> 8) | uint32_t(h & 0xFF) << 8 | uint32_t(l >> 8) << 16 | uint32_t(l & 0xFF) << 24;
}

// The legacy value as four bytes, least significant first.
TBytes LegacyBytes(std::u16string_view password) {
  uint32_t l = LegacyValue(password);
  return {static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l >> 16),
          static_cast<uint8_t>(l >> 24)};
}

}  // namespace

// Low byte first on any host, with no byte order mark or terminator; a surrogate pair gives four
// bytes.
TBytes dxUtf16LEBytes(std::u16string_view text) {
  TBytes out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

TdxHashAlgorithmClass TdxPasswordHashCodeCalculator::GetHashAlgorithm(TdxHashAlgorithmType type) {
  switch (type) {
    // Null means "no digest", not an error; unknown values throw instead.
    case TdxHashAlgorithmType::None: return nullptr;
    case TdxHashAlgorithmType::MD2: return dxHashClass<TdxMD2HashAlgorithm>;
    case TdxHashAlgorithmType::MD4: return dxHashClass<TdxMD4HashAlgorithm>;
    case TdxHashAlgorithmType::MD5: return dxHashClass<TdxMD5HashAlgorithm>;
    case TdxHashAlgorithmType::SHA1: return dxHashClass<TdxSHA1HashAlgorithm>;
    case TdxHashAlgorithmType::SHA256: return dxHashClass<TdxSHA256HashAlgorithm>;
    case TdxHashAlgorithmType::SHA384: return dxHashClass<TdxSHA384HashAlgorithm>;
    case TdxHashAlgorithmType::SHA512: return dxHashClass<TdxSHA512HashAlgorithm>;
    default: {
      char message[64];
      std::snprintf(message, sizeof message, "Unsupported hash algorithm (Code: %d).", static_cast<int>(type));
      throw EFormatError(message);
    }
  }
}

TBytes TdxPasswordHashCodeCalculator::CalculatePasswordBytes(std::u16string_view password) {
  size_t n = std::min<size_t>(password.size(), 15);
  TBytes bytes(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t low = static_cast<uint8_t>(password[i]);
    // A character whose low byte is zero is represented by its high byte, so U+0100 gives 0x01
    // rather than 0.
    bytes[i] = low ? low : static_cast<uint8_t>(password[i] >> 8);
  }
  return bytes;
}

// Starts from the code for the length and XORs in a matrix entry for each set bit among the low
// seven; bit 7 has no effect. For the single byte 0x61, bits 0, 5 and 6 select 0x1021, 0x2462 and
// 0x48C4, turning 0xE1F0 into 0x9D77.
uint16_t TdxPasswordHashCodeCalculator::CalculateKeyHighWord(const TBytes& bytes) {
  size_t n = std::min<size_t>(bytes.size(), 15);
  if (n == 0) return 0;
  uint16_t key = kInitialCode[n - 1];
  for (size_t i = 0; i < n; ++i)
    for (int j = 0; j < 7; ++j)
      if (bytes[i] & (1 << j)) key ^= kEncryptionMatrix[15 - n + i][j];
  return key;
}

uint16_t TdxPasswordHashCodeCalculator::CalculateKeyLowWord(const TBytes& bytes) {
  size_t n = std::min<size_t>(bytes.size(), 15);
  uint16_t v = 0;
  // Runs from the last byte to the first, since the rotation makes the result depend on order. The
  // test decrements the unsigned index before use, so it ends cleanly at zero.
  for (size_t i = n; i-- > 0;) v = Rot15(v) ^ bytes[i];
  return static_cast<uint16_t>(Rot15(v) ^ n ^ 0xCE4B);
}

TBytes TdxPasswordHashCodeCalculator::CalculateLegacyPasswordHash(std::u16string_view password) {
  // An empty password gives an empty array here, whereas LegacyBytes would give four zero bytes.
  if (password.empty()) return {};
  return LegacyBytes(password);
}

TBytes TdxPasswordHashCodeCalculator::CalculateOpenOfficePasswordHash(std::u16string_view password) {
  return TdxHashAlgorithm::Calculate(dxHashClass<TdxSHA1HashAlgorithm>, dxUtf16LEBytes(password));
}

// Leaves the last round's input in the digest without finishing it, so the caller must call
// GetHash to obtain the result. With spinCount 0 that is simply the digest of salt followed by
// password; otherwise each round digests the previous hash together with its counter.
void TdxPasswordHashCodeCalculator::CalculatePasswordHash(const TBytes& password, const TBytes& salt, int spinCount,
                                                          TdxHashAlgorithm& hash, bool iteratorFirst) {
  hash.Reset();
  hash.Add(salt);
  hash.Add(password);
  for (int i = 0; i < spinCount; ++i) {
    // The hash must be taken before Reset discards it, and Reset must come before the next Add
    // because a finished SHA-2 digest refuses more data.
    TBytes h = hash.GetHash();
    // The round number counts from 0 and is stored least significant byte first, so round 258
    // gives 02 01 00 00.
    uint8_t counter[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16),
                          static_cast<uint8_t>(i >> 24)};
    hash.Reset();
    if (iteratorFirst) {
      hash.Add(counter, 4);
      hash.Add(h);
    } else {
      hash.Add(h);
      hash.Add(counter, 4);
    }
  }
}

void TdxPasswordHashCodeCalculator::CalculatePasswordHash(std::u16string_view password, const TBytes& salt,
                                                          int spinCount, TdxHashAlgorithm& hash, bool iteratorFirst) {
  CalculatePasswordHash(dxUtf16LEBytes(password), salt, spinCount, hash, iteratorFirst);
}

TBytes TdxPasswordHashCodeCalculator::CalculatePasswordHash(std::u16string_view password, const TBytes& salt,
                                                            int spinCount, TdxHashAlgorithmType type,
                                                            bool iteratorFirst) {
  TdxHashAlgorithmClass cls = GetHashAlgorithm(type);
  if (!cls) return {};
  auto hash = cls();
  CalculatePasswordHash(password, salt, spinCount, *hash, iteratorFirst);
  return hash->GetHash();
}

TBytes TdxPasswordHashCodeCalculator::CalculateRichEditPasswordHash(std::u16string_view password, const TBytes& salt,
                                                                    int spinCount, TdxHashAlgorithmType type) {
  TdxHashAlgorithmClass cls = GetHashAlgorithm(type);
  // Without a digest the salt and spin count are ignored and the four legacy bytes are the result.
  if (!cls) return LegacyBytes(password);
  return CalculateRichEditPasswordHash(password, salt, spinCount, cls);
}

TBytes TdxPasswordHashCodeCalculator::CalculateRichEditPasswordHash(std::u16string_view password, const TBytes& salt,
                                                                    int spinCount, TdxHashAlgorithmClass algorithm) {
  uint32_t l = LegacyValue(password);
  char hex[9];
  // Eight upper-case digits with leading zeros kept, so the digest gets 16 bytes of UTF-16LE text.
  // The key of "a" becomes "88CE779D", and an empty password becomes "00000000".
  std::snprintf(hex, sizeof hex, "%08X", l);
  std::u16string text(hex, hex + 8);
  auto hash = algorithm();
  CalculatePasswordHash(text, salt, spinCount, *hash, false);
  return hash->GetHash();
}
