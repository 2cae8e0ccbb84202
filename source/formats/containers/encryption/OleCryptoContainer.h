// Password-encrypted packages: an OLE compound file holding "EncryptionInfo",
// "EncryptedPackage" and the "\x06DataSpaces" storage.  Standard encryption
// (versions 2.2, 3.2 and 4.2) is read and 4.2 written, agile encryption (4.4)
// is read.
#pragma once

#include "formats/common/Errors.h"
#include "formats/common/Stream.h"
#include "formats/containers/crypto/Crypto.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class EdxOLECryptoContainerError : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

// Called with the password to fill in; false means the user cancelled.
using TdxOLECryptoContainerGetPasswordFunc = std::function<bool(std::u16string& password)>;

class TdxOLECryptoContainerEncryptor {
 public:
  virtual ~TdxOLECryptoContainerEncryptor() = default;
  virtual void DecryptData(TStream& source, TStream& target) = 0;
  virtual void EncryptData(TStream& source, TStream& target) = 0;
  virtual bool CheckPassword(const std::u16string& password) = 0;
  // Reads the 64-bit package size, decrypts and cuts the padding.
  virtual void DecryptPackage(TStream& source, TStream& target);
  virtual void LoadInfo(TStream& stream) = 0;
  // Writes the 64-bit size of the rest of the source, then encrypts it.
  virtual void EncryptPackage(TStream& source, TStream& target);
  virtual void PrepareEncryption(const std::u16string& password) = 0;
  virtual void SaveInfo(TStream& stream) = 0;
  // The version code: major | minor << 16.
  virtual uint32_t ID() const = 0;
};

using TdxOLECryptoContainerEncryptorClass = std::unique_ptr<TdxOLECryptoContainerEncryptor> (*)();

class TdxOLECryptoContainerEncryptors {
 public:
  static void Register(uint32_t id, TdxOLECryptoContainerEncryptorClass cls);
  static void Unregister(uint32_t id);
  static bool FindByID(uint32_t id, TdxOLECryptoContainerEncryptorClass& cls);
  // Raises "Unsupported encryptor (Code: %d).".
  static TdxOLECryptoContainerEncryptorClass GetByID(uint32_t id);
};

class TdxOLECryptoContainerEncryptorCryptoAPI : public TdxOLECryptoContainerEncryptor {
 protected:
  uint32_t FCipherAlgorithm = CALG_AES_128;
  uint32_t FCipherChainingMode = CRYPT_MODE_CBC;
  uint32_t FCipherProvider = PROV_RSA_AES;
  uint32_t FHashAlgorithm = 0x8004;
  uint32_t FKeySize = 128;
  TBytes FSalt;
};

// AES-128-ECB, SHA-1, 50,000 spins.  Written as version 4.2; read under
// 4.2, 3.2 and 2.2 too.
class TdxOLECryptoContainerEncryptorStandard : public TdxOLECryptoContainerEncryptorCryptoAPI {
 public:
  static constexpr uint32_t kID = 4 | 2 << 16;
  static constexpr uint32_t kID32 = 3 | 2 << 16;
  static constexpr uint32_t kID22 = 2 | 2 << 16;
  void DecryptData(TStream& source, TStream& target) override;
  void EncryptData(TStream& source, TStream& target) override;
  bool CheckPassword(const std::u16string& password) override;
  void LoadInfo(TStream& stream) override;
  void PrepareEncryption(const std::u16string& password) override;
  void SaveInfo(TStream& stream) override;
  uint32_t ID() const override { return kID; }
  // The source of the salt and the verifier.
  std::function<void(int count, TBytes& bytes)> RandomBytes = dxCryptoRandomBytes;

 protected:
  virtual void CreateKey(const std::u16string& password);

 private:
  std::u16string FCSPName = u"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";
  uint32_t FFlags = 0x24;
  TBytes FEncryptedVerifier, FEncryptedVerifierHash;
  uint32_t FVerifierHashSize = 20;
  IdxCryptoKey FCipherKey;
};

// Reads agile descriptors: the password key encryptor unwraps the package
// key; the package is decrypted in 4096-byte segments.  Writing raises.
class TdxOLECryptoContainerEncryptorAgile : public TdxOLECryptoContainerEncryptorCryptoAPI {
 public:
  static constexpr uint32_t kID = 4 | 4 << 16;
  void DecryptData(TStream& source, TStream& target) override;
  void EncryptData(TStream& source, TStream& target) override;
  bool CheckPassword(const std::u16string& password) override;
  void DecryptPackage(TStream& source, TStream& target) override;
  void LoadInfo(TStream& stream) override;
  void PrepareEncryption(const std::u16string& password) override;
  void SaveInfo(TStream& stream) override;
  uint32_t ID() const override { return kID; }

 private:
  TBytes Unwrap(const TBytes& passwordHash, const uint8_t blockKey[8], const std::string& base64) const;
  void CheckIntegrity(TStream& package) const;

  uint32_t FBlockSize = 0, FHashSize = 0, FSpinCount = 0;
  std::string FEncryptedVerifierHashInput, FEncryptedVerifierHashValue, FEncryptedKey;
  TBytes FKeyDataSalt;
  uint32_t FKeyDataBlockSize = 0, FKeyDataKeyBits = 0, FKeyDataHashSize = 0;
  uint32_t FKeyDataCipherAlgorithm = 0, FKeyDataCipherProvider = 0, FKeyDataCipherChainingMode = CRYPT_MODE_CBC;
  uint32_t FKeyDataHashAlgorithm = 0;
  std::string FEncryptedHmacKey, FEncryptedHmacValue;
  IdxCryptoKey FCryptoKey;
};

class TdxOLECryptoContainer {
 public:
  // A compound file whose root holds "EncryptionInfo" and "EncryptedPackage";
  // the position is restored.
  static bool IsOurStream(TStream& stream);

  // False when the source is not such a file.  A wrong password with no
  // attempts left raises "The password you supplied is not correct."; a
  // cancelled prompt raises EAbort.  On success target is a new memory stream
  // at position 0.
  static bool Decrypt(TStream& source, std::unique_ptr<TMemoryStream>& target,
                      const TdxOLECryptoContainerGetPasswordFunc& getPassword, int attemptCount);
  static bool Decrypt(TStream& source, std::unique_ptr<TMemoryStream>& target, std::u16string& password,
                      const TdxOLECryptoContainerGetPasswordFunc& getPassword, int attemptCount);
  static bool Decrypt(TStream& source, const std::u16string& password, std::unique_ptr<TMemoryStream>& target);

  static void Encrypt(TStream& source, TStream& target, TdxOLECryptoContainerEncryptorClass cls,
                      const std::u16string& password);
  static void Encrypt(TStream& source, TStream& target, TdxOLECryptoContainerEncryptor& encryptor);
};
