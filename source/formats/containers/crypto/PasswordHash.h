// Password hashes of sheet, workbook and document protection (the legacy
// 16/32-bit keys of ECMA-376) and the iterated salted hash the encrypted
// packages derive their keys from.
#pragma once

#include "formats/containers/crypto/HashAlgorithms.h"

#include <cstdint>
#include <string>

enum class TdxHashAlgorithmType : uint8_t {
  None = 0, MD2 = 1, MD4 = 2, MD5 = 3, SHA1 = 4, MAC = 5, Ripemd = 6, Ripemd160 = 7, Reserved1 = 8,
  HMAC = 9, Reserved2 = 10, Reserved3 = 11, SHA256 = 12, SHA384 = 13, SHA512 = 14,
};

class TdxPasswordHashCodeCalculator {
 public:
  // nullptr for None; other unsupported types raise
  // "Unsupported hash algorithm (Code: %d).".
  static TdxHashAlgorithmClass GetHashAlgorithm(TdxHashAlgorithmType type);

  static TBytes CalculatePasswordBytes(std::u16string_view password);
  static uint16_t CalculateKeyHighWord(const TBytes& bytes);
  static uint16_t CalculateKeyLowWord(const TBytes& bytes);
  static TBytes CalculateLegacyPasswordHash(std::u16string_view password);
  static TBytes CalculateOpenOfficePasswordHash(std::u16string_view password);

  static TBytes CalculatePasswordHash(std::u16string_view password, const TBytes& salt, int spinCount,
                                      TdxHashAlgorithmType type, bool iteratorFirst);
  // Leave the iterated hash in hash (read it with GetHash).
  static void CalculatePasswordHash(std::u16string_view password, const TBytes& salt, int spinCount,
                                    TdxHashAlgorithm& hash, bool iteratorFirst);
  static void CalculatePasswordHash(const TBytes& password, const TBytes& salt, int spinCount,
                                    TdxHashAlgorithm& hash, bool iteratorFirst);

  static TBytes CalculateRichEditPasswordHash(std::u16string_view password, const TBytes& salt, int spinCount,
                                              TdxHashAlgorithmType type);
  static TBytes CalculateRichEditPasswordHash(std::u16string_view password, const TBytes& salt, int spinCount,
                                              TdxHashAlgorithmClass algorithm);
};

// The text as UTF-16LE bytes, no terminator.
TBytes dxUtf16LEBytes(std::u16string_view text);
