/*
 * Reads a DOCX package into a document model. The parts are unpacked into memory, the main part is
 * found through the package's relations, and settings, styles, numbering, notes and comments are
 * read before the body. Each part runs through ImportContent, which feeds XML nodes to the top of
 * one shared destination stack until the stack is back at its former depth. Relation ids are
 * resolved in the scope on top of FScopes, and each nested story has its own input position and
 * table helper. XML damaged after the root element costs the rest of its part and leaves a
 * warning.
 */
#include "formats/docx/reader/OpenXmlImporter.h"

#include "components/richedit/model/ContentCopy.h"
#include "components/richedit/model/PictureFormat.h"
#include "formats/common/AsciiCase.h"
#include "formats/common/Errors.h"
#include "formats/common/Limits.h"
#include "formats/common/Utf8.h"
#include "formats/containers/encryption/OleCryptoContainer.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/RichEditErrors.h"
#include "formats/containers/xml/XmlErrors.h"
#include "formats/containers/zip/ZipPackage.h"
#include "formats/docx/common/WordProcessingMLValues.h"
#include "formats/docx/reader/DocumentTypeDeclaration.h"
#include "formats/rtf/RtfPictureDestination.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

using namespace richedit;
using ktv::TdxXmlNodeType;
using ktv::TdxXmlReadState;

namespace {

// ZIP entry names: UTF-8, any byte that does not fit taken as Latin-1.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = uint8_t(text[i]);
    // The lead byte tells how many continuation bytes follow. A continuation byte standing alone
    // (0x80 to 0xBF) falls through to 0 and is taken as its own code.
    size_t extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC0 && c < 0xE0 ? 1 : 0;
    uint32_t code = extra == 3 ? c & 0x07u : extra == 2 ? c & 0x0Fu : extra == 1 ? c & 0x1Fu : c;
    if (extra && i + extra < text.size() + 1 && i + extra <= text.size() - 1) {
      bool valid = true;
      for (size_t k = 1; k <= extra; ++k) valid = valid && (uint8_t(text[i + k]) & 0xC0) == 0x80;
      // Just the lead byte is used up here; the bytes after it are looked at afresh in the next
      // rounds.
      if (!valid) extra = 0, code = c;
    } else {
      extra = 0;
      code = c;
    }
    for (size_t k = 1; k <= extra; ++k) code = (code << 6) | (uint8_t(text[i + k]) & 0x3Fu);
    i += extra + 1;
    if (code >= 0x10000 && code <= 0x10FFFF) {
      // Beyond the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper
      // bits give 0xD83D and whose lower ten bits give 0xDE00.
      code -= 0x10000;
      out.push_back(char16_t(0xD800 + (code >> 10)));
      out.push_back(char16_t(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(char16_t(code));
    }
  }
  return out;
}

const char* StreamClassName(TStream& stream) {
  if (dynamic_cast<TMemoryStream*>(&stream)) return "TMemoryStream";
  if (dynamic_cast<TFileStream*>(&stream)) return "TFileStream";
  return "TStream";
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// "/word/document.xml" and "word\document.xml" both become "word/document.xml", the form in which
// parts are looked up. One leading slash is dropped, not several.
std::u16string NormalizePartName(std::u16string_view name) {
  std::u16string out(name);
  std::replace(out.begin(), out.end(), u'\\', u'/');
  if (!out.empty() && out[0] == u'/') out.erase(0, 1);
  return out;
}

// A name without a slash lies in the package root, which is the empty folder.
std::u16string DirectoryOf(std::u16string_view name) {
  const size_t slash = name.find_last_of(u"/\\");
  return slash == std::u16string_view::npos ? std::u16string() : std::u16string(name.substr(0, slash));
}

std::u16string FileNameOf(std::u16string_view name) {
  const size_t slash = name.find_last_of(u"/\\");
  return std::u16string(slash == std::u16string_view::npos ? name : name.substr(slash + 1));
}

std::u16string RelationType(std::u16string_view name) {
  return std::u16string(dxOpenXmlNamespaces::kRelationships) + u"/" + std::u16string(name);
}

}  // namespace

// Trims the four XML white space characters and no others; a no-break space stays.
std::u16string dxTrim(std::u16string_view text) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return std::u16string(text.substr(b, e - b));
}

namespace {

// Each character beyond ASCII becomes '?', which no number contains, so the parsers below reject
// such a text instead of reading a part of it.
std::string Ascii(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// "Relationships" holds "Relationship" elements; a relation needs an id, a type and a target.
class TdxRelationshipsDestination : public TdxElementDestination {
 public:
  TdxRelationshipsDestination(TdxOpenXmlImporter& importer, TdxOpenXmlRelationCollection& relations)
      : TdxElementDestination(importer), FRelations(relations) {}
  // The table is empty because LookupChildDestination picks the children by name itself. A
  // relation is complete with its attributes, so nothing has to happen at its close.
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable empty;
    return empty;
  }
  TdxDestinationPtr LookupChildDestination(TdxXmlReader& reader) override {
    if (reader.LocalName() == u"Relationship") {
      TdxOpenXmlRelation relation;
      reader.TryGetAttribute(u"Id", relation.FId);
      reader.TryGetAttribute(u"Type", relation.FType);
      reader.TryGetAttribute(u"Target", relation.FTarget);
      reader.TryGetAttribute(u"TargetMode", relation.FTargetMode);
      if (!relation.FId.empty() && !relation.FType.empty() && !relation.FTarget.empty())
        FRelations.Add(std::move(relation));
    }
    return std::make_shared<TdxEmptyDestination>(FImporter);
  }

 private:
  TdxOpenXmlRelationCollection& FRelations;
};

// Advances to the first element of that name (in the namespace when one is
// given); false when there is none or the part is not readable XML.
bool ReadToRootElement(TdxXmlReader& reader, std::u16string_view name, std::u16string_view namespaceUri) {
  // The first element decides: when it has another name the search ends with false. On success the
  // reader still stands on the root, where ImportContent asks whether it is empty.
  try {
    while (reader.Read()) {
      if (reader.NodeType() != TdxXmlNodeType::Element) continue;
      return reader.LocalName() == name && (namespaceUri.empty() || reader.NamespaceURI() == namespaceUri);
    }
  } catch (const EFormatError&) {
  }
  return false;
}

}  // namespace

void TdxOpenXmlDocumentImporterOptions::CopyFrom(const IdxImporterOptions& source) {
  TdxDocumentImporterOptions::CopyFrom(source);
  // Options of another importer type carry no such flag, and the present value stays.
  if (auto* other = dynamic_cast<const TdxOpenXmlDocumentImporterOptions*>(&source))
    IgnoreParseErrors = other->IgnoreParseErrors;
}

// With duplicate ids the first relation wins. The pointer leads into the collection and holds
// until that is changed or destroyed.
const TdxOpenXmlRelation* TdxOpenXmlRelationCollection::LookupRelationById(std::u16string_view id) const {
  if (id.empty()) return nullptr;
  for (const auto& relation : items_)
    if (relation.FId == id) return &relation;
  return nullptr;
}

const TdxOpenXmlRelation* TdxOpenXmlRelationCollection::LookupRelationByType(std::u16string_view type) const {
  if (type.empty()) return nullptr;
  for (const auto& relation : items_)
    if (relation.FType == type) return &relation;
  return nullptr;
}

// The main story's info and table helper lie at the bottom of their stacks for the importer's
// whole life. They are pushed before the position's formatting is reset, the order
// PushCurrentPieceTable keeps as well.
TdxOpenXmlImporter::TdxOpenXmlImporter(richedit::DocumentModel& model, std::shared_ptr<IdxImporterOptions> options)
    : TdxDocumentModelImporter(model, std::move(options)) {
  dxOpenXmlBuildTables();
  if (Options()) FInnerOptions.CopyFrom(*Options());
  FPieceTableInfos.push_back(std::make_unique<TdxImportPieceTableInfo>(model.MainPieceTable()));
  FTablesImportHelpers.push_back(std::make_unique<TdxOpenXmlTablesImportHelper>(model.MainPieceTable()));
  ResetPositionCharacterProperties();
}

TdxOpenXmlImporter::~TdxOpenXmlImporter() = default;

void TdxOpenXmlImporter::ThrowInvalidOpenXmlFile() { throw EFormatError("Invalid OpenXml file"); }

// A stream shorter than the eight signature bytes is no match. The position ends at 0, not where
// the caller had it.
bool TdxOpenXmlImporter::ValidateStream(TStream* stream) {
  if (!stream) return false;
  static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  uint8_t head[8] = {};
  stream->SetPosition(0);
  const int64_t read = stream->Read(head, 8);
  stream->SetPosition(0);
  return read == 8 && std::memcmp(head, kSignature, 8) == 0;
}

// Returns quietly when the stream is not an encrypted package, so that the caller can raise its
// own error. A compound file that cannot be read counts as not encrypted.
void TdxOpenXmlImporter::CheckIsEncryptedFile(TStream& stream) {
  if (!ValidateStream(&stream)) return;
  // "EncryptionInfo" alone tells: a package without its "EncryptedPackage" is
  // still an encrypted file, not a stream of another kind.
  bool encrypted = false;
  try {
    TdxOLEDocument document(stream, TdxOLEDocumentMode::dmReading);
    encrypted = document.FindByName(u"EncryptionInfo") != nullptr;
  } catch (const EFormatError&) {
  }
  stream.SetPosition(0);
  if (encrypted) throw EInvalidOperation("Encrypted files are not currently supported");
}

// Decryption ------------------------------------------------------------------

void TdxOpenXmlImporter::ImportCore(TStream& stream) {
  richedit::DocumentModel& model = DocumentModel();
  // A working copy: the model's password is written from it only after the decrypted package has
  // been read without an exception.
  std::u16string password = model.EncryptionProperties.Password;
  const int64_t start = stream.Position();
  std::unique_ptr<TMemoryStream> decrypted;
  auto ask = [&model](std::u16string& answer) { return model.QueryEncryptionPassword(answer); };
  bool isEncrypted = false;
  try {
    // With nobody to ask, a missing or wrong password is the wrong-password
    // error, not the silent abort of a cancelled prompt.
    if (model.QueryEncryptionPassword)
      isEncrypted = TdxOLECryptoContainer::Decrypt(stream, decrypted, password, ask, model.EncryptionProperties.TryCount);
    else
      isEncrypted = TdxOLECryptoContainer::Decrypt(stream, password, decrypted);
  } catch (const EdxOLECryptoContainerError&) {
    // The password error and the abort have handlers of their own ahead of the EFormatError one,
    // so neither can be taken for a damaged file and answered by reading the stream undecrypted.
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (const EFormatError&) {
    // A damaged compound file is no encrypted package; it is read as it stands.
    isEncrypted = false;
  }
  if (isEncrypted && decrypted) {
    decrypted->SetPosition(0);
    ImportDocumentPackage(*decrypted);
    model.EncryptionProperties.Password = password;
    model.EncryptionProperties.IsEncrypted = true;
  } else {
    // The decryption attempt may have moved the position, and the package must be read from where
    // the caller had set it.
    stream.SetPosition(start);
    ImportDocumentPackage(stream);
  }
}

// Package ---------------------------------------------------------------------

void TdxOpenXmlImporter::OpenPackage(TStream& stream) {
  FPackageFiles.clear();
  FDamagedFiles.clear();
  uint8_t head[2] = {};
  const int64_t start = stream.Position();
  const int64_t read = stream.Read(head, 2);
  stream.SetPosition(start);
  // Anything but a ZIP archive has no parts: the missing main part names the stream.
  if (read < 2 || head[0] != 'P' || head[1] != 'K') return;
  try {
    const auto partName = [](const std::string& entryName) {
      std::u16string name = Utf8ToUtf16(entryName);
      // Some archives store backslashes; lookups compare against names that NormalizePartName has
      // given forward slashes.
      std::replace(name.begin(), name.end(), u'\\', u'/');
      return name;
    };
    TdxZIPStreamReader zip(stream, true);
    // An empty error text marks an entry the ZIP reader itself skipped. If that is the main part,
    // ImportDocumentPackage reports the general invalid-file error, whereas a part that failed to
    // extract reports its own message.
    for (const std::string& skipped : zip.SkippedEntries()) FDamagedFiles.emplace_back(partName(skipped), std::string());
    // Every part is held in memory at once, so their sum meets the part
    // rule too (a part that fails it alone is refused by name below).
    int64_t original = 0, packed = 0;
    for (const TdxZIPFileEntry& entry : zip.Files()) {
      // Method 8 is Deflate. An entry that breaks the size rule alone is kept out of the sums, so
      // it costs that one part and not the whole package.
      if (entry.Method != 8 || !dxInflatedSizeAllowed(entry.OriginalSize, entry.PackedSize)) continue;
      original += entry.OriginalSize;
      packed += entry.PackedSize;
    }
    // The sum is checked ahead of the loop that extracts, before memory is taken for the parts.
    dxCheckInflatedSize("The package", original, packed);
    for (const TdxZIPFileEntry& entry : zip.Files()) {
      if (entry.IsDirectory) continue;
      std::u16string name = partName(entry.Name);
      auto memory = std::make_unique<TMemoryStream>();
      try {
        zip.Extract(entry, *memory);
      } catch (const EFormatError& error) {
        // A damaged part is left out: only a part the document needs fails the load.
        FDamagedFiles.emplace_back(std::move(name), error.what());
        continue;
      }
      memory->SetPosition(0);
      const int64_t length = memory->Size();
      FPackageFiles.push_back(std::make_unique<TdxPackageFile>(std::move(name), std::move(memory), length));
    }
  } catch (const EdxPackedStreamReader& error) {
    // A package without its directory says nothing of its own.
    if (*error.what() == '\0') ThrowInvalidOpenXmlFile();
    throw;
  }
}

// A linear search without regard to ASCII case; of two equal names the first entry wins. The file
// stays owned by FPackageFiles, so the pointer holds until the next OpenPackage.
TdxPackageFile* TdxOpenXmlImporter::GetPackageFile(std::u16string_view fileName) const {
  const std::u16string name = NormalizePartName(fileName);
  for (const auto& file : FPackageFiles)
    if (EqualsIgnoreCase(file->FileName(), name)) return file.get();
  return nullptr;
}

// The stream is the part's single one, and each call rewinds it. A caller that needs a position of
// its own must take a copy, as LookupPackageFileStreamByRelationId does.
TStream* TdxOpenXmlImporter::GetPackageFileStream(std::u16string_view fileName) const {
  TdxPackageFile* file = GetPackageFile(fileName);
  if (!file) return nullptr;
  file->Stream().SetPosition(0);
  return &file->Stream();
}

// Gives a reader over the part, or null when the package has no such part. A part with a document
// type declaration is read from a rewritten copy, which is made once and found again under the
// name as it was passed.
std::unique_ptr<TdxXmlReader> TdxOpenXmlImporter::CreatePartReader(std::u16string_view fileName) const {
  TStream* stream = GetPackageFileStream(fileName);
  if (!stream) return nullptr;
  // A document type declaration stands before the root element, so the
  // first bytes tell whether the part holds one.
  const std::u16string key(fileName);
  if (auto known = FPartsWithoutDeclaration.find(key); known != FPartsWithoutDeclaration.end()) {
    stream = known->second.get();
    stream->SetPosition(0);
  } else {
    // At most 65536 bytes are searched, so a large part without a declaration is not read twice in
    // full. Read may deliver fewer bytes than asked, hence the second resize.
    std::string head(size_t(std::min<int64_t>(stream->Size(), 1 << 16)), '\0');
    head.resize(size_t(stream->Read(head.data(), int64_t(head.size()))));
    stream->SetPosition(0);
    if (head.find("<!DOCTYPE") != std::string::npos) {
      std::string part(size_t(std::min<int64_t>(stream->Size(), limits::kMaxInMemoryBytes)), '\0');
      part.resize(size_t(stream->Read(part.data(), int64_t(part.size()))));
      stream->SetPosition(0);
      // No result means that the part is read as it stands, from the stream rewound above.
      if (std::optional<std::string> plain = dxRemoveDocumentTypeDeclaration(part, dxUtf16ToUtf8(key))) {
        auto rewritten = std::make_unique<TMemoryStream>(std::vector<uint8_t>(plain->begin(), plain->end()));
        stream = rewritten.get();
        // The map owns the copy, which must outlive the reader working on it. Moving the pointer
        // does not move the stream, so "stream" stays valid.
        FPartsWithoutDeclaration[key] = std::move(rewritten);
      }
    }
  }
  ktv::TdxXmlReaderSettings settings;
  settings.IgnoreComments = true;
  settings.IgnoreWhitespace = true;
  settings.IgnoreProcessingInstructions = true;
  return settings.CreateReader(stream);
}

// A missing part or one with another root gives an empty collection and no error, since a part
// without relations is ordinary. May run while other destinations are open; ImportContent leaves
// those untouched.
TdxOpenXmlRelationCollection TdxOpenXmlImporter::ImportRelations(std::u16string_view partName) {
  TdxOpenXmlRelationCollection relations;
  std::unique_ptr<TdxXmlReader> reader = CreatePartReader(partName);
  if (!reader) return relations;
  if (!ReadToRootElement(*reader, u"Relationships", dxOpenXmlNamespaces::kPackageRelationships)) return relations;
  ImportContent(*reader, std::make_shared<TdxRelationshipsDestination>(*this, relations), NormalizePartName(partName));
  return relations;
}

// The folder "word" and the part "word/document.xml" give "word/_rels/document.xml.rels"; with an
// empty folder the name starts at "_rels/".
std::u16string TdxOpenXmlImporter::RelationsPartName(std::u16string_view rootFolder, std::u16string_view partName) {
  std::u16string folder(rootFolder);
  return (folder.empty() ? std::u16string() : folder + u"/") + u"_rels/" + FileNameOf(partName) + u".rels";
}

namespace {
std::u16string ResolveTarget(const TdxOpenXmlRelation* relation, std::u16string_view rootFolder,
                             std::u16string_view defaultFileName) {
  // In the folder "word" the target "media/image1.png" becomes "word/media/image1.png", while
  // "/word/media/image1.png" counts from the package root and is returned as it is. Without a
  // relation the default name takes the target's place, and without a default the result is empty,
  // which callers take as no part.
  if (relation) {
    if (rootFolder.empty() || (!relation->FTarget.empty() && relation->FTarget[0] == u'/')) return relation->FTarget;
    return std::u16string(rootFolder) + u"/" + relation->FTarget;
  }
  if (defaultFileName.empty()) return std::u16string();
  if (rootFolder.empty()) return std::u16string(defaultFileName);
  return std::u16string(rootFolder) + u"/" + std::u16string(defaultFileName);
}
}  // namespace

std::u16string TdxOpenXmlImporter::LookupRelationTargetById(const TdxOpenXmlRelationCollection& relations,
                                                            std::u16string_view id, std::u16string_view rootFolder,
                                                            std::u16string_view defaultFileName) {
  return ResolveTarget(relations.LookupRelationById(id), rootFolder, defaultFileName);
}

std::u16string TdxOpenXmlImporter::LookupRelationTargetByType(const TdxOpenXmlRelationCollection& relations,
                                                              std::u16string_view type, std::u16string_view rootFolder,
                                                              std::u16string_view defaultFileName) {
  return ResolveTarget(relations.LookupRelationByType(type), rootFolder, defaultFileName);
}

TStream* TdxOpenXmlImporter::LookupPackageFileStreamByRelationId(std::u16string_view id,
                                                                 std::u16string_view rootFolder) {
  // Ids are unique within one part's relations only, so the cache belongs to the scope. A scope
  // must have been pushed before; ImportDocumentPackage does this ahead of any content.
  TdxOpenXmlRelationScope& scope = FScopes.back();
  const std::u16string key(id);
  if (auto it = scope.Streams.find(key); it != scope.Streams.end()) {
    it->second->SetPosition(0);
    return it->second;
  }
  const std::u16string target = LookupRelationTargetById(scope.Relations, id, rootFolder, u"");
  if (target.empty()) return nullptr;
  TdxPackageFile* file = GetPackageFile(target);
  if (!file) return nullptr;
  file->Stream().SetPosition(0);
  // A copy has a position of its own, independent of the package stream that GetPackageFileStream
  // rewinds for each caller.
  auto copy = std::make_unique<TMemoryStream>(file->Stream().ReadAll());
  copy->SetPosition(0);
  TMemoryStream* result = copy.get();
  // The importer owns the copy, and the scope keeps a bare pointer to it. The stream therefore
  // stays valid when its scope is popped.
  FContentStreams.push_back(std::move(copy));
  scope.Streams[key] = result;
  return result;
}

namespace {

// The picture formats a picture part may hold.
OfficeImageFormat SniffImageFormat(const std::vector<uint8_t>& bytes) {
  using F = OfficeImageFormat;
  // The bytes alone decide; neither the part's name nor its declared content type is asked.
  return SniffOfficeImageFormat(bytes, {F::Png, F::Jpeg, F::Gif, F::Bmp, F::Tiff, F::Emf, F::Wmf});
}

// Borrows the RTF reader's picture loader by filling the record it works from. EMF bytes pass
// through here under the Wmf source type too.
std::optional<OfficeImage> LoadMetafile(std::vector<uint8_t> bytes, int32_t mapMode, int32_t height, int32_t width) {
  TdxPictureDestinationInfo info;
  info.FPictureSourceType = TdxPictureSourceType::Wmf;
  info.FWmfMapMode = mapMode;
  info.FPictureHeight = height;
  info.FPictureWidth = width;
  info.FPictureStream = std::move(bytes);
  std::optional<TdxRtfLoadedPicture> picture = dxRtfLoadPicture(info);
  if (!picture) return std::nullopt;
  return std::move(picture->Image);
}

// A picture part as an image: a raster's size and density come from its
// header (the pixels are decoded only when drawn); metafiles are kept as
// they are.
std::optional<OfficeImage> CreateImage(std::vector<uint8_t> bytes) {
  const OfficeImageFormat format = SniffImageFormat(bytes);
  if (format == OfficeImageFormat::None) return std::nullopt;
  // No size is known here, so mode 1 goes with -1 for both sides; LookupMetafileByRelationId
  // passes the caller's size instead.
  if (format == OfficeImageFormat::Emf || format == OfficeImageFormat::Wmf) return LoadMetafile(std::move(bytes), 1, -1, -1);
  OfficeImage image;
  image.RawFormat = format;
  image.Bytes = std::move(bytes);
  // Without a usable header there is no image, and the caller gets -1 for its index.
  if (!dxRtfDecodeRaster(image)) return std::nullopt;
  return image;
}

// Rewinds before and after, because a cached stream may be asked for again under the same relation
// id.
std::vector<uint8_t> StreamBytes(TStream& stream) {
  stream.SetPosition(0);
  std::vector<uint8_t> bytes = stream.ReadAll();
  stream.SetPosition(0);
  return bytes;
}

// Alternative chunks may hold documents with chunks of their own: the
// nesting and the number of chunk loads under one outer chunk are bounded.
struct TdxAltChunkNesting {
  // The chunks open on this thread at the moment.
  int Depth = 0;
  // The chunks loaded since the outermost one began, finished and failed ones included; back to 0
  // when that one ends.
  int Loads = 0;
};
// Every chunk is read by an importer of its own, so the counters cannot be members; the nested
// importers share them through the thread.
thread_local TdxAltChunkNesting gAltChunkNesting;
constexpr int kMaxAltChunkDepth = 8;
// The depth alone is too weak a bound: with ten chunks in each document, eight levels would allow
// a hundred million loads at the innermost level.
constexpr int kMaxAltChunkLoads = 256;

}  // namespace

// Gives the index in the model's image list, or -1 when the relation, the part or a readable
// picture is missing. Successes are cached for the scope, failures are tried again.
int32_t TdxOpenXmlImporter::LookupImageByRelationId(std::u16string_view id, std::u16string_view rootFolder) {
  TdxOpenXmlRelationScope& scope = FScopes.back();
  const std::u16string key(id);
  if (auto it = scope.Images.find(key); it != scope.Images.end()) return it->second;
  TStream* stream = LookupPackageFileStreamByRelationId(id, rootFolder);
  if (!stream) return -1;
  std::optional<OfficeImage> image = CreateImage(StreamBytes(*stream));
  if (!image) return -1;
  const int32_t index = DocumentModel().Images.AddImage(std::move(*image));
  scope.Images[key] = index;
  return index;
}

// Shares its cache with LookupImageByRelationId: an id already loaded there returns that image,
// whatever size is given here. Parts that are neither WMF nor EMF give -1.
int32_t TdxOpenXmlImporter::LookupMetafileByRelationId(std::u16string_view id, std::u16string_view rootFolder,
                                                        int32_t pictureHeight, int32_t pictureWidth) {
  TdxOpenXmlRelationScope& scope = FScopes.back();
  const std::u16string key(id);
  if (auto it = scope.Images.find(key); it != scope.Images.end()) return it->second;
  TStream* stream = LookupPackageFileStreamByRelationId(id, rootFolder);
  if (!stream) return -1;
  std::vector<uint8_t> bytes = StreamBytes(*stream);
  const OfficeImageFormat format = SniffImageFormat(bytes);
  if (format != OfficeImageFormat::Wmf && format != OfficeImageFormat::Emf) return -1;
  std::optional<OfficeImage> image;
  try {
    // Anisotropic mapping: the picture is stretched to the size given.
    image = LoadMetafile(std::move(bytes), 8, pictureHeight, pictureWidth);
  } catch (const std::exception&) {
    // A metafile that cannot be loaded costs the picture, not the document.
    return -1;
  }
  if (!image) return -1;
  const int32_t index = DocumentModel().Images.AddImage(std::move(*image));
  scope.Images[key] = index;
  return index;
}

int32_t TdxOpenXmlImporter::LookupExternalImageByRelationId(std::u16string_view id, std::u16string_view) {
  const TdxOpenXmlRelation* relation = GetDocumentRelations().LookupRelationById(id);
  // The target of an external relation is an address and not a part name, which is why the root
  // folder goes unused.
  if (!relation || !EqualsIgnoreCase(relation->FTargetMode, u"External")) return -1;
  // Keyed by address and not by id, unlike the caches of the scopes: two ids with the same address
  // share one image, even from different parts.
  if (auto it = FUniqueUriBasedImages.find(relation->FTarget); it != FUniqueUriBasedImages.end()) return it->second;
  // Only the address is kept; nothing is fetched.
  OfficeImage image;
  image.Uri = relation->FTarget;
  const int32_t index = DocumentModel().Images.AddImage(std::move(image));
  FUniqueUriBasedImages[relation->FTarget] = index;
  return index;
}

// Reads another document from the package and copies its content into the current story. A chunk
// that cannot be read leaves a warning, and the load goes on; one whose relation or part is
// missing is passed over silently.
void TdxOpenXmlImporter::InsertAltChunk(std::u16string_view relationId) {
  const std::u16string target =
      NormalizePartName(LookupRelationTargetById(GetDocumentRelations(), relationId, FDocumentRootFolder, u""));
  if (target.empty()) return;
  TStream* stream = LookupPackageFileStreamByRelationId(relationId, FDocumentRootFolder);
  if (!stream) return;
  richedit::DocumentModel& model = DocumentModel();
  auto leaveOut = [&](const std::u16string& reason) {
    model.Warnings.push_back(u"The alternative content \"" + target + u"\" was left out: " + reason);
  };
  TdxAltChunkNesting& nesting = gAltChunkNesting;
  // Both counters are compared before they are raised: inside eight open chunks the depth is 8,
  // and a ninth level is refused.
  if (nesting.Depth >= kMaxAltChunkDepth || nesting.Loads >= kMaxAltChunkLoads) {
    leaveOut(u"it nests too deeply.");
    return;
  }
  // The chunk is read into a model of its own, so an error halfway through leaves nothing of it in
  // the document.
  richedit::DocumentModel chunk;
  chunk.DocumentCapabilities = model.DocumentCapabilities;
  TdxRichEditDocumentServer server(chunk);
  const TdxRichEditDocumentFormat format = server.AutodetectDocumentFormat(target, false);
  if (format == DocumentFormat::Undefined) {
    leaveOut(u"its format cannot be read.");
    return;
  }
  ++nesting.Depth;
  ++nesting.Loads;
  // Runs on each way out, the early return after an exception included. Without it a failed chunk
  // would use up a level for good.
  struct Leave {
    TdxAltChunkNesting& nesting;
    ~Leave() {
      if (--nesting.Depth == 0) nesting.Loads = 0;
    }
  } leave{nesting};
  try {
    stream->SetPosition(0);
    TdxDocumentImportHelper(chunk).Import(*stream, format, nullptr, &server.ImportManager(), target);
  } catch (const std::exception& error) {
    leaveOut(Utf8ToUtf16(error.what()));
    return;
  }
  // The chunk's model ends with this method, and its warnings would be lost with it.
  for (const std::u16string& warning : chunk.Warnings) model.Warnings.push_back(warning);
  chunk.MainPieceTable().InsertParagraph(0, 0);
  richedit::InsertDocumentModelContent(PieceTable(), chunk);
}

// The scope is pushed even when the part has no relations, so that every push has its pop and ids
// of the part below are not found by mistake.
void TdxOpenXmlImporter::PushRelationScope(std::u16string_view partName) {
  TdxOpenXmlRelationScope scope;
  scope.Relations = ImportRelations(RelationsPartName(DirectoryOf(NormalizePartName(partName)), partName));
  FScopes.push_back(std::move(scope));
}

// Runs the whole load on a plain package. Up to BeginSetContent errors are thrown before the
// content is touched; after it, any exception empties the model and is passed on.
void TdxOpenXmlImporter::ImportDocumentPackage(TStream& stream) {
  OpenPackage(stream);
  std::u16string mainPart;
  {
    const TdxOpenXmlRelationCollection relations = ImportRelations(u"_rels/.rels");
    // Without an "officeDocument" relation the main part is looked for as "document.xml" in the
    // package root.
    mainPart = NormalizePartName(LookupRelationTargetByType(relations, RelationType(u"officeDocument"), u"", u"document.xml"));
  }
  const std::string notValid = std::string("'") + StreamClassName(stream) + "' is not a valid value for 'stream'";
  std::unique_ptr<TdxXmlReader> reader = CreatePartReader(mainPart);
  // The reasons are tried from the most exact to the most general: damage of the main part itself,
  // an encrypted file, and last a stream that is no DOCX at all.
  if (!reader) {
    for (const auto& [name, error] : FDamagedFiles) {
      if (!EqualsIgnoreCase(name, mainPart)) continue;
      if (error.empty()) ThrowInvalidOpenXmlFile();
      throw EdxPackedStreamReader(error);
    }
    CheckIsEncryptedFile(stream);
    throw EdxRichEditException(notValid);
  }
  if (!ReadToRootElement(*reader, u"document", dxOpenXmlNamespaces::kWordProcessingML))
    throw EdxRichEditException(notValid);
  FDocumentRootFolder = DirectoryOf(mainPart);
  // Scopes of an earlier load would answer for this package's ids. The main part's scope must
  // stand before BeforeImport, whose parts are found through the document's relations.
  FScopes.clear();
  PushRelationScope(mainPart);

  richedit::DocumentModel& model = DocumentModel();
  model.BeginSetContent();
  // Ends the update on every way out. It is declared outside the try block, so after a failure
  // ClearDocument still runs within the update.
  struct EndContent {
    richedit::DocumentModel& model;
    ~EndContent() { model.EndSetContent(true); }
  } end{model};
  for (const auto& damaged : FDamagedFiles)
    model.Warnings.push_back(u"The part \"" + damaged.first + u"\" is damaged and was left out.");
  try {
    BeforeImport();
    FDestinationStack.clear();
    ImportContent(*reader, dxCreateDocumentDestination(*this), mainPart);
    AfterImport();
  } catch (...) {
    FDestinationStack.clear();
    model.ClearDocument();
    throw;
  }
}

// Reads one of the parts beside the body. All of them are optional: a missing part or one with an
// unexpected root is passed over without a warning.
void TdxOpenXmlImporter::ImportPart(std::u16string_view type, std::u16string_view defaultFileName,
                                    std::u16string_view rootElement,
                                    TdxDestinationPtr (*createDestination)(TdxOpenXmlImporter&), bool ownScope) {
  const std::u16string part = NormalizePartName(
      LookupRelationTargetByType(GetDocumentRelations(), RelationType(type), FDocumentRootFolder, defaultFileName));
  std::unique_ptr<TdxXmlReader> reader = CreatePartReader(part);
  if (!reader || !ReadToRootElement(*reader, rootElement, dxOpenXmlNamespaces::kWordProcessingML)) return;
  // With a scope of its own the part's ids are looked up in its own relations file; otherwise they
  // are looked up in the scope already on top, the document's.
  if (ownScope) PushRelationScope(part);
  struct Scope {
    TdxOpenXmlImporter& importer;
    bool own;
    // The pop also happens when the content throws; a scope left behind would answer for the ids
    // of the parts that follow.
    ~Scope() {
      if (own) importer.PopRelationScope();
    }
  } scope{*this, ownScope};
  ImportContent(*reader, createDestination(*this), part);
}

// The order matters. Styles are linked when the styles part is complete, lists are created after
// the numbering part, and styles are tied to lists after both.
void TdxOpenXmlImporter::BeforeImport() {
  FFootNotes.clear();
  FEndNotes.clear();
  FCurrentSection = 0;
  ImportPart(u"settings", u"settings.xml", u"settings", &dxCreateSettingsDestination);
  ImportPart(u"webSettings", u"webSettings.xml", u"webSettings", &dxCreateWebSettingsDestination);
  ImportPart(u"styles", u"styles.xml", u"styles", &dxCreateStylesDestination);
  LinkStyles();
  ImportPart(u"numbering", u"numbering.xml", u"numbering", &dxCreateNumberingsDestination);
  CreateNumberingLists();
  // Before the notes and comments: their paragraphs take their styles' lists.
  LinkParagraphStylesWithNumberingLists();
  const DocumentCapabilities& capabilities = DocumentModel().DocumentCapabilities;
  // The notes are read before the body, whose references need the index that LookupFootNote and
  // LookupEndNote find for an id.
  if (capabilities.FootNotesAllowed) ImportPart(u"footnotes", u"footnotes.xml", u"footnotes", &dxCreateFootNotesDestination);
  if (capabilities.EndNotesAllowed) ImportPart(u"endnotes", u"endnotes.xml", u"endnotes", &dxCreateEndNotesDestination);
  ImportPart(u"comments", u"comments.xml", u"comments", &dxCreateCommentsDestination, true);
  // The body starts at the first section, whatever the stories read before it have left here.
  FCurrentSection = 0;
}

// The main story is the one nobody pops, so it is finished here, after the body has been read to
// its end.
void TdxOpenXmlImporter::AfterImport() {
  FinishStory();
  DocumentModel().NormalizeZOrder();
}

// The reading loop -------------------------------------------------------------

TdxDestinationPtr TdxOpenXmlImporter::PopDestination() {
  if (FDestinationStack.empty()) return nullptr;
  TdxDestinationPtr top = std::move(FDestinationStack.back());
  FDestinationStack.pop_back();
  return top;
}

TdxDestination* TdxOpenXmlImporter::PeekDestination() const {
  // Gives the effective destination, which may differ from the object on the stack. The pointer
  // does not own it and must not be kept beyond the pop.
  return FDestinationStack.empty() ? nullptr : &FDestinationStack.back()->EffectiveDestination();
}

void TdxOpenXmlImporter::ProcessTopDestination(TdxXmlReader& reader) {
  while (!FDestinationStack.empty()) {
    // The copied pointer keeps the destination alive while its own ProcessNode takes it off the
    // stack.
    TdxDestinationPtr top = FDestinationStack.back();
    // False means that the node has not been used up: it is offered again to the destination now
    // on top, unless the reader has ended or failed.
    if (top->ProcessNode(reader)) return;
    const TdxXmlReadState state = reader.ReadState();
    if (state == TdxXmlReadState::EndOfFile || state == TdxXmlReadState::Error) return;
  }
}

// Reads the element the reader stands on, with all its content. The stack may already hold
// destinations: entered at depth 5, the loop runs at depth 6 or more and ends when the stack is
// back at 5.
void TdxOpenXmlImporter::ImportContent(TdxXmlReader& reader, TdxDestinationPtr initialDestination,
                                       const std::u16string& partName) {
  const size_t depth = FDestinationStack.size();
  // Takes off what damage or an exception has left open. Popping one at a time destroys the
  // innermost destination first, which matters to those whose destructor gives a story back;
  // clearing a vector promises no such order.
  struct Restore {
    std::vector<TdxDestinationPtr>& stack;
    size_t depth;
    ~Restore() {
      while (stack.size() > depth) stack.pop_back();
    }
  } restore{FDestinationStack, depth};
  // Calls can nest, since a part may be read while another is open, so the outer part's name is
  // put back at the end.
  const std::u16string previousPart = std::exchange(FCurrentPartName, partName);
  struct RestoreName {
    std::u16string& name;
    std::u16string previous;
    ~RestoreName() { name = std::move(previous); }
  } restoreName{FCurrentPartName, previousPart};
  // An empty root has no closing node to wait for. The destination is closed at once and never
  // enters the stack.
  if (reader.IsEmptyElement()) {
    initialDestination->ProcessElementClose(reader);
    return;
  }
  FDestinationStack.push_back(std::move(initialDestination));
  bool damaged = false;
  while (FDestinationStack.size() > depth) {
    try {
      // The exception itself is dropped, because the reader's state tells of the failure just
      // below.
      reader.Read();
    } catch (const EFormatError&) {
    }
    const TdxXmlReadState state = reader.ReadState();
    if (state == TdxXmlReadState::Error) {
      damaged = true;
      break;
    }
    if (state == TdxXmlReadState::EndOfFile) {
      // The text ended while elements were still open, so the part was cut off.
      damaged = FDestinationStack.size() > depth;
      break;
    }
    try {
      ProcessTopDestination(reader);
    } catch (const ktv::EdxXmlException&) {
      // The reader failed inside a skipped element.
      if (reader.ReadState() != TdxXmlReadState::Error) throw;
      // What was read so far is kept, and the warning below takes the place of an error. An
      // exception that does not come from a failed reader is passed on instead.
      damaged = true;
      break;
    }
    if (reader.ReadState() == TdxXmlReadState::Error) {
      damaged = true;
      break;
    }
  }
  if (damaged)
    DocumentModel().Warnings.push_back(u"The part \"" + partName +
                                       u"\" is damaged; only the content before the damage was read.");
}

// Stories -----------------------------------------------------------------------

void TdxOpenXmlImporter::PushCurrentPieceTable(richedit::PieceTable& pieceTable) {
  // The two stacks grow and shrink together; the entry on top of each belongs to the story being
  // read. The caller keeps ownership of the piece table.
  FPieceTableInfos.push_back(std::make_unique<TdxImportPieceTableInfo>(pieceTable));
  FTablesImportHelpers.push_back(std::make_unique<TdxOpenXmlTablesImportHelper>(pieceTable));
  ResetPositionCharacterProperties();
}

richedit::PieceTable& TdxOpenXmlImporter::PopCurrentPieceTable() {
  // The piece table is fetched before its info goes, and it does not belong to the info. The main
  // story stays on the stack however often this is called.
  richedit::PieceTable& pieceTable = PieceTable();
  if (FPieceTableInfos.size() > 1) {
    FPieceTableInfos.pop_back();
    FTablesImportHelpers.pop_back();
  }
  return pieceTable;
}

// Must run while the story is still on top of the stack, since it works on that story's fields,
// position and bookmarks.
void TdxOpenXmlImporter::FinishStory() {
  TdxImportPieceTableInfo& info = PieceTableInfo();
  // Fields left open by a damaged or odd story are closed where it ends.
  TdxImportFieldHelper helper(info.PieceTable());
  while (!info.FFieldInfoStack.empty()) {
    // Fields close from the innermost outwards, each at the position where the story ends.
    helper.ProcessFieldEnd(*info.FFieldInfoStack.back(), info.FPosition);
    info.FFieldInfoStack.pop_back();
  }
  dxFixTables(info.PieceTable());
  info.PieceTable().FixLastParagraph();
  if (info.FPosition.FIsContainsParagraphFrame) info.PieceTable().FixParagraphFramesInTables();
  if (DocumentModel().DocumentCapabilities.BookmarksAllowed) {
    // Ranges are applied last, to the text as the repairs above have left it.
    info.ApplyBookmarksAndPermissions();
  } else {
    // Bookmarks and permissions are applied by one call. Emptying the bookmark list drops the
    // bookmarks and still lets the permissions through.
    info.FBookmarks.clear();
    info.ApplyBookmarksAndPermissions();
  }
}

void TdxOpenXmlImporter::ResetPositionCharacterProperties() {
  Position().CharacterFormatting = CharacterProperties();
  Position().CharacterStyleIndex = 0;
}

richedit::Section& TdxOpenXmlImporter::CurrentSection() const {
  auto& sections = const_cast<TdxOpenXmlImporter*>(this)->DocumentModel().Sections;
  // An index outside the list gives the nearest section: with three sections, 5 gives the last
  // one. The list must not be empty.
  return sections.at(size_t(std::clamp<int32_t>(FCurrentSection, 0, int32_t(sections.size()) - 1)));
}

void TdxOpenXmlImporter::SetCurrentSectionToLast() {
  auto& sections = DocumentModel().Sections;
  FCurrentSection = int32_t(sections.size()) - 1;
  Section& last = sections.back();
  // The new section starts from the defaults and takes over just its paragraph range; other
  // properties it already held would otherwise show through where the document sets none.
  Section fresh;
  fresh.FirstParagraphIndex = last.FirstParagraphIndex;
  fresh.LastParagraphIndex = last.LastParagraphIndex;
  last = std::move(fresh);
}

// Notes -------------------------------------------------------------------------

int32_t TdxOpenXmlImporter::RegisterFootNote(std::unique_ptr<richedit::PieceTable> note, const std::u16string& id) {
  // Without an id no reference could reach the note, so it is dropped and the list does not grow.
  if (id.empty()) return -1;
  auto& notes = DocumentModel().FootNotes;
  const int32_t index = int32_t(notes.size());
  notes.push_back(Note{std::move(note)});
  // A repeated id points to the later note; the earlier one stays in the list, so indices given
  // out before still hold.
  FFootNotes[id] = index;
  return index;
}

int32_t TdxOpenXmlImporter::RegisterEndNote(std::unique_ptr<richedit::PieceTable> note, const std::u16string& id) {
  if (id.empty()) return -1;
  auto& notes = DocumentModel().EndNotes;
  const int32_t index = int32_t(notes.size());
  notes.push_back(Note{std::move(note)});
  FEndNotes[id] = index;
  return index;
}

int32_t TdxOpenXmlImporter::LookupFootNote(const std::u16string& id) const {
  auto it = FFootNotes.find(id);
  return it == FFootNotes.end() ? -1 : it->second;
}

int32_t TdxOpenXmlImporter::LookupEndNote(const std::u16string& id) const {
  auto it = FEndNotes.find(id);
  return it == FEndNotes.end() ? -1 : it->second;
}

// Attribute values -------------------------------------------------------------

std::optional<std::u16string> TdxOpenXmlImporter::ReadWpAttribute(const TdxXmlReader& reader, std::u16string_view name) {
  // Absent and empty are told apart here: no value for the first, an empty string for the second.
  // ReadAttribute gives an empty string for both.
  std::u16string value;
  if (reader.TryGetAttribute(u"", name, dxOpenXmlNamespaces::kWordProcessingML, value)) return value;
  return std::nullopt;
}

std::u16string TdxOpenXmlImporter::ReadAttribute(const TdxXmlReader& reader, std::u16string_view name,
                                                 std::u16string_view namespaceUri) {
  std::u16string value;
  reader.TryGetAttribute(u"", name, namespaceUri, value);
  return value;
}

std::optional<std::u16string> TdxOpenXmlImporter::ReadPlainAttribute(const TdxXmlReader& reader,
                                                                    std::u16string_view name) {
  std::u16string value;
  if (reader.TryGetAttribute(name, value)) return value;
  return std::nullopt;
}

bool TdxOpenXmlImporter::ConvertToBool(std::u16string_view text) const {
  // The spelling must match exactly; "True" or an empty text is an invalid file. IgnoreParseErrors
  // is not asked here, unlike for numbers.
  if (text == u"1" || text == u"on" || text == u"true") return true;
  if (text == u"0" || text == u"off" || text == u"false") return false;
  ThrowInvalidOpenXmlFile();
}

bool TdxOpenXmlImporter::GetWpSTOnOffValue(const TdxXmlReader& reader, std::u16string_view name,
                                           bool defaultValue) const {
  const auto text = ReadWpAttribute(reader, name);
  return text ? ConvertToBool(*text) : defaultValue;
}

bool TdxOpenXmlImporter::GetOnOffValue(std::u16string_view text, bool defaultValue) const {
  // An empty text counts as absent here, while GetWpSTOnOffValue passes it on to ConvertToBool,
  // which throws.
  return text.empty() ? defaultValue : ConvertToBool(text);
}

// Tries a 32-bit integer, then a 64-bit one, then a decimal number, and takes the first that uses
// up the whole text. Absent and blank texts give the default even when errors are not ignored.
int32_t TdxOpenXmlImporter::GetIntegerValue(std::optional<std::u16string> text, int32_t defaultValue) const {
  if (!text) return defaultValue;
  const std::string value = Ascii(dxTrim(*text));
  if (value.empty()) return defaultValue;
  const char* begin = value.data();
  const char* end = begin + value.size();
  // std::from_chars accepts a minus sign but no plus sign.
  if (*begin == '+') ++begin;
  int32_t v32 = 0;
  if (auto [p, ec] = std::from_chars(begin, end, v32); ec == std::errc() && p == end) return v32;
  int64_t v64 = 0;
  // The low 32 bits are kept, so an unsigned 4294967295 becomes -1.
  if (auto [p, ec] = std::from_chars(begin, end, v64); ec == std::errc() && p == end) return int32_t(uint32_t(v64));
  double d = 0;
  // Fractions are cut towards zero: "12.7" gives 12 and "-12.7" gives -12. The open bounds let
  // through exactly what still fits after cutting, such as 2147483647.5.
  if (auto [p, ec] = std::from_chars(begin, end, d); ec == std::errc() && p == end && std::isfinite(d) &&
                                                     d > -2147483649.0 && d < 2147483648.0)
    return int32_t(std::trunc(d));
  if (FInnerOptions.IgnoreParseErrors) return defaultValue;
  ThrowInvalidOpenXmlFile();
}

int32_t TdxOpenXmlImporter::GetWpSTHexIntegerValue(const TdxXmlReader& reader, std::u16string_view name,
                                                   int32_t defaultValue) const {
  const auto text = ReadWpAttribute(reader, name);
  if (!text) return defaultValue;
  const std::string value = Ascii(dxTrim(*text));
  uint64_t v = 0;
  const char* end = value.data() + value.size();
  // "00A0" gives 160 and "FFFFFFFF" gives -1. The 64-bit value makes a ninth significant digit
  // visible as too large instead of wrapping. Signs and an empty text are errors here, though an
  // absent attribute is not.
  if (auto [p, ec] = std::from_chars(value.data(), end, v, 16); !value.empty() && value[0] != '-' && value[0] != '+' &&
                                                                 ec == std::errc() && p == end && v <= UINT32_MAX)
    return int32_t(uint32_t(v));
  if (FInnerOptions.IgnoreParseErrors) return defaultValue;
  ThrowInvalidOpenXmlFile();
}

int32_t TdxOpenXmlImporter::GetWpSTIntegerValue(const TdxXmlReader& reader, std::u16string_view name,
                                                int32_t defaultValue) const {
  return GetIntegerValue(ReadWpAttribute(reader, name), defaultValue);
}

// Colours are 0xAARRGGBB. Accepted are hex digits, "rgb(r, g, b)" and the highlight names;
// anything else gives the default and never an exception.
richedit::Color TdxOpenXmlImporter::ParseColor(std::u16string_view text, richedit::Color defaultValue) {
  std::u16string value = dxTrim(text);
  if (value == u"auto" || value.empty()) return defaultValue;
  auto hex = [](std::u16string_view digits, uint32_t& out) {
    out = 0;
    for (char16_t c : digits) {
      int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
      if (d < 0) return false;
      out = out << 4 | uint32_t(d);
    }
    return true;
  };
  bool hash = value[0] == u'#';
  std::u16string digits = hash ? value.substr(1) : value;
  if (hash && (digits.size() == 3 || digits.size() == 4)) {
    std::u16string wide;
    // The short form doubles each digit: "#F80" becomes "FF8800", and "#8F80" becomes "88FF8800"
    // with an alpha of 0x88.
    for (char16_t c : digits) wide += std::u16string(2, c);
    digits = wide;
  }
  uint32_t v = 0;
  // Six digits work with or without '#' and are opaque: "FF8000" gives 0xFFFF8000. Eight digits
  // carry their own alpha and need the '#'.
  if (digits.size() == 6 && hex(digits, v)) return 0xFF000000u | v;
  if (hash && digits.size() == 8 && hex(digits, v)) return v;
  if (value.rfind(u"rgb(", 0) == 0 && value.back() == u')') {
    int parts[3] = {0, 0, 0};
    int n = 0;
    // Cuts off the four characters of "rgb(" and the closing bracket: of the ten in "rgb(1,2,3)"
    // the five of "1,2,3" remain.
    std::string inner = Ascii(value.substr(4, value.size() - 5));
    size_t at = 0;
    // The position may equal the length once, so an empty item after a last comma is still read
    // and fails. Items after the third are ignored, and fewer than three give the default.
    while (n < 3 && at <= inner.size()) {
      const size_t comma = std::min(inner.find(',', at), inner.size());
      const std::string item = Ascii(dxTrim(std::u16string(inner.begin() + long(at), inner.begin() + long(comma))));
      int x = 0;
      if (auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), x);
          ec != std::errc() || p != item.data() + item.size())
        return defaultValue;
      // Out-of-range parts are clamped: "rgb(255, 0, 300)" gives 0xFFFF00FF.
      parts[n++] = std::clamp(x, 0, 255);
      at = comma + 1;
    }
    if (n == 3) return 0xFF000000u | uint32_t(parts[0]) << 16 | uint32_t(parts[1]) << 8 | uint32_t(parts[2]);
    return defaultValue;
  }
  for (const auto& [color, names] : WordProcessingMLTables().HighlightColors.Items())
    if (color != 0 && (names.FOpenXmlValue == value || names.FWordMLValue == value)) return color;
  return defaultValue;
}

richedit::Color TdxOpenXmlImporter::GetWpSTColorValue(const TdxXmlReader& reader, std::u16string_view name,
                                                      richedit::Color defaultValue) const {
  const auto text = ReadWpAttribute(reader, name);
  // A colour that cannot be read gives the default just as an absent one does, whether or not
  // parse errors are ignored.
  return text ? ParseColor(*text, defaultValue) : defaultValue;
}

richedit::ShadingPattern TdxOpenXmlImporter::GetShadingPatternDef(const TdxXmlReader& reader, std::u16string_view name,
                                                                 richedit::ShadingPattern defaultValue) const {
  return GetWpEnumValue(reader, name, defaultValue, WordProcessingMLTables().ShadingPatterns);
}
