/*
 * Checks workbook passwords and applies an RC4 key stream addressed by stream offset. The base
 * class owns the stream position and the block switching, while the derived classes supply the
 * password hash, the block key and the verifier comparison. For reading, CreateEncryptor picks the
 * class, Load fills the salt and verifier, and CheckPassword must run before Decrypt because it
 * stores the password hash that block keys come from. For writing, InitializeKey takes the place
 * of Load and CheckPassword, and Save then emits what it produced.
 */
#include "formats/spreadsheet/xls/XLSEncryption.h"

#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "formats/spreadsheet/xlsx/PackedWriter.h"

#include <algorithm>

namespace {

constexpr int64_t kBlockSize = 1024;
constexpr uint32_t kCalgMD5 = 0x8003, kCalgSHA1 = 0x8004;

// Gives the UTF-16 code units low byte first, without a terminator, cut at 255 units: "A" becomes
// 41 00.
TBytes PasswordBytes(const std::u16string& password) {
  TBytes bytes;
  const size_t length = std::min<size_t>(password.size(), 255);
  for (size_t i = 0; i < length; ++i) {
    bytes.push_back(uint8_t(password[i]));
    bytes.push_back(uint8_t(password[i] >> 8));
  }
  return bytes;
}

TBytes Md5(const TBytes& data) { return TdxHashAlgorithm::Calculate([] { return std::unique_ptr<TdxHashAlgorithm>(new TdxMD5HashAlgorithm()); }, data); }
TBytes Sha1(const TBytes& data) { return TdxHashAlgorithm::Calculate([] { return std::unique_ptr<TdxHashAlgorithm>(new TdxSHA1HashAlgorithm()); }, data); }

void Append(TBytes& target, const TBytes& source, size_t count) {
  target.insert(target.end(), source.begin(), source.begin() + ptrdiff_t(std::min(count, source.size())));
}

// Low byte first, so block 258 is appended as 02 01 00 00.
void AppendBlock(TBytes& target, uint32_t block) {
  for (int i = 0; i < 4; ++i) target.push_back(uint8_t(block >> (8 * i)));
}

[[noreturn]] void InternalError(const char* className) {
  throw EdxSpreadSheetReaderError(std::string("Internal error: \"") + className + "\"");
}

}  // namespace

// --- the shared key stream -----------------------------------------------------------------

bool TdxXLSCustomEncryptor::CheckPassword(const std::u16string& password) {
  // The hash is kept even when the check fails, so a later Decrypt uses the password tried last.
  passwordHash_ = DerivePasswordHash(password);
  TBytes key = BlockKey(passwordHash_, 0);
  dxRC4State state{};
  dxRC4Initialize(state, key);
  TBytes verifier(verifier_.size()), hash(verifierHash_.size());
  // Both calls share one RC4 state: the hash was encrypted with the key stream bytes that follow
  // the verifier's, so swapping or restarting them would break the comparison.
  dxRC4Process(state, verifier_.data(), verifier.data(), verifier.size());
  dxRC4Process(state, verifierHash_.data(), hash.data(), hash.size());
  // No real block is -1, so the next Decrypt has to build its key afresh.
  block_ = -1;
  return VerifierMatches(verifier, hash);
}

void TdxXLSCustomEncryptor::ReKey(int64_t block) {
  block_ = block;
  dxRC4Initialize(state_, BlockKey(passwordHash_, uint32_t(block)));
  position_ = block * kBlockSize;
}

// RC4 cannot seek, so key stream bytes are used up on a scratch buffer whose contents are
// discarded. The caller updates position_.
void TdxXLSCustomEncryptor::Advance(size_t count) {
  uint8_t scratch[256];
  while (count > 0) {
    const size_t n = std::min(count, sizeof scratch);
    dxRC4Process(state_, scratch, scratch, n);
    count -= n;
  }
}

void TdxXLSCustomEncryptor::Decrypt(uint8_t* data, int64_t position, size_t count) {
  // Position the key stream: a new block (or a step back) starts its key again.
  const int64_t block = position / kBlockSize;
  // The key stream runs forward only, so going back within a block means restarting that block's
  // key. Moving forward in the same block just skips the gap.
  if (block != block_ || position < position_) ReKey(block);
  Advance(size_t(position - position_));
  position_ = position;
  while (count > 0) {
    // Stops at the block end. For position 1000 and count 100, 24 bytes use block 0, then the key
    // changes and 76 bytes use block 1, leaving position_ at 1100.
    const size_t n = std::min<size_t>(count, size_t((block_ + 1) * kBlockSize - position_));
    dxRC4Process(state_, data, data, n);
    data += n;
    count -= n;
    position_ += int64_t(n);
    if (position_ == (block_ + 1) * kBlockSize) ReKey(block_ + 1);
  }
}

void TdxXLSCustomEncryptor::InitializeKey(const std::u16string& password) {
  const TdxSpreadSheetWriterEnvironment& environment = SpreadSheetWriterEnvironment();
  environment.RandomBytes(16, salt_);
  TBytes verifier;
  environment.RandomBytes(16, verifier);
  // The salt has to be in place before DerivePasswordHash below, which mixes it into the hash.
  if (salt_.size() != 16 || verifier.size() != 16) InternalError("TdxXLSStandardEncryptor");
  verifierHash_ = VerifierHash(verifier);
  passwordHash_ = DerivePasswordHash(password);
  // The verifier and then its hash with one key stream.
  dxRC4State state{};
  dxRC4Initialize(state, BlockKey(passwordHash_, 0));
  verifier_.resize(verifier.size());
  dxRC4Process(state, verifier.data(), verifier_.data(), verifier.size());
  // The hash was taken from the plain verifier and is now encrypted in place, continuing the state
  // left by the verifier as CheckPassword expects.
  dxRC4Process(state, verifierHash_.data(), verifierHash_.data(), verifierHash_.size());
  block_ = -1;
}

TBytes TdxXLSCustomEncryptor::VerifierHash(const TBytes&) { InternalError("TdxXLSStrongEncryptor"); }

void TdxXLSCustomEncryptor::Save(ByteWriter&) const { InternalError("TdxXLSStrongEncryptor"); }

// --- RC4 -----------------------------------------------------------------------------------

void TdxXLSStandardEncryptor::Load(ByteReader& reader) {
  salt_ = reader.Bytes(16);
  verifier_ = reader.Bytes(16);
  verifierHash_ = reader.Bytes(16);
}

TBytes TdxXLSStandardEncryptor::DerivePasswordHash(const std::u16string& password) {
  if (salt_.size() != 16) InternalError("TdxXLSStandardEncryptor");
  const TBytes h0 = Md5(PasswordBytes(password));
  TBytes buffer;
  // Sixteen rounds of 5 hash bytes and 16 salt bytes give MD5 an input of 336 bytes.
  for (int i = 0; i < 16; ++i) {
    Append(buffer, h0, 5);
    Append(buffer, salt_, 16);
  }
  return Md5(buffer);
}

TBytes TdxXLSStandardEncryptor::BlockKey(const TBytes& passwordHash, uint32_t block) {
  TBytes buffer;
  // Five bytes of the password hash and four of the block number are hashed, yet the RC4 key is
  // the full 16-byte digest.
  Append(buffer, passwordHash, 5);
  AppendBlock(buffer, block);
  return Md5(buffer);
}

bool TdxXLSStandardEncryptor::VerifierMatches(const TBytes& verifier, const TBytes& hash) { return Md5(verifier) == hash; }

TBytes TdxXLSStandardEncryptor::VerifierHash(const TBytes& verifier) { return Md5(verifier); }

void TdxXLSStandardEncryptor::Save(ByteWriter& writer) const {
  // Load starts after this field, so Save writes two bytes more than Load reads.
  writer.U16LE(1);  // vMinor
  writer.Append(salt_);
  writer.Append(verifier_);
  writer.Append(verifierHash_);
}

// --- CryptoAPI RC4 -------------------------------------------------------------------------

void TdxXLSStrongEncryptor::Load(ByteReader& reader) {
  reader.U32LE();  // flags
  const uint32_t headerSize = reader.U32LE();
  // A reader of its own keeps the header fields within headerSize; whatever follows the key size
  // in the header is passed over.
  ByteReader header(reader.View(headerSize));
  header.U32LE();  // flags
  header.U32LE();  // size extra
  const uint32_t cipher = header.U32LE();
  hashAlgorithm_ = header.U32LE();
  keySize_ = header.U32LE();
  // Zero stands for 40 bits and must be replaced before the range check, which would reject it.
  if (keySize_ == 0) keySize_ = 40;
  if ((cipher != CALG_RC4 && cipher != 0) || (hashAlgorithm_ != kCalgSHA1 && hashAlgorithm_ != kCalgMD5 && hashAlgorithm_ != 0) ||
      keySize_ < 40 || keySize_ > 128 || keySize_ % 8 != 0)
    throw EdxSpreadSheetReaderError("Unsupported Encryption Algorithm");
  // From here on Hash sees one of two identifiers, MD5 or SHA-1.
  if (hashAlgorithm_ == 0) hashAlgorithm_ = kCalgSHA1;
  const uint32_t saltSize = reader.U32LE();
  if (saltSize != 16) InternalError("TdxXLSStrongEncryptor");
  salt_ = reader.Bytes(saltSize);
  verifier_ = reader.Bytes(16);
  const uint32_t hashSize = reader.U32LE();
  if (hashSize == 0 || hashSize > 64) InternalError("TdxXLSStrongEncryptor");
  verifierHash_ = reader.Bytes(hashSize);
}

TBytes TdxXLSStrongEncryptor::Hash(const TBytes& data) const { return hashAlgorithm_ == kCalgMD5 ? Md5(data) : Sha1(data); }

TBytes TdxXLSStrongEncryptor::DerivePasswordHash(const std::u16string& password) {
  TBytes buffer = salt_;
  const TBytes bytes = PasswordBytes(password);
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  return Hash(buffer);
}

TBytes TdxXLSStrongEncryptor::BlockKey(const TBytes& passwordHash, uint32_t block) {
  TBytes buffer = passwordHash;
  AppendBlock(buffer, block);
  TBytes key = Hash(buffer);
  // A 40-bit key is padded with zeros to 128 bits, as binary documents do.
  if (keySize_ == 40) {
    // The first resize drops the digest bytes after the fifth, and the second appends 11 zeros.
    // Resizing straight to 16 would keep digest bytes instead.
    key.resize(5);
    key.resize(16, 0);
  } else {
    // A 128-bit key keeps 16 of the 20 SHA-1 bytes; a 56-bit key keeps 7 and is not padded.
    key.resize(keySize_ / 8, 0);
  }
  return key;
}

bool TdxXLSStrongEncryptor::VerifierMatches(const TBytes& verifier, const TBytes& hash) {
  TBytes computed = Hash(verifier);
  // The stored hash may be longer than the digest, for example 32 bytes against 20 for SHA-1, and
  // the surplus is ignored. A shorter one fails.
  return computed.size() <= hash.size() && std::equal(computed.begin(), computed.end(), hash.begin());
}

std::unique_ptr<TdxXLSCustomEncryptor> TdxXLSEncryptors::CreateEncryptor(uint16_t major) {
  if (major == 1) return std::make_unique<TdxXLSStandardEncryptor>();
  if (major >= 2 && major <= 4) return std::make_unique<TdxXLSStrongEncryptor>();
  return nullptr;
}
