/*
 * Encrypts and decrypts byte arrays and streams with AES or RC4, and builds and checks the keys
 * for it. A key object carries algorithm, key bytes, chaining mode and IV; each cipher call builds
 * a fresh run from it, so no chaining state or RC4 position passes from one call to the next. The
 * array forms wrap their data in memory streams and share the stream loop, which cuts the input
 * into blocks and does the padding itself. The file also maps algorithm names to ids and produces
 * random bytes without zeros.
 */
#include "formats/containers/crypto/Crypto.h"

#include "formats/common/Stream.h"
#include "formats/containers/crypto/HashAlgorithms.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

size_t dxAesKeyLength(uint32_t algorithm) {
  switch (algorithm) {
    case CALG_AES_128: return 16;
    case CALG_AES_192: return 24;
    case CALG_AES_256: return 32;
    default: return 0;
  }
}

namespace {

const EVP_CIPHER* AesCipher(uint32_t algorithm, uint32_t mode) {
  // An id that is not AES gives 0 bits and would fall through to the 256-bit cipher; key objects
  // reject such ids on construction, before this is reached.
  size_t bits = dxAesKeyLength(algorithm) * 8;
  switch (mode) {
    case CRYPT_MODE_ECB: return bits == 128 ? EVP_aes_128_ecb() : bits == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case CRYPT_MODE_CBC: return bits == 128 ? EVP_aes_128_cbc() : bits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case CRYPT_MODE_CFB: return bits == 128 ? EVP_aes_128_cfb8() : bits == 192 ? EVP_aes_192_cfb8() : EVP_aes_256_cfb8();
    case CRYPT_MODE_OFB: return bits == 128 ? EVP_aes_128_ofb() : bits == 192 ? EVP_aes_192_ofb() : EVP_aes_256_ofb();
    default: throw ECryptoError("Invalid algorithm specified.");
  }
}

// One cipher pass over a whole source: a block cipher through OpenSSL with
// our own padding rule, RC4 through our own code.
class CipherRun {
 public:
  // Keeps a reference to the key, so the key must outlive the run.
  CipherRun(const TdxCryptoKey& key, bool encrypt) : key_(key) {
    if (key.Algorithm() == CALG_RC4) {
      dxRC4Initialize(rc4_, key.KeyBytes());
      return;
    }
    ctx_ = EVP_CIPHER_CTX_new();
    TBytes iv = key.GetIV();
    // OpenSSL reads 16 IV bytes for these modes without knowing the buffer's length, so a short or
    // unset IV is filled up with zeros and a longer one is cut.
    iv.resize(16, 0);
    if (!ctx_ || EVP_CipherInit_ex(ctx_, AesCipher(key.Algorithm(), key.GetChainingMode()), nullptr,
                                   key.KeyBytes().data(), iv.data(), encrypt ? 1 : 0) != 1)
      throw ECryptoError("Invalid algorithm specified.");
    // RunCipher adds and strips the padding. With OpenSSL's own padding on, decryption would hold
    // back the last block and reject bad padding instead of keeping the data.
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
  }
  ~CipherRun() {
    if (ctx_) EVP_CIPHER_CTX_free(ctx_);
  }

  // Whole blocks (or any length for RC4 and CFB-8) of one pass.
  void Process(const uint8_t* in, size_t n, TBytes& out) {
    size_t at = out.size();
    // EVP_CipherUpdate may write up to a block more than it is given, so a spare 16 bytes are
    // reserved and trimmed to the real length afterwards.
    out.resize(at + n + 16);
    // A null context marks RC4, which gives one output byte for each input byte.
    if (!ctx_) {
      dxRC4Process(rc4_, in, out.data() + at, n);
      out.resize(at + n);
      return;
    }
    int produced = 0;
    if (n && EVP_CipherUpdate(ctx_, out.data() + at, &produced, in, static_cast<int>(n)) != 1)
      throw ECryptoError("Bad Data.");
    out.resize(at + static_cast<size_t>(produced));
  }

  // The last pass: input not a whole number of blocks is an error of a
  // non-streaming mode.
  bool Streaming() const { return !ctx_ || key_.GetChainingMode() == CRYPT_MODE_CFB || key_.GetChainingMode() == CRYPT_MODE_OFB; }

 private:
  const TdxCryptoKey& key_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  dxRC4State rc4_{};
};

void RunCipher(const TdxCryptoKey& key, TStream& source, TStream& target, bool isFinalBlock, bool encrypt) {
  CipherRun run(key, encrypt);
  // RC4 reports a block size of 0; 1 keeps the divisions below valid.
  const size_t block = key.GetBlockSize() ? static_cast<size_t>(key.GetBlockSize()) : 1;
  const size_t chunk = 65536;  // a whole number of blocks
  std::vector<uint8_t> in(chunk);
  TBytes out;
  TBytes pending;  // the bytes after the last whole block
  // The amount is fixed up front. A position at or past the end gives 0, and final encryption of a
  // block mode then still writes one block of padding.
  int64_t left = std::max<int64_t>(0, source.Size() - source.Position());
  while (left > 0) {
    int64_t want = std::min<int64_t>(left, static_cast<int64_t>(chunk));
    source.ReadBuffer(in.data(), want);
    left -= want;
    pending.insert(pending.end(), in.begin(), in.begin() + want);
    // Streaming modes take every byte at once. Block modes round down: 20 pending bytes give 16
    // now and leave 4.
    size_t whole = run.Streaming() ? pending.size() : pending.size() / block * block;
    // Keep the last block back when decrypting with padding to remove.
    if (!encrypt && isFinalBlock && left == 0 && !run.Streaming() && whole == pending.size() && whole >= block)
      whole -= block;
    out.clear();
    run.Process(pending.data(), whole, out);
    target.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
  }
  out.clear();
  if (encrypt) {
    if (isFinalBlock && !run.Streaming()) {
      // The pad is 1 to 16 bytes, each holding the pad length: 4 leftover bytes get twelve bytes
      // of 12, and an exact multiple gets a whole block of 16s, so the decrypting side can find
      // where the data ends.
      uint8_t pad = static_cast<uint8_t>(block - pending.size() % block);
      pending.insert(pending.end(), pad, pad);
    } else if (!pending.empty() && !run.Streaming()) {
      // Without a final pass there is no padding to fill the block. The whole blocks before it are
      // already in the target by then.
      throw ECryptoError("Bad Length.");
    }
    run.Process(pending.data(), pending.size(), out);
  } else if (!pending.empty()) {
    if (pending.size() % block) {
      // A partial block on the last pass is an error that the final pass
      // ignores; it is dropped.
      if (!isFinalBlock) throw ECryptoError("Bad Data.");
      pending.resize(pending.size() / block * block);
    }
    run.Process(pending.data(), pending.size(), out);
    if (isFinalBlock && !out.empty()) {
      uint8_t pad = out.back();
      // The range test must come first: it keeps out.end() - pad inside the buffer.
      bool valid = pad >= 1 && pad <= block && pad <= out.size() &&
                   std::all_of(out.end() - pad, out.end(), [pad](uint8_t b) { return b == pad; });
      if (valid) out.resize(out.size() - pad);
    }
  }
  target.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

TBytes RunCipher(const TdxCryptoKey& key, const TBytes& source, bool isFinalBlock, bool encrypt) {
  TMemoryStream in(source);
  TMemoryStream out;
  RunCipher(key, in, out, isFinalBlock, encrypt);
  return std::move(out.Bytes());
}

}  // namespace

TdxCryptoKey::TdxCryptoKey(std::shared_ptr<IdxCryptoProvider> provider, uint32_t algorithm, const TBytes& key)
    : provider_(std::move(provider)), algorithm_(algorithm), key_(key) {
  Check();
}

TdxCryptoKey::TdxCryptoKey(std::shared_ptr<IdxCryptoProvider> provider, uint32_t algorithm,
                           TdxHashAlgorithm& passwordHash)
    : provider_(std::move(provider)), algorithm_(algorithm) {
  // Reading the digest finishes the hash object that the caller passed in.
  TBytes h = passwordHash.GetHash();
  if (algorithm == CALG_RC4) {
    // A 20-byte SHA-1 digest gives a 16-byte key; a shorter digest is used whole.
    key_.assign(h.begin(), h.begin() + std::min<size_t>(h.size(), 16));
  } else {
    size_t length = dxAesKeyLength(algorithm);
    if (!length) throw ECryptoError("Invalid algorithm specified.");
    // XORs the digest into a 64-byte block of the fill value and hashes that with a fresh object
    // of the same algorithm, leaving passwordHash as it is.
    auto expand = [&](uint8_t fill) {
      TBytes buffer(64, fill);
      for (size_t i = 0; i < h.size() && i < 64; ++i) buffer[i] ^= h[i];
      auto d = passwordHash.NewSame();
      d->Add(buffer);
      return d->GetHash();
    };
    // The two digests are joined and cut to the key length. SHA-1 gives 20 + 20 = 40 bytes, of
    // which AES-256 takes the first 32.
    TBytes x1 = expand(0x36), x2 = expand(0x5C);
    x1.insert(x1.end(), x2.begin(), x2.end());
    if (x1.size() < length) throw ECryptoError("Invalid algorithm specified.");
    key_.assign(x1.begin(), x1.begin() + length);
  }
  Check();
}

void TdxCryptoKey::Check() const {
  if (algorithm_ == CALG_RC4) {
    if (key_.empty() || key_.size() > 256) throw ECryptoError("Bad Data.");
    return;
  }
  if (!dxAesKeyLength(algorithm_)) throw ECryptoError("Invalid algorithm specified.");
  // The length must match exactly, because OpenSSL takes a bare pointer and reads as many bytes as
  // the cipher needs.
  if (key_.size() != dxAesKeyLength(algorithm_)) throw ECryptoError("Bad Data.");
}

int TdxCryptoKey::GetBlockSize() const { return algorithm_ == CALG_RC4 ? 0 : 16; }

void TdxCryptoKey::SetChainingMode(uint32_t mode) {
  // The range test relies on the four mode constants being consecutive, 1 to 4.
  if (mode < CRYPT_MODE_CBC || mode > CRYPT_MODE_CFB) throw ECryptoError("Invalid parameter.");
  mode_ = mode;
}

void TdxCryptoKey::SetIV(const TBytes& iv) { iv_ = iv; }

TBytes TdxCipher::Encrypt(const TdxCryptoKey& key, const TBytes& source, bool isFinalBlock) {
  return RunCipher(key, source, isFinalBlock, true);
}
TBytes TdxCipher::Decrypt(const TdxCryptoKey& key, const TBytes& source, bool isFinalBlock) {
  return RunCipher(key, source, isFinalBlock, false);
}
void TdxCipher::Encrypt(const TdxCryptoKey& key, TStream& source, TStream& target, bool isFinalBlock) {
  RunCipher(key, source, target, isFinalBlock, true);
}
void TdxCipher::Decrypt(const TdxCryptoKey& key, TStream& source, TStream& target, bool isFinalBlock) {
  RunCipher(key, source, target, isFinalBlock, false);
}

bool TdxCryptoAlgorithms::GetInfo(const std::string& name, int keySize, uint32_t& algorithmId, uint32_t& providerId) {
  struct TMapItem {
    const char* name;
    uint32_t provider;
    uint32_t algorithm;
    int keySize;
  };
  static constexpr TMapItem kTable[] = {
      {"RC4", PROV_RSA_FULL, CALG_RC4, 64},        {"AES", PROV_RSA_AES, CALG_AES_128, 128},
      {"AES", PROV_RSA_AES, CALG_AES_192, 192},    {"AES", PROV_RSA_AES, CALG_AES_256, 256},
      {"SHA1", PROV_RSA_AES, CALG_SHA1, 160},      {"SHA256", PROV_RSA_AES, CALG_SHA_256, 256},
      {"SHA384", PROV_RSA_AES, CALG_SHA_384, 384}, {"SHA512", PROV_RSA_AES, CALG_SHA_512, 512},
  };
  for (const auto& row : kTable) {
    // Name and size must both match, since "AES" has three rows; for the hash rows the size is the
    // digest's bit length. Without a match the output arguments keep their values.
    if (name == row.name && keySize == row.keySize) {
      algorithmId = row.algorithm;
      providerId = row.provider;
      return true;
    }
  }
  return false;
}

void dxCryptoRandomBytes(int count, TBytes& bytes) {
  // A negative count gives an empty array.
  bytes.assign(static_cast<size_t>(std::max(count, 0)), 0);
  size_t filled = 0;
  uint8_t pool[64];
  while (filled < bytes.size()) {
    if (RAND_bytes(pool, sizeof pool) != 1) throw ECryptoError("The random number generator failed.");
    // Zero bytes are skipped, so one pool of 64 may yield fewer than 64 bytes and the outer loop
    // draws again until the array is full.
    for (uint8_t b : pool)
      if (b != 0 && filled < bytes.size()) bytes[filled++] = b;
  }
}

void dxRC4Initialize(dxRC4State& state, const TBytes& key) {
  for (int k = 0; k < 256; ++k) state.S[k] = static_cast<uint8_t>(k);
  state.i = state.j = 0;
  // An empty key leaves the identity permutation and avoids a division by zero in the key index
  // below.
  if (key.empty()) return;
  uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    // The cast wraps j modulo 256, and a key shorter than 256 bytes is repeated.
    j = static_cast<uint8_t>(j + state.S[k] + key[k % key.size()]);
    std::swap(state.S[k], state.S[j]);
  }
}

void dxRC4Process(dxRC4State& state, const uint8_t* source, uint8_t* target, size_t count) {
  // The indices are loaded from the state and stored back after the loop, so a message may be
  // processed in several calls. The same function encrypts and decrypts, as it XORs with the key
  // stream.
  uint8_t i = state.i, j = state.j;
  for (size_t n = 0; n < count; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + state.S[i]);
    std::swap(state.S[i], state.S[j]);
    target[n] = source[n] ^ state.S[static_cast<uint8_t>(state.S[i] + state.S[j])];
  }
  state.i = i;
  state.j = j;
}
