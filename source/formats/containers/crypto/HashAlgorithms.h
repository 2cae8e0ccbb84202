// Message digests with one interface.  The "CryptoAPI" family (MD2, MD4, MD5,
// SHA-1, or any algorithm id) goes through the provider stand-in of
// Crypto.h; SHA-256/384/512 and the MD4/MD5 cores are our own code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStream;
class IdxCryptoProvider;
using TBytes = std::vector<uint8_t>;

class TdxHashAlgorithm;
// The class reference of a digest: makes a fresh instance.
using TdxHashAlgorithmClass = std::unique_ptr<TdxHashAlgorithm> (*)();

class TdxHashAlgorithm {
 public:
  virtual ~TdxHashAlgorithm() = default;

  virtual int HashSize() const = 0;
  virtual void Add(const void* p, size_t size) = 0;
  virtual TBytes GetHash() = 0;
  virtual void Reset() = 0;
  // A new, empty digest of the same algorithm.
  virtual std::unique_ptr<TdxHashAlgorithm> NewSame() const = 0;

  void Add(const TBytes& a) { Add(a.data(), a.size()); }
  // Raises ERangeError "AIndex" / "ALength" for a range outside the array.
  void Add(const TBytes& a, int index, int length);
  // The text's UTF-8 bytes.
  void Add(std::u16string_view text);

  static TBytes Calculate(TdxHashAlgorithmClass cls, const void* p, size_t size);
  static TBytes Calculate(TdxHashAlgorithmClass cls, const TBytes& a) { return Calculate(cls, a.data(), a.size()); }
  static TBytes Calculate(TdxHashAlgorithmClass cls, const TBytes& a, int index, int length);
  static TBytes Calculate(TdxHashAlgorithmClass cls, std::u16string_view text);
  // The whole stream from position 0; the position is restored.
  static TBytes Calculate(TdxHashAlgorithmClass cls, TStream& stream);

  static uint32_t ToBigEndian(uint32_t value);
  static uint64_t ToBigEndian(uint64_t value);
  // Upper-case hexadecimal, two digits per byte.
  static std::string ToString(const TBytes& hash);
};

template <class T>
std::unique_ptr<TdxHashAlgorithm> dxHashClass() { return std::make_unique<T>(); }

// CryptoAPI algorithm ids.
enum : uint32_t {
  CALG_MD2 = 0x8001, CALG_MD4 = 0x8002, CALG_MD5 = 0x8003, CALG_SHA1 = 0x8004,
  CALG_SHA_256 = 0x800C, CALG_SHA_384 = 0x800D, CALG_SHA_512 = 0x800E,
};

class TdxCustomCryptoHashAlgorithm : public TdxHashAlgorithm {
 public:
  ~TdxCustomCryptoHashAlgorithm() override;
  int HashSize() const override;
  void Add(const void* p, size_t size) override;
  using TdxHashAlgorithm::Add;
  TBytes GetHash() override;
  void Reset() override;
  std::unique_ptr<TdxHashAlgorithm> NewSame() const override;
  uint32_t AlgorithmId() const { return algorithm_; }
  std::shared_ptr<IdxCryptoProvider> Provider() const { return provider_; }

  struct Engine;

 protected:
  TdxCustomCryptoHashAlgorithm();
  // Opens the algorithm; no provider means a default one.  An unknown id
  // raises ECryptoError.
  void InitializeHash(uint32_t algorithm, std::shared_ptr<IdxCryptoProvider> provider);

 private:
  uint32_t algorithm_ = 0;
  std::shared_ptr<IdxCryptoProvider> provider_;
  std::unique_ptr<Engine> engine_;
};

class TdxCryptoHashAlgorithm : public TdxCustomCryptoHashAlgorithm {
 public:
  explicit TdxCryptoHashAlgorithm(uint32_t algorithm, std::shared_ptr<IdxCryptoProvider> provider = nullptr) {
    InitializeHash(algorithm, std::move(provider));
  }
};

template <uint32_t Id>
class TdxFixedCryptoHashAlgorithm : public TdxCustomCryptoHashAlgorithm {
 public:
  TdxFixedCryptoHashAlgorithm() { InitializeHash(Id, nullptr); }
};
using TdxMD2HashAlgorithm = TdxFixedCryptoHashAlgorithm<CALG_MD2>;
using TdxMD4HashAlgorithm = TdxFixedCryptoHashAlgorithm<CALG_MD4>;
using TdxMD5HashAlgorithm = TdxFixedCryptoHashAlgorithm<CALG_MD5>;
using TdxSHA1HashAlgorithm = TdxFixedCryptoHashAlgorithm<CALG_SHA1>;

// SHA-2: buffered blocks, finished once by GetHash; Add after that raises
// "Hash is already finalized" until Reset.
template <class Word, int Size>
class TdxSHA2HashAlgorithmT : public TdxHashAlgorithm {
 public:
  TdxSHA2HashAlgorithmT() { Initialize(); }
  int HashSize() const override { return Size; }
  void Add(const void* p, size_t size) override;
  using TdxHashAlgorithm::Add;
  TBytes GetHash() override;
  void Reset() override { Initialize(); }
  std::unique_ptr<TdxHashAlgorithm> NewSame() const override { return std::make_unique<TdxSHA2HashAlgorithmT>(); }

 private:
  static constexpr size_t kBlock = sizeof(Word) * 16;
  void Initialize();
  void Pad();
  void ProcessBlock(const uint8_t* block);

  Word hash_[8];
  uint8_t buffer_[kBlock];
  size_t bufferIndex_ = 0;
  uint64_t bitLength_ = 0;
  bool finalized_ = false;
  TBytes value_;
};
using TdxSHA256HashAlgorithm = TdxSHA2HashAlgorithmT<uint32_t, 32>;
using TdxSHA384HashAlgorithm = TdxSHA2HashAlgorithmT<uint64_t, 48>;
using TdxSHA512HashAlgorithm = TdxSHA2HashAlgorithmT<uint64_t, 64>;

// The MD4/MD5 cores: one update and final routine, parameterised by the
// compression step.
struct TdxMD5Context {
  uint32_t state[4];
  uint64_t bitCount;
  uint8_t buffer[64];
  void (*transform)(uint32_t state[4], const uint8_t block[64]);
};
using TdxMD4Byte16 = std::array<uint8_t, 16>;

void dxMD5Init(TdxMD5Context& context);
void dxMD4Init(TdxMD5Context& context);
void dxMD5Update(TdxMD5Context& context, const void* buffer, size_t length);
TdxMD4Byte16 dxMD5Final(TdxMD5Context& context);
TdxMD4Byte16 dxMD4Digest(const void* buffer, size_t length);
TdxMD4Byte16 dxMD5Digest(const void* buffer, size_t length);
TdxMD4Byte16 dxMD5DigestString(std::string_view bytes);
// MD5 of the text in the ANSI code page (1252; other characters become "?").
std::string dxMD5HexOfText(std::u16string_view text);
// MD2 (RFC 1319).
TdxMD4Byte16 dxMD2Digest(const void* buffer, size_t length);
