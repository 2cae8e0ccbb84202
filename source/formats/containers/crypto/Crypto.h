// The cipher layer: a stand-in for the CryptoAPI provider and key objects
// over OpenSSL libcrypto (AES in ECB, CBC and 8-bit CFB), our own RC4, the
// algorithm table, and random bytes from OpenSSL's generator.
#pragma once

#include "formats/common/Errors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TStream;
class TdxHashAlgorithm;
using TBytes = std::vector<uint8_t>;

// A failing cipher or digest call (the provider's error text).
class ECryptoError : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

enum : uint32_t {
  PROV_RSA_FULL = 1, PROV_RSA_AES = 24,
  CALG_RC4 = 0x6801, CALG_AES_128 = 0x660E, CALG_AES_192 = 0x660F, CALG_AES_256 = 0x6610,
  CRYPT_MODE_CBC = 1, CRYPT_MODE_ECB = 2, CRYPT_MODE_OFB = 3, CRYPT_MODE_CFB = 4,
};

// Key length in bytes of an AES algorithm id; 0 for any other id.
size_t dxAesKeyLength(uint32_t algorithm);

class IdxCryptoProvider {
 public:
  virtual ~IdxCryptoProvider() = default;
  virtual uint32_t ProviderType() const = 0;
};

// A provider context; the name is kept but selects nothing here.
class TdxCryptoProvider : public IdxCryptoProvider {
 public:
  TdxCryptoProvider(std::u16string cspName, uint32_t providerType)
      : cspName_(std::move(cspName)), type_(providerType) {}
  uint32_t ProviderType() const override { return type_; }
  static std::shared_ptr<IdxCryptoProvider> Open(const std::u16string& cspName, uint32_t providerType) {
    return std::make_shared<TdxCryptoProvider>(cspName, providerType);
  }

 private:
  std::u16string cspName_;
  uint32_t type_;
};

class TdxCryptoKey;
using IdxCryptoKey = std::shared_ptr<TdxCryptoKey>;

class TdxCryptoKey {
 public:
  // Imports raw key bytes (the plain-text key blob).  Unknown algorithms and
  // key lengths that do not fit the algorithm raise ECryptoError.
  TdxCryptoKey(std::shared_ptr<IdxCryptoProvider> provider, uint32_t algorithm, const TBytes& key);
  // Derives a key from a finished digest as CryptDeriveKey does: for a block
  // cipher the 0x36/0x5C expansion, for RC4 the leading hash bytes.
  TdxCryptoKey(std::shared_ptr<IdxCryptoProvider> provider, uint32_t algorithm, TdxHashAlgorithm& passwordHash);

  // 0 for a stream cipher.
  int GetBlockSize() const;
  uint32_t GetChainingMode() const { return mode_; }
  void SetChainingMode(uint32_t mode);
  TBytes GetIV() const { return iv_; }
  void SetIV(const TBytes& iv);
  std::shared_ptr<IdxCryptoProvider> GetProvider() const { return provider_; }
  uint32_t Algorithm() const { return algorithm_; }
  const TBytes& KeyBytes() const { return key_; }

 private:
  void Check() const;

  std::shared_ptr<IdxCryptoProvider> provider_;
  uint32_t algorithm_;
  TBytes key_;
  uint32_t mode_ = CRYPT_MODE_CBC;
  TBytes iv_;
};

class TdxCipher {
 public:
  // A final pass adds (encrypting) or removes (decrypting) the PKCS#7
  // padding of a block cipher; a padding the decryption rejects on the last
  // pass is ignored and the data is kept as it is.
  static TBytes Encrypt(const TdxCryptoKey& key, const TBytes& source, bool isFinalBlock);
  static TBytes Decrypt(const TdxCryptoKey& key, const TBytes& source, bool isFinalBlock);
  // From the source's position to its end, written at the target's position.
  static void Encrypt(const TdxCryptoKey& key, TStream& source, TStream& target, bool isFinalBlock);
  static void Decrypt(const TdxCryptoKey& key, TStream& source, TStream& target, bool isFinalBlock);
};

class TdxCryptoAlgorithms {
 public:
  // Name (case-sensitive) and key size in bits; false when not in the table.
  static bool GetInfo(const std::string& name, int keySize, uint32_t& algorithmId, uint32_t& providerId);
};

// count random bytes, each in 1..255, from OpenSSL's generator.
void dxCryptoRandomBytes(int count, TBytes& bytes);

struct dxRC4State {
  uint8_t S[256];
  uint8_t i, j;
};
void dxRC4Initialize(dxRC4State& state, const TBytes& key);
void dxRC4Process(dxRC4State& state, const uint8_t* source, uint8_t* target, size_t count);
