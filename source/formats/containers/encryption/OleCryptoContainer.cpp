/*
 * Opens and writes password-protected packages stored in a compound file. When reading, the
 * container takes the version code from the information stream, gets a matching encryptor from the
 * registry, lets it load its parameters, tries passwords and then decrypts the package into
 * memory. When writing, the encryptor is prepared with a password first, then its parameters, the
 * encrypted package and a fixed set of descriptive streams are stored and committed. An encryptor
 * carries state between calls: parameters must be loaded or prepared before a key exists, and a
 * key must exist before data is processed.
 */
#include "formats/containers/encryption/OleCryptoContainer.h"

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/common/Limits.h"
#include "formats/common/StreamRoom.h"
#include "formats/containers/crypto/HashAlgorithms.h"
#include "formats/containers/crypto/PasswordHash.h"
#include "formats/containers/ole/OleDocument.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char* const kWrongPassword = "The password you supplied is not correct.";
const char* const kInternalError = "Internal error occurred while processing a password protected document.";
// SaveInfo does not store this count, so reading and writing must both use the same constant;
// changing it would make existing files reject their correct password.
constexpr int kStandardSpinCount = 50000;
const char16_t* const kEncryptionInfo = u"EncryptionInfo";
const char16_t* const kEncryptedPackage = u"EncryptedPackage";

[[noreturn]] void Internal() { throw EdxOLECryptoContainerError(kInternalError); }

struct RegisteredEncryptor {
  uint32_t id;
  TdxOLECryptoContainerEncryptorClass cls;
};

// The list is built on first use, so registering from another file's static initialiser works
// whatever the initialisation order.
std::vector<RegisteredEncryptor>& Encryptors() {
  static std::vector<RegisteredEncryptor> list = [] {
    std::vector<RegisteredEncryptor> l;
    l.push_back({TdxOLECryptoContainerEncryptorAgile::kID,
                 [] { return std::unique_ptr<TdxOLECryptoContainerEncryptor>(new TdxOLECryptoContainerEncryptorAgile); }});
    // Standard encryption is minor version 2 under major 2, 3 or 4 (the
    // EncryptionInfo that follows is the same); 4.2 is what we write.
    auto standard = [] { return std::unique_ptr<TdxOLECryptoContainerEncryptor>(new TdxOLECryptoContainerEncryptorStandard); };
    for (uint32_t id : {TdxOLECryptoContainerEncryptorStandard::kID, TdxOLECryptoContainerEncryptorStandard::kID32,
                        TdxOLECryptoContainerEncryptorStandard::kID22})
      l.push_back({id, standard});
    return l;
  }();
  return list;
}

// Reads from the current position to the end. The size limit is checked before the buffer is
// allocated, and a position past the end gives an empty result.
TBytes RestOf(TStream& stream) {
  int64_t left = std::max<int64_t>(0, stream.Size() - stream.Position());
  if (left > limits::kMaxInMemoryBytes) Internal();
  TBytes bytes(static_cast<size_t>(left));
  stream.ReadBuffer(bytes.data(), left);
  return bytes;
}

// ---- DataSpaces streams ----------------------------------------------------------

void WriteString(ByteWriter& w, std::u16string_view text) {
  w.U32LE(static_cast<uint32_t>(text.size() * 2));
  for (char16_t c : text) w.U16LE(c);
  w.Align(4);
}

void WriteVersions(ByteWriter& w) {
  for (int i = 0; i < 3; ++i) {
    w.U16LE(1);
    w.U16LE(0);
  }
}

// Each part before a slash becomes a storage inside the previous one, and the last part becomes
// the stream. Only the local view is shortened, so the caller's text is unchanged.
TStream& CreatePath(TdxOLEDocument& document, std::u16string_view path) {
  TdxOLEDocumentDirectoryEntry* parent = document.Root();
  for (;;) {
    size_t slash = path.find(u'/');
    if (slash == std::u16string_view::npos) return document.CreateStream(parent, path);
    parent = document.CreateDirEntry(path.substr(0, slash), ET_STORAGE, true, parent);
    path.remove_prefix(slash + 1);
  }
}

void Put(TdxOLEDocument& document, std::u16string_view path, const ByteWriter& w) {
  CreatePath(document, path).WriteBuffer(w.Bytes().data(), static_cast<int64_t>(w.Size()));
}

// The content is fixed and depends on neither password nor cipher. Decrypt does not look at it; it
// describes the encryption to other readers of the format.
void WriteDataSpaces(TdxOLEDocument& document) {
  ByteWriter version;
  WriteString(version, u"Microsoft.Container.DataSpaces");
  WriteVersions(version);
  // The literal is split after the escape because a hex escape takes in every hex digit that
  // follows; joined, the D and a of "DataSpaces" would become part of the character.
  Put(document, u"\x0006" u"DataSpaces/Version", version);

  ByteWriter entry;
  entry.U32LE(0);
  entry.U32LE(1);
  entry.U32LE(0);
  WriteString(entry, u"EncryptedPackage");
  WriteString(entry, u"StrongEncryptionDataSpace");
  // The length includes the field itself and both padded strings, so it is filled in last: 12 + 36
  // + 56 = 104 bytes.
  entry.PatchU32LE(0, static_cast<uint32_t>(entry.Size()));
  ByteWriter map;
  map.U32LE(8);
  map.U32LE(1);
  map.Append(entry.Bytes());
  Put(document, u"\x0006" u"DataSpaces/DataSpaceMap", map);

  ByteWriter definition;
  definition.U32LE(8);
  definition.U32LE(1);
  WriteString(definition, u"StrongEncryptionTransform");
  Put(document, u"\x0006" u"DataSpaces/DataSpaceInfo/StrongEncryptionDataSpace", definition);

  ByteWriter transform;
  transform.U32LE(0);
  transform.U32LE(1);
  WriteString(transform, u"{FF9A3F03-56EF-4613-BDD5-5A41C1D07246}");
  // Must come before the name is appended, because the length covers only the part up to here: 8
  // bytes of fields, a 4-byte prefix and 76 bytes of text make 88.
  transform.PatchU32LE(0, static_cast<uint32_t>(transform.Size()));
  WriteString(transform, u"Microsoft.Container.EncryptionTransform");
  WriteVersions(transform);
  transform.U32LE(0);
  transform.U32LE(0);
  transform.U32LE(0);
  transform.U32LE(4);
  Put(document, u"\x0006" u"DataSpaces/TransformInfo/StrongEncryptionTransform/\x0006" u"Primary", transform);
}

}  // namespace

// ---- registry ------------------------------------------------------------------------

void TdxOLECryptoContainerEncryptors::Register(uint32_t id, TdxOLECryptoContainerEncryptorClass cls) {
  // Duplicates are not replaced. FindByID returns the first match, so a new class for an id
  // already in the list takes effect only after Unregister, which removes every entry with that
  // id.
  Encryptors().push_back({id, cls});
}

void TdxOLECryptoContainerEncryptors::Unregister(uint32_t id) {
  std::erase_if(Encryptors(), [id](const RegisteredEncryptor& e) { return e.id == id; });
}

// Leaves cls unchanged when nothing matches.
bool TdxOLECryptoContainerEncryptors::FindByID(uint32_t id, TdxOLECryptoContainerEncryptorClass& cls) {
  for (const auto& e : Encryptors())
    if (e.id == id) {
      cls = e.cls;
      return true;
    }
  return false;
}

TdxOLECryptoContainerEncryptorClass TdxOLECryptoContainerEncryptors::GetByID(uint32_t id) {
  TdxOLECryptoContainerEncryptorClass cls = nullptr;
  if (!FindByID(id, cls)) {
    char message[64];
    // The code is the raw 32-bit value, not major and minor: version 4.3 is reported as 196612.
    std::snprintf(message, sizeof message, "Unsupported encryptor (Code: %d).", static_cast<int>(id));
    throw EdxOLECryptoContainerError(message);
  }
  return cls;
}

// ---- base encryptor ---------------------------------------------------------------------

void TdxOLECryptoContainerEncryptor::DecryptPackage(TStream& source, TStream& target) {
  uint8_t sizeBytes[8];
  source.ReadBuffer(sizeBytes, 8);
  uint64_t size = ByteReader(sizeBytes, 8).U64LE();
  // The size comes from the file: the encrypted data must hold that much.
  uint64_t available = static_cast<uint64_t>(std::max<int64_t>(0, source.Size() - source.Position()));
  // The second limit also keeps the later cast to a signed size in range.
  if (size > available || size > uint64_t(limits::kMaxInMemoryBytes)) Internal();
  // Remembered so that data already in the target before this point survives the final cut.
  const int64_t start = target.Position();
  // Room is reserved for the encrypted length, not the true size, because DecryptData writes the
  // padding too. For a 100-byte package stored as 112 bytes, up to 112 are written and then cut
  // back to 100.
  ReserveWriteRoom(target, int64_t(available));
  DecryptData(source, target);
  target.SetSize(start + static_cast<int64_t>(size));
}

void TdxOLECryptoContainerEncryptor::EncryptPackage(TStream& source, TStream& target) {
  uint64_t size = static_cast<uint64_t>(std::max<int64_t>(0, source.Size() - source.Position()));
  ByteWriter w;
  w.U64LE(size);
  // The size stays unencrypted, as a reader needs it to tell data from padding.
  target.WriteBuffer(w.Bytes().data(), 8);
  EncryptData(source, target);
}

// ---- standard encryption ---------------------------------------------------------------

void TdxOLECryptoContainerEncryptorStandard::CreateKey(const std::u16string& password) {
  auto provider = TdxCryptoProvider::Open(FCSPName, FCipherProvider);
  TdxCryptoHashAlgorithm hash(FHashAlgorithm, provider);
  TdxPasswordHashCodeCalculator::CalculatePasswordHash(password, FSalt, kStandardSpinCount, hash, true);
  TBytes h = hash.GetHash();
  // Restarted so that the last hash covers only the spun result and the block, 24 bytes in all
  // with SHA-1.
  hash.Reset();
  hash.Add(h);
  const uint8_t block[4] = {0, 0, 0, 0};
  hash.Add(block, 4);
  FCipherKey = std::make_shared<TdxCryptoKey>(provider, FCipherAlgorithm, hash);
  FCipherKey->SetChainingMode(CRYPT_MODE_ECB);
}

bool TdxOLECryptoContainerEncryptorStandard::CheckPassword(const std::u16string& password) {
  // Replaces FCipherKey even when the password turns out wrong, so data may be decrypted only
  // after this method has returned true.
  CreateKey(password);
  TBytes verifier = TdxCipher::Decrypt(*FCipherKey, FEncryptedVerifier, false);
  verifier.resize(std::min<size_t>(verifier.size(), 16));
  TdxCryptoHashAlgorithm hash(FHashAlgorithm, FCipherKey->GetProvider());
  hash.Add(verifier);
  TBytes expected = hash.GetHash();
  TBytes stored = TdxCipher::Decrypt(*FCipherKey, FEncryptedVerifierHash, false);
  // Only the digest's own length is compared: SHA-1 gives 20 bytes while the stored field decrypts
  // to whole blocks, and the rest is padding.
  return stored.size() >= expected.size() && std::equal(expected.begin(), expected.end(), stored.begin());
}

void TdxOLECryptoContainerEncryptorStandard::DecryptData(TStream& source, TStream& target) {
  // The key comes from CheckPassword when reading and from PrepareEncryption when writing; without
  // one of them the pointer is null.
  TdxCipher::Decrypt(*FCipherKey, source, target, true);
}

void TdxOLECryptoContainerEncryptorStandard::EncryptData(TStream& source, TStream& target) {
  TdxCipher::Encrypt(*FCipherKey, source, target, true);
}

void TdxOLECryptoContainerEncryptorStandard::PrepareEncryption(const std::u16string& password) {
  // The salt has to come first because CreateKey hashes it, and the key must exist before the
  // verifier can be encrypted.
  RandomBytes(16, FSalt);
  CreateKey(password);
  TBytes verifier;
  RandomBytes(16, verifier);
  FEncryptedVerifier = TdxCipher::Encrypt(*FCipherKey, verifier, true);
  FEncryptedVerifier.resize(16);
  TBytes verifierHash = TdxHashAlgorithm::Calculate(dxHashClass<TdxSHA1HashAlgorithm>, verifier);
  // Taken before the zero fill, so the stored size is the true 20 bytes and not the 32 that are
  // encrypted.
  FVerifierHashSize = static_cast<uint32_t>(verifierHash.size());
  verifierHash.resize(32, 0);
  FEncryptedVerifierHash = TdxCipher::Encrypt(*FCipherKey, verifierHash, true);
  // LoadInfo chooses between 20 and 32 by the same provider test; the two must stay in step or the
  // field would be read at the wrong length.
  FEncryptedVerifierHash.resize(FCipherProvider == PROV_RSA_FULL ? 20 : 32);
}

void TdxOLECryptoContainerEncryptorStandard::LoadInfo(TStream& stream) {
  TBytes bytes = RestOf(stream);
  try {
    ByteReader r(bytes);
    r.Skip(4);  // flags, repeated in the header
    uint32_t headerSize = r.U32LE();
    // The fixed fields below take exactly 32 bytes, the two skips included, so they cannot run
    // past a header that passes this test.
    if (headerSize < 32 || headerSize > r.Remaining()) Internal();
    // A separate reader confines the name loop to the header, while r carries on with the salt
    // behind it.
    ByteReader header(r.View(headerSize));
    FFlags = header.U32LE();
    header.Skip(4);
    FCipherAlgorithm = header.U32LE();
    FHashAlgorithm = header.U32LE();
    FKeySize = header.U32LE();
    if (FKeySize == 0) FKeySize = 40;
    FCipherProvider = header.U32LE();
    header.Skip(8);
    // Clears the default name first, since characters are appended. The name fills the rest of the
    // header, and its terminating zero is removed by the trimming because it compares below a
    // space.
    FCSPName.clear();
    while (header.Remaining() >= 2) FCSPName += static_cast<char16_t>(header.U16LE());
    auto blank = [](char16_t c) { return c <= u' '; };
    while (!FCSPName.empty() && blank(FCSPName.back())) FCSPName.pop_back();
    while (!FCSPName.empty() && blank(FCSPName.front())) FCSPName.erase(0, 1);
    uint32_t saltSize = r.U32LE();
    FSalt = r.Bytes(saltSize);
    FEncryptedVerifier = r.Bytes(16);
    FVerifierHashSize = r.U32LE();
    FEncryptedVerifierHash = r.Bytes(FCipherProvider == PROV_RSA_FULL ? 20 : 32);
  } catch (const EEndOfData&) {
    // Truncated data ends in the same error as a bad header size; the error raised by that check
    // is of another type and passes this handler.
    Internal();
  }
}

void TdxOLECryptoContainerEncryptorStandard::SaveInfo(TStream& stream) {
  ByteWriter w;
  w.U32LE(FFlags);
  // 32 bytes of fixed fields plus the 2-byte terminator, then two bytes per character: the default
  // 65-character name gives 164.
  w.U32LE(static_cast<uint32_t>(34 + 2 * FCSPName.size()));
  w.U32LE(FFlags);
  w.U32LE(0);
  w.U32LE(FCipherAlgorithm);
  w.U32LE(FHashAlgorithm);
  w.U32LE(FKeySize);
  w.U32LE(FCipherProvider);
  w.U32LE(0);
  w.U32LE(0);
  for (char16_t c : FCSPName) w.U16LE(c);
  w.U16LE(0);
  w.U32LE(static_cast<uint32_t>(FSalt.size()));
  w.Append(FSalt);
  w.Append(FEncryptedVerifier);
  w.U32LE(FVerifierHashSize);
  w.Append(FEncryptedVerifierHash);
  stream.WriteBuffer(w.Bytes().data(), static_cast<int64_t>(w.Size()));
}

// ---- container ---------------------------------------------------------------------------

bool TdxOLECryptoContainer::IsOurStream(TStream& stream) {
  int64_t saved = stream.Position();
  bool result = false;
  try {
    // A damaged compound file counts as a plain no here, so callers can probe any stream without
    // handling format errors.
    if (dxIsOLEDocument(stream)) {
      TdxOLEDocument document(stream, TdxOLEDocumentMode::dmReading);
      result = document.FindByName(kEncryptionInfo) && document.FindByName(kEncryptedPackage);
    }
  } catch (const EFormatError&) {
    result = false;
  }
  stream.SetPosition(saved);
  return result;
}

bool TdxOLECryptoContainer::Decrypt(TStream& source, std::unique_ptr<TMemoryStream>& target,
                                    const TdxOLECryptoContainerGetPasswordFunc& getPassword, int attemptCount) {
  // Starts empty, so the first round asks the callback before any check. An attemptCount of 3
  // allows three prompts, and 0 raises the wrong-password error without asking.
  std::u16string password;
  return Decrypt(source, target, password, getPassword, attemptCount);
}

bool TdxOLECryptoContainer::Decrypt(TStream& source, const std::u16string& password,
                                    std::unique_ptr<TMemoryStream>& target) {
  std::u16string p = password;
  // No callback and no attempts: the password is tried once, and a wrong or empty one raises at
  // once.
  return Decrypt(source, target, p, nullptr, 0);
}

bool TdxOLECryptoContainer::Decrypt(TStream& source, std::unique_ptr<TMemoryStream>& target, std::u16string& password,
                                    const TdxOLECryptoContainerGetPasswordFunc& getPassword, int attemptCount) {
  // Cleared first, so a false result always leaves target null.
  target.reset();
  if (!dxIsOLEDocument(source)) return false;
  // The compound file is read by absolute positions; the caller's position
  // is put back afterwards.
  const int64_t saved = source.Position();
  // Declared before the document, so it is destroyed after it and the position is restored last,
  // on exceptions too.
  struct Restore {
    TStream& s;
    int64_t at;
    ~Restore() { s.SetPosition(at); }
  } restore{source, saved};
  TdxOLEDocument document(source, TdxOLEDocumentMode::dmReading);
  TStream* info = document.StreamByName(kEncryptionInfo);
  TStream* package = document.StreamByName(kEncryptedPackage);
  if (!info || !package) return false;
  try {
    info->SetPosition(0);
    uint8_t versionBytes[4];
    info->ReadBuffer(versionBytes, 4);
    uint32_t version = ByteReader(versionBytes, 4).U32LE();
    // An unknown version raises here, before any password is asked for.
    std::unique_ptr<TdxOLECryptoContainerEncryptor> encryptor = TdxOLECryptoContainerEncryptors::GetByID(version)();
    target = std::make_unique<TMemoryStream>();
    encryptor->LoadInfo(*info);
    for (;;) {
      // An empty password is never tested; it goes straight to the attempt count and the prompt.
      // The caller's string is updated by the callback and holds the accepted password on success.
      if (!password.empty() && encryptor->CheckPassword(password)) {
        package->SetPosition(0);
        encryptor->DecryptPackage(*package, *target);
        target->SetPosition(0);
        return true;
      }
      if (attemptCount <= 0) throw EdxOLECryptoContainerError(kWrongPassword);
      if (!getPassword || !getPassword(password)) throw EAbort();
      --attemptCount;
    }
  } catch (...) {
    // Drops partly decrypted output, so the caller never receives it along with an exception.
    target.reset();
    throw;
  }
}

void TdxOLECryptoContainer::Encrypt(TStream& source, TStream& target, TdxOLECryptoContainerEncryptorClass cls,
                                    const std::u16string& password) {
  std::unique_ptr<TdxOLECryptoContainerEncryptor> encryptor = cls();
  // Done before the target is opened, so a failure here leaves the target as it was.
  encryptor->PrepareEncryption(password);
  Encrypt(source, target, *encryptor);
}

// The encryptor must already be prepared, because SaveInfo writes its salt and verifier as they
// stand.
void TdxOLECryptoContainer::Encrypt(TStream& source, TStream& target, TdxOLECryptoContainerEncryptor& encryptor) {
  TdxOLEDocument document(target, TdxOLEDocumentMode::dmWriting);
  document.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  TStream& info = document.CreateStream(nullptr, kEncryptionInfo);
  ByteWriter version;
  version.U32LE(encryptor.ID());
  info.WriteBuffer(version.Bytes().data(), 4);
  encryptor.SaveInfo(info);
  // The whole source is encrypted, wherever the caller left its position.
  source.SetPosition(0);
  encryptor.EncryptPackage(source, document.CreateStream(nullptr, kEncryptedPackage));
  WriteDataSpaces(document);
  // Comes last, once every stream has its content.
  document.Commit();
}
