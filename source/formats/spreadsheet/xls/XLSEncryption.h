// Decryptors of password-protected workbooks (the FILEPASS record): RC4
// (version 1.1) and CryptoAPI RC4 (versions 2-4 with minor 2); RC4 also
// encrypts the workbooks the writer saves with a password.  The key
// changes every 1024 bytes of the workbook stream; record headers and
// skipped records count in the positions but are never decrypted.
#pragma once

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/containers/crypto/Crypto.h"
#include "formats/containers/crypto/HashAlgorithms.h"

#include <memory>
#include <string>

class TdxXLSCustomEncryptor {
 public:
  virtual ~TdxXLSCustomEncryptor() = default;
  // Reads the FILEPASS fields after vMajor and vMinor.
  virtual void Load(ByteReader& reader) = 0;
  bool CheckPassword(const std::u16string& password);
  // Decrypts count bytes in place; position is the stream offset of the first.
  void Decrypt(uint8_t* data, int64_t position, size_t count);
  // RC4 is its own inverse.
  void Encrypt(uint8_t* data, int64_t position, size_t count) { Decrypt(data, position, count); }
  // For writing: a new salt and verifier (from the writer environment's
  // random source) and the key of the password.
  void InitializeKey(const std::u16string& password);
  // The FILEPASS fields after wEncryptionType and vMajor.
  virtual void Save(ByteWriter& writer) const;

 protected:
  virtual TBytes DerivePasswordHash(const std::u16string& password) = 0;
  virtual TBytes BlockKey(const TBytes& passwordHash, uint32_t block) = 0;
  virtual bool VerifierMatches(const TBytes& verifier, const TBytes& hash) = 0;
  // The hash stored beside a new verifier; only RC4 writes.
  virtual TBytes VerifierHash(const TBytes& verifier);
  TBytes salt_, verifier_, verifierHash_;

 private:
  void ReKey(int64_t block);
  void Advance(size_t count);
  TBytes passwordHash_;
  dxRC4State state_{};
  int64_t block_ = -1;
  int64_t position_ = 0;
};

// RC4 with MD5 keys.
class TdxXLSStandardEncryptor : public TdxXLSCustomEncryptor {
 public:
  void Load(ByteReader& reader) override;
  void Save(ByteWriter& writer) const override;

 protected:
  TBytes DerivePasswordHash(const std::u16string& password) override;
  TBytes BlockKey(const TBytes& passwordHash, uint32_t block) override;
  bool VerifierMatches(const TBytes& verifier, const TBytes& hash) override;
  TBytes VerifierHash(const TBytes& verifier) override;
};

// CryptoAPI RC4: the encryption header and verifier of binary documents.
class TdxXLSStrongEncryptor : public TdxXLSCustomEncryptor {
 public:
  void Load(ByteReader& reader) override;

 protected:
  TBytes DerivePasswordHash(const std::u16string& password) override;
  TBytes BlockKey(const TBytes& passwordHash, uint32_t block) override;
  bool VerifierMatches(const TBytes& verifier, const TBytes& hash) override;

 private:
  TBytes Hash(const TBytes& data) const;
  uint32_t hashAlgorithm_ = 0x8004;  // SHA-1
  uint32_t keySize_ = 128;
};

namespace TdxXLSEncryptors {
// By the FILEPASS major version; nullptr for an unsupported one.
std::unique_ptr<TdxXLSCustomEncryptor> CreateEncryptor(uint16_t major);
}  // namespace TdxXLSEncryptors
