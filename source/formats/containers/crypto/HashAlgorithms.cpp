/*
 * Computes message digests: MD2, MD4, MD5, SHA-1 and the SHA-2 family, behind one interface that
 * takes data in pieces and returns the digest. One family of classes wraps OpenSSL contexts and
 * uses the MD2 and MD4 code here; a separate template implements SHA-2 itself, with x86 SHA
 * instructions for SHA-256 where the CPU has them. Data is added any number of times, then the
 * digest is read, which finishes the object: adding more raises an error until it is started anew.
 * The static helpers run that whole sequence on a new object.
 */
#include "formats/containers/crypto/HashAlgorithms.h"

#include "formats/common/ByteReader.h"
#include "formats/common/Stream.h"
#include "formats/common/Utf8.h"
#include "formats/containers/crypto/Crypto.h"

#include <openssl/evp.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <cstring>

// ---- shared operations ----------------------------------------------------

void TdxHashAlgorithm::Add(const TBytes& a, int index, int length) {
  if (index < 0 || index >= length) throw ERangeError("AIndex");
  if (length < 0 || static_cast<size_t>(index) + static_cast<size_t>(length) > a.size()) throw ERangeError("ALength");
  Add(a.data() + index, static_cast<size_t>(length));
}

void TdxHashAlgorithm::Add(std::u16string_view text) {
  // Text is hashed as its UTF-8 bytes, so a digest of text equals the digest of the same text
  // stored as UTF-8 without a byte-order mark.
  const std::string utf8 = dxUtf16ToUtf8(text);
  Add(utf8.data(), utf8.size());
}

TBytes TdxHashAlgorithm::Calculate(TdxHashAlgorithmClass cls, const void* p, size_t size) {
  // The class argument is a factory: calling it yields a new object, so nothing from an earlier
  // digest carries over.
  auto h = cls();
  h->Add(p, size);
  return h->GetHash();
}

TBytes TdxHashAlgorithm::Calculate(TdxHashAlgorithmClass cls, const TBytes& a, int index, int length) {
  auto h = cls();
  h->Add(a, index, length);
  return h->GetHash();
}

TBytes TdxHashAlgorithm::Calculate(TdxHashAlgorithmClass cls, std::u16string_view text) {
  auto h = cls();
  h->Add(text);
  return h->GetHash();
}

TBytes TdxHashAlgorithm::Calculate(TdxHashAlgorithmClass cls, TStream& stream) {
  auto h = cls();
  int64_t saved = stream.Position();
  // Hashes the stream from its start wherever the caller had it, then puts the caller's position
  // back.
  stream.SetPosition(0);
  std::vector<uint8_t> chunk(65535);
  for (;;) {
    int64_t n = stream.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
    if (n <= 0) break;
    h->Add(chunk.data(), static_cast<size_t>(n));
  }
  stream.SetPosition(saved);
  return h->GetHash();
}

// Both overloads swap unconditionally, so they give big-endian order on a little-endian host.
uint32_t TdxHashAlgorithm::ToBigEndian(uint32_t v) { return __builtin_bswap32(v); }
uint64_t TdxHashAlgorithm::ToBigEndian(uint64_t v) { return __builtin_bswap64(v); }

std::string TdxHashAlgorithm::ToString(const TBytes& hash) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : hash) {
    // High digit first and two digits per byte, so 0x0F gives "0F".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// ---- MD4 / MD5 / MD2 cores --------------------------------------------------

namespace {

// n must be 1 to 31; with 0 the right shift would be by 32, which C++ leaves undefined.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The sixteen words of a 64-byte block.
template <typename Word, Word (ByteReader::*Read)()>
void BlockWords(const uint8_t* block, Word* words) {
  // The member pointer chooses word width and byte order: the MD transforms read little-endian
  // words, the SHA-2 code big-endian ones.
  ByteReader reader(block, 16 * sizeof(Word));
  for (int i = 0; i < 16; ++i) words[i] = (reader.*Read)();
}

// Mixes one 64-byte block into the four state words in 64 steps. The block may lie in the
// context's buffer or directly in the caller's data.
void Md5Transform(uint32_t s[4], const uint8_t block[64]) {
  static constexpr uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static constexpr int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t m[16];
  BlockWords<uint32_t, &ByteReader::U32LE>(block, m);
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Each group of 16 steps has its own mixing function and visits the words in its own order:
    // step 16 reads word (5 * 16 + 1) % 16 = 1, step 17 word 6, step 32 word 5 and step 48 word 0.
    if (i < 16) { f = (b & c) | (~b & d); g = i; }
    else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
    else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
    else { f = c ^ (b | ~d); g = (7 * i) % 16; }
    // The old d is saved first because the shifts overwrite it; it becomes the next step's a. The
    // new b must be computed before a is replaced, as it still uses the old a.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rol(a + f + K[i] + m[g], R[i]);
    a = t;
  }
  // Adding the old state chains the blocks, so the digest depends on their order.
  s[0] += a; s[1] += b; s[2] += c; s[3] += d;
}

// Has the same signature and state layout as the MD5 transform, which lets both share the
// buffering code; it runs 48 steps instead of 64.
void Md4Transform(uint32_t s[4], const uint8_t block[64]) {
  uint32_t x[16];
  BlockWords<uint32_t, &ByteReader::U32LE>(block, x);
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
  auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  static constexpr int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
  // Word orders of the second and third rounds. The second goes down the columns of a 4 by 4 grid:
  // 0, 4, 8, 12, then 1, 5 and so on.
  static constexpr int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  // Each step updates a, d, c, b in turn; the other three rotate along.
  auto step = [&](int round, int i, uint32_t k) {
    uint32_t f, m;
    if (round == 0) { f = F(b, c, d); m = x[i]; }
    else if (round == 1) { f = G(b, c, d); m = x[o2[i]]; }
    else { f = H(b, c, d); m = x[o3[i]]; }
    int r = round == 0 ? r1[i % 4] : round == 1 ? r2[i % 4] : r3[i % 4];
    uint32_t t = Rol(a + f + m + k, r);
    a = d; d = c; c = b; b = t;
  };
  // The first round adds no constant; the other two each add one fixed constant in all their
  // steps.
  for (int i = 0; i < 16; ++i) step(0, i, 0);
  for (int i = 0; i < 16; ++i) step(1, i, 0x5A827999u);
  for (int i = 0; i < 16; ++i) step(2, i, 0x6ED9EBA1u);
  s[0] += a; s[1] += b; s[2] += c; s[3] += d;
}

}  // namespace

void dxMD5Init(TdxMD5Context& c) {
  c.state[0] = 0x67452301; c.state[1] = 0xEFCDAB89; c.state[2] = 0x98BADCFE; c.state[3] = 0x10325476;
  c.bitCount = 0;
  // The context carries its own transform, so update and final work for MD4 and MD5 without
  // knowing which one runs.
  c.transform = Md5Transform;
}

void dxMD4Init(TdxMD5Context& c) {
  // MD4 and MD5 start from the same four state words, so just the transform is changed afterwards.
  dxMD5Init(c);
  c.transform = Md4Transform;
}

void dxMD5Update(TdxMD5Context& c, const void* buffer, size_t length) {
  auto p = static_cast<const uint8_t*>(buffer);
  // The bit count doubles as the buffer position: its byte value modulo 64 is the number of bytes
  // waiting. It must be read before the count grows.
  size_t fill = (c.bitCount >> 3) & 63;
  c.bitCount += uint64_t(length) << 3;
  if (fill) {
    // Tops up the waiting block first. With 60 bytes waiting and 10 arriving, 4 complete the block
    // and the other 6 end up at the start of the buffer.
    size_t take = std::min(length, 64 - fill);
    std::memcpy(c.buffer + fill, p, take);
    p += take;
    length -= take;
    // The block is still not full, so the bytes stay in the buffer and there is nothing to
    // transform.
    if (fill + take < 64) return;
    c.transform(c.state, c.buffer);
  }
  while (length >= 64) {
    // Full blocks are transformed straight from the caller's memory, without a copy into the
    // buffer.
    c.transform(c.state, p);
    p += 64;
    length -= 64;
  }
  if (length) std::memcpy(c.buffer, p, length);
}

TdxMD4Byte16 dxMD5Final(TdxMD5Context& c) {
  // Saved before padding, because the updates below also raise the count, and the length field
  // must hold the message's length alone.
  uint64_t bits = c.bitCount;
  uint8_t pad[72] = {0x80};
  size_t fill = (bits >> 3) & 63;
  // Padding runs to 56 modulo 64, leaving 8 bytes for the length. With 3 bytes waiting it is 53;
  // with 60 it is 60, which spills into a second block. It is at least 1, so the 0x80 marker is
  // always written, and at most 64, which fits the array.
  size_t padLen = fill < 56 ? 56 - fill : 120 - fill;
  dxMD5Update(c, pad, padLen);
  uint8_t len[8];
  // The length is stored low byte first, as are the state words below, whatever the host's byte
  // order.
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (8 * i));
  dxMD5Update(c, len, 8);
  TdxMD4Byte16 out;
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(c.state[i / 4] >> (8 * (i % 4)));
  // Wipes the context, its transform pointer included, so it must be initialized again before it
  // can take more data.
  std::memset(&c, 0, sizeof(c));
  return out;
}

TdxMD4Byte16 dxMD4Digest(const void* buffer, size_t length) {
  TdxMD5Context c;
  dxMD4Init(c);
  dxMD5Update(c, buffer, length);
  return dxMD5Final(c);
}

TdxMD4Byte16 dxMD5Digest(const void* buffer, size_t length) {
  TdxMD5Context c;
  dxMD5Init(c);
  dxMD5Update(c, buffer, length);
  return dxMD5Final(c);
}

TdxMD4Byte16 dxMD5DigestString(std::string_view bytes) { return dxMD5Digest(bytes.data(), bytes.size()); }

std::string dxMD5HexOfText(std::u16string_view text) {
  // Windows-1252 for 0x80..0x9F; Latin-1 elsewhere below 0x100.
  static constexpr char16_t k1252[32] = {
      0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
      0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
  std::string bytes;
  for (char16_t c : text) {
    // Stands for characters without a Windows-1252 byte. A surrogate pair gives two of these,
    // since each unit is looked at alone.
    char out = '?';
    // These ranges have the same value in Windows-1252 and Unicode. U+0080 to U+009F are left to
    // the table, which does not hold them, so they become "?".
    if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
      out = static_cast<char>(c);
    } else {
      // The position in the table gives the byte: U+20AC is entry 0 and becomes 0x80, U+2122 is
      // entry 25 and becomes 0x99. The zero entries mark unassigned bytes and cannot match, as
      // U+0000 was taken by the branch above.
      for (int i = 0; i < 32; ++i)
        if (k1252[i] == c) out = static_cast<char>(0x80 + i);
    }
    bytes += out;
  }
  auto d = dxMD5DigestString(bytes);
  return TdxHashAlgorithm::ToString(TBytes(d.begin(), d.end()));
}

TdxMD4Byte16 dxMD2Digest(const void* buffer, size_t length) {
  static constexpr uint8_t S[256] = {
      41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
      115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
      138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
      121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
      53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
      170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
      100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
      97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
      44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
      171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
      59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
      80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};
  auto p = static_cast<const uint8_t*>(buffer);
  // The pad is 1 to 16 bytes, each holding the pad length; a length that is already a multiple of
  // 16 gets 16 more.
  size_t padLen = 16 - length % 16;
  std::vector<uint8_t> msg(p, p + length);
  msg.insert(msg.end(), padLen, static_cast<uint8_t>(padLen));
  uint8_t checksum[16] = {};
  // L runs on from one block to the next, so each checksum byte depends on the data before it.
  uint8_t L = 0;
  for (size_t i = 0; i < msg.size(); i += 16)
    for (int j = 0; j < 16; ++j) L = checksum[j] ^= S[msg[i + j] ^ L];
  // The checksum goes through the main loop as one more block, so it has to be complete before
  // that loop starts.
  msg.insert(msg.end(), checksum, checksum + 16);
  // Three parts of 16 bytes: the running digest, the current block and the XOR of both. The first
  // part carries over between blocks.
  uint8_t X[48] = {};
  for (size_t i = 0; i < msg.size(); i += 16) {
    for (int j = 0; j < 16; ++j) {
      X[16 + j] = msg[i + j];
      X[32 + j] = X[16 + j] ^ X[j];
    }
    // t restarts at 0 for each block but runs through all 18 passes within it, each byte being
    // changed by the table entry of the one before.
    uint8_t t = 0;
    for (int j = 0; j < 18; ++j) {
      for (int k = 0; k < 48; ++k) t = X[k] ^= S[t];
      t = static_cast<uint8_t>(t + j);
    }
  }
  TdxMD4Byte16 out;
  std::memcpy(out.data(), X, 16);
  return out;
}

// ---- CryptoAPI family -------------------------------------------------------

struct TdxCustomCryptoHashAlgorithm::Engine {
  // Stays null for MD2 and MD4, which do not go through OpenSSL; Reset uses that to tell the two
  // kinds apart.
  EVP_MD_CTX* evp = nullptr;
  const EVP_MD* md = nullptr;
  TdxMD5Context md4{};
  std::vector<uint8_t> md2;  // MD2 is fed whole at the end
  bool finished = false;
  // The digest kept from the first GetHash, returned again by later calls.
  TBytes value;
  ~Engine() {
    if (evp) EVP_MD_CTX_free(evp);
  }
};

TdxCustomCryptoHashAlgorithm::TdxCustomCryptoHashAlgorithm() = default;
// Defined here because destroying the engine needs the complete Engine type, which this file alone
// defines.
TdxCustomCryptoHashAlgorithm::~TdxCustomCryptoHashAlgorithm() = default;

void TdxCustomCryptoHashAlgorithm::InitializeHash(uint32_t algorithm, std::shared_ptr<IdxCryptoProvider> provider) {
  algorithm_ = algorithm;
  // Without a provider a default one is opened, so that the object has one to hand on to the
  // copies NewSame makes.
  provider_ = provider ? std::move(provider) : TdxCryptoProvider::Open(u"", PROV_RSA_FULL);
  // Replaces an earlier engine, freeing its OpenSSL context and dropping any data added so far.
  engine_ = std::make_unique<Engine>();
  switch (algorithm) {
    // MD2 needs no setup, as its input is just collected. MD4 has its own context, so both return
    // before the OpenSSL part.
    case CALG_MD2: return;
    case CALG_MD4: dxMD4Init(engine_->md4); return;
    case CALG_MD5: engine_->md = EVP_md5(); break;
    case CALG_SHA1: engine_->md = EVP_sha1(); break;
    case CALG_SHA_256: engine_->md = EVP_sha256(); break;
    case CALG_SHA_384: engine_->md = EVP_sha384(); break;
    case CALG_SHA_512: engine_->md = EVP_sha512(); break;
    default: throw ECryptoError("Invalid algorithm specified.");
  }
  engine_->evp = EVP_MD_CTX_new();
  if (!engine_->evp || EVP_DigestInit_ex(engine_->evp, engine_->md, nullptr) != 1)
    throw ECryptoError("Invalid algorithm specified.");
}

int TdxCustomCryptoHashAlgorithm::HashSize() const {
  // These two have no OpenSSL digest to ask, since md is null for them.
  if (algorithm_ == CALG_MD2 || algorithm_ == CALG_MD4) return 16;
  return EVP_MD_get_size(engine_->md);
}

void TdxCustomCryptoHashAlgorithm::Add(const void* p, size_t size) {
  // Finishing consumes the running state, so data added afterwards could not be part of the
  // digest.
  if (engine_->finished) throw ECryptoError("Hash not valid for use in specified state.");
  auto bytes = static_cast<const uint8_t*>(p);
  if (algorithm_ == CALG_MD2) {
    engine_->md2.insert(engine_->md2.end(), bytes, bytes + size);
  } else if (algorithm_ == CALG_MD4) {
    dxMD5Update(engine_->md4, p, size);
  } else if (EVP_DigestUpdate(engine_->evp, p, size) != 1) {
    throw ECryptoError("Hash not valid for use in specified state.");
  }
}

TBytes TdxCustomCryptoHashAlgorithm::GetHash() {
  Engine& e = *engine_;
  // The digest is computed once and kept. A second final step would fail or give another value:
  // the MD4 context, for one, is wiped by its final call.
  if (!e.finished) {
    if (algorithm_ == CALG_MD2) {
      auto d = dxMD2Digest(e.md2.data(), e.md2.size());
      e.value.assign(d.begin(), d.end());
    } else if (algorithm_ == CALG_MD4) {
      auto d = dxMD5Final(e.md4);
      e.value.assign(d.begin(), d.end());
    } else {
      // Room for the largest digest, cut afterwards to the length OpenSSL reports, such as 20
      // bytes for SHA-1.
      e.value.resize(EVP_MAX_MD_SIZE);
      unsigned int n = 0;
      EVP_DigestFinal_ex(e.evp, e.value.data(), &n);
      e.value.resize(n);
    }
    e.finished = true;
  }
  return e.value;
}

void TdxCustomCryptoHashAlgorithm::Reset() {
  Engine& e = *engine_;
  if (e.evp) {
    // The same context restarts; iterated password hashes reset it often.
    e.finished = false;
    if (EVP_DigestInit_ex(e.evp, e.md, nullptr) != 1) throw ECryptoError("Invalid algorithm specified.");
    return;
  }
  // MD2 and MD4 have no OpenSSL context to restart, so their whole engine is rebuilt.
  InitializeHash(algorithm_, provider_);
}

std::unique_ptr<TdxHashAlgorithm> TdxCustomCryptoHashAlgorithm::NewSame() const {
  // The new object shares algorithm and provider but starts empty; data added to this one is not
  // copied. Key derivation relies on that.
  return std::make_unique<TdxCryptoHashAlgorithm>(algorithm_, provider_);
}

// ---- SHA-2 --------------------------------------------------------------------

namespace {

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// Two overloads under one name let the block template below work for both word widths.
inline uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t Ror(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// The rotation amounts of one SHA-2 width: the message schedule's two sums
// (two rotations and a shift each), then the round's sums over e and a.
struct TSha2Rotations {
  int s0[3], s1[3], e[3], a[3];
};

// One block of the SHA-2 compression: 64 rounds of 32-bit words (SHA-256)
// or 80 of 64-bit words (SHA-384 and SHA-512).
template <class Word, int Rounds, auto ReadWord, const Word (&K)[Rounds], const TSha2Rotations& R>
void Sha2Block(Word h[8], const uint8_t* p) {
  // The first 16 words are the block itself. Each later one is built from those 16, 15, 7 and 2
  // places back, so the array must be filled in rising order.
  Word w[Rounds];
  BlockWords<Word, ReadWord>(p, w);
  for (int i = 16; i < Rounds; ++i) {
    Word s0 = Ror(w[i - 15], R.s0[0]) ^ Ror(w[i - 15], R.s0[1]) ^ (w[i - 15] >> R.s0[2]);
    Word s1 = Ror(w[i - 2], R.s1[0]) ^ Ror(w[i - 2], R.s1[1]) ^ (w[i - 2] >> R.s1[2]);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // k is the eighth working variable, usually called h, a name the state array already has here.
  Word a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < Rounds; ++i) {
    Word t1 = k + (Ror(e, R.e[0]) ^ Ror(e, R.e[1]) ^ Ror(e, R.e[2])) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    Word t2 = (Ror(a, R.a[0]) ^ Ror(a, R.a[1]) ^ Ror(a, R.a[2])) + ((a & b) ^ (a & c) ^ (b & c));
    // The shift runs from k down to a, so that each variable is read before it is overwritten; e
    // and a alone receive new values.
    k = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  // The sums wrap at the word size, and the result is the starting state for the next block.
  h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

// In the first two groups the third number is a plain shift, not a rotation: the first schedule
// sum is rotate 7, rotate 18, shift 3.
constexpr TSha2Rotations kSha256Rotations{{7, 18, 3}, {17, 19, 10}, {6, 11, 25}, {2, 13, 22}};
constexpr TSha2Rotations kSha512Rotations{{1, 8, 7}, {19, 61, 6}, {14, 18, 41}, {28, 34, 39}};

void Sha256Block(uint32_t h[8], const uint8_t* p) {
  Sha2Block<uint32_t, 64, &ByteReader::U32BE, kSha256K, kSha256Rotations>(h, p);
}

#if defined(__x86_64__)
// The same compression with the x86 SHA extensions, where the CPU has them.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksNi(uint32_t state[8], const uint8_t* data,
                                                               size_t blocks) {
  // Reverses the bytes inside each 32-bit lane, since the message words are big-endian and x86
  // loads them little-endian.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // The SHA round instruction wants the state as the groups ABEF and CDGH, not as a to d and e to
  // h. These four shuffles regroup it, and the ones after the loop undo that.
  tmp = _mm_shuffle_epi32(tmp, 0xB1);
  state1 = _mm_shuffle_epi32(state1, 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);
  while (blocks--) {
    // Kept to be added back after the 64 rounds, as the portable code adds its working variables
    // to h.
    const __m128i abef = state0, cdgh = state1;
    __m128i w[4];
    // Sixteen turns of four rounds each. w is a ring of the latest 16 message words, four to a
    // register, and is overwritten as new words are made.
    for (int i = 0; i < 16; ++i) {
      if (i < 4) w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), mask);
      __m128i msg = _mm_add_epi32(w[i % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kSha256K[4 * i])));
      // Two rounds, using the low two words of msg. The result is the new ABEF while the old ABEF
      // becomes CDGH, so the two variables swap roles and the second call swaps them back.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      // Finishes the next four message words. At i = 3 this makes words 16 to 19: t holds words 9
      // to 12, the terms seven places back, and the second sum comes from words 14 and 15. It ends
      // at i = 14, which makes the last group, 60 to 63.
      if (i >= 3 && i < 15) {
        __m128i t = _mm_alignr_epi8(w[i % 4], w[(i + 3) % 4], 4);
        w[(i + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(w[(i + 1) % 4], t), w[i % 4]);
      }
      // Moves the upper two words down for the second pair of rounds.
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
      // Starts a later group by adding the first schedule sum. At i = 1 it prepares words 16 to
      // 19, which the step above completes at i = 3; it has to run before that step overwrites the
      // registers it reads.
      if (i >= 1 && i < 13) w[(i + 3) % 4] = _mm_sha256msg1_epu32(w[(i + 3) % 4], w[i % 4]);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
    data += 64;
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

bool HaveShaExtensions() {
  unsigned a, b, c, d;
  // SSE4.1 and SSSE3 are checked as well, because the function is compiled for them and uses their
  // blend and byte shuffles.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  // Bit 29 of EBX in leaf 7 reports the SHA extensions.
  return (b & (1u << 29)) != 0;
}
#endif

void Sha256Blocks(uint32_t h[8], const uint8_t* p, size_t blocks) {
#if defined(__x86_64__)
  // The CPU is asked once, on the first call; the language makes this initialization safe across
  // threads.
  static const bool ni = HaveShaExtensions();
  if (ni) {
    Sha256BlocksNi(h, p, blocks);
    return;
  }
#endif
  for (; blocks; --blocks, p += 64) Sha256Block(h, p);
}

void Sha512Block(uint64_t h[8], const uint8_t* p) {
  Sha2Block<uint64_t, 80, &ByteReader::U64BE, kSha512K, kSha512Rotations>(h, p);
}

}  // namespace

template <class Word, int Size>
void TdxSHA2HashAlgorithmT<Word, Size>::Initialize() {
  // SHA-384 and SHA-512 share word size, rounds and block function; they differ in these starting
  // values and in how much of the result is returned.
  static constexpr uint32_t k256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  static constexpr uint64_t k384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                       0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                       0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  static constexpr uint64_t k512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                       0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                       0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  for (int i = 0; i < 8; ++i) {
    if constexpr (sizeof(Word) == 4) hash_[i] = k256[i];
    else hash_[i] = Size == 48 ? k384[i] : k512[i];
  }
  bufferIndex_ = 0;
  bitLength_ = 0;
  finalized_ = false;
  value_.clear();
}

template <class Word, int Size>
void TdxSHA2HashAlgorithmT<Word, Size>::ProcessBlock(const uint8_t* block) {
  if constexpr (sizeof(Word) == 4) Sha256Blocks(hash_, block, 1);
  else Sha512Block(hash_, block);
}

template <class Word, int Size>
void TdxSHA2HashAlgorithmT<Word, Size>::Add(const void* p, size_t size) {
  // The OpenSSL-based classes raise ECryptoError here, which derives from EFormatError, so a
  // handler for the base type catches both.
  if (finalized_) throw EFormatError("Hash is already finalized");
  auto bytes = static_cast<const uint8_t*>(p);
  // Counts the message bits alone: padding writes to the buffer directly and does not pass through
  // here.
  bitLength_ += uint64_t(size) * 8;
  if (bufferIndex_) {
    // Completes a partly filled buffer first, so that blocks are processed in message order. If
    // the new data does not fill it, there is nothing more to do.
    size_t take = std::min(size, kBlock - bufferIndex_);
    std::memcpy(buffer_ + bufferIndex_, bytes, take);
    bufferIndex_ += take;
    bytes += take;
    size -= take;
    if (bufferIndex_ < kBlock) return;
    ProcessBlock(buffer_);
    bufferIndex_ = 0;
  }
  if constexpr (sizeof(Word) == 4) {
    // Hands all full blocks over in one call, so the SHA instructions load and regroup the state
    // once, not for every block. The loop below then finds less than a block and does work for the
    // 64-bit versions alone.
    size_t blocks = size / kBlock;
    Sha256Blocks(hash_, bytes, blocks);
    bytes += blocks * kBlock;
    size -= blocks * kBlock;
  }
  while (size >= kBlock) {
    ProcessBlock(bytes);
    bytes += kBlock;
    size -= kBlock;
  }
  // What is left is shorter than a block, so bufferIndex_ stays below kBlock between calls. Pad
  // relies on this for its first byte.
  if (size) {
    std::memcpy(buffer_, bytes, size);
    bufferIndex_ = size;
  }
}

template <class Word, int Size>
void TdxSHA2HashAlgorithmT<Word, Size>::Pad() {
  // The length field is 8 bytes for SHA-256 and 16 for the 64-bit versions.
  const size_t lengthBytes = sizeof(Word) * 2;
  buffer_[bufferIndex_++] = 0x80;
  // With 64-byte blocks, 55 waiting bytes plus the marker make 56 and the length still fits; 56
  // bytes make 57, so this block is filled with zeros and the length goes into one more.
  if (bufferIndex_ > kBlock - lengthBytes) {
    std::memset(buffer_ + bufferIndex_, 0, kBlock - bufferIndex_);
    ProcessBlock(buffer_);
    bufferIndex_ = 0;
  }
  std::memset(buffer_ + bufferIndex_, 0, kBlock - bufferIndex_);
  // The bit count is written big-endian into the last 8 bytes. In the 16-byte field of the 64-bit
  // versions the upper half keeps the zeros set just above.
  for (int i = 0; i < 8; ++i) buffer_[kBlock - 1 - i] = static_cast<uint8_t>(bitLength_ >> (8 * i));
  ProcessBlock(buffer_);
  bufferIndex_ = 0;
}

template <class Word, int Size>
TBytes TdxSHA2HashAlgorithmT<Word, Size>::GetHash() {
  if (!finalized_) {
    // Padding changes the hash state, so it must run once; the flag set below makes later calls
    // return the stored value.
    Pad();
    value_.clear();
    for (int i = 0; i < 8; ++i)
      for (int j = sizeof(Word) - 1; j >= 0; --j) value_.push_back(static_cast<uint8_t>(hash_[i] >> (8 * j)));
    // All eight words were written out; SHA-384 keeps the first 48 of its 64 bytes, while the
    // other two sizes are already exact.
    value_.resize(Size);
    finalized_ = true;
  }
  return value_;
}

// The template's bodies are in this file, so other files can link just against the three versions
// instantiated here; another word or digest size needs its own line.
template class TdxSHA2HashAlgorithmT<uint32_t, 32>;
template class TdxSHA2HashAlgorithmT<uint64_t, 48>;
template class TdxSHA2HashAlgorithmT<uint64_t, 64>;
