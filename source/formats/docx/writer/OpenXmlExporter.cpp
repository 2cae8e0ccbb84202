// The package: part order, names, content types, relationships, headers,
// footers, notes, web settings, media and encryption; and the package
// writer's answers to the content writer (numbering, bookmarks, names,
// document defaults, note references, protection).
#include "formats/docx/writer/OpenXmlExporter.h"

#include "formats/containers/encryption/OleCryptoContainer.h"
#include "formats/containers/xml/Base64.h"
#include "formats/docx/writer/WordProcessingMLText.h"

#include <chrono>

using namespace richedit;

namespace {

constexpr std::u16string_view kWordNamespace = u"http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::u16string_view kRelationshipsNamespace =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::u16string_view kPackageRelationshipsNamespace =
    u"http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::u16string_view kContentTypesNamespace = u"http://schemas.openxmlformats.org/package/2006/content-types";
// The trailing slash matters: callers append a bare word such as styles or header to form the full
// relationship type.
constexpr std::u16string_view kRelationshipTypeBase =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

constexpr std::u16string_view kContentTypeBase = u"application/vnd.openxmlformats-officedocument.wordprocessingml.";

// The base ends in a dot, so a caller passes just the tail: styles+xml becomes
// application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml.
std::u16string ContentType(std::u16string_view part) { return std::u16string(kContentTypeBase) + std::u16string(part); }

// Prefixes and namespaces of every root element of the document's stories.
const std::pair<const char16_t*, const char16_t*> kRootNamespaces[] = {
    {u"w", u"http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
    {u"wps", u"http://schemas.microsoft.com/office/word/2010/wordprocessingShape"},
    {u"mc", u"http://schemas.openxmlformats.org/markup-compatibility/2006"},
    {u"w10", u"urn:schemas-microsoft-com:office:word"},
    {u"v", u"urn:schemas-microsoft-com:vml"},
    {u"wp14", u"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing"}};
// Has to stay equal to the mc entry of kRootNamespaces, because the Ignorable attribute is written
// with that prefix and this namespace.
constexpr std::u16string_view kMarkupCompatibilityNamespace = u"http://schemas.openxmlformats.org/markup-compatibility/2006";

// A plain function rather than a lambda, so that Export can hand its address to
// TdxOLECryptoContainer::Encrypt as the encryptor factory.
std::unique_ptr<TdxOLECryptoContainerEncryptor> CreateStandardEncryptor() {
  return std::make_unique<TdxOLECryptoContainerEncryptorStandard>();
}

}  // namespace

// Linear search in insertion order, so the first of several equal keys wins. On a miss value is
// cleared, and a caller never keeps a stale string.
bool TdxPairStringList::TryGetValue(std::u16string_view key, std::u16string& value) const {
  for (const auto& item : items_)
    if (item.first == key) {
      value = item.second;
      return true;
    }
  value.clear();
  return false;
}

// Relies on TryGetValue leaving value empty on a miss. A missing key and a key stored with an
// empty value therefore look the same here; use TryGetValue where the difference matters.
std::u16string TdxPairStringList::GetItems(std::u16string_view key) const {
  std::u16string value;
  TryGetValue(key, value);
  return value;
}

// If the model has no stored OpenXml options, or they are of another type, the cast yields null
// and FOpenXmlOptions keeps its initial values.
TdxOpenXmlExporter::TdxOpenXmlExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options)
    : TdxWordProcessingMLBaseExporter(model, std::move(options)) {
  // The model's own OpenXml options decide, not the options of this save.
  if (auto* stored = dynamic_cast<const IdxExporterOptions*>(DocumentModel().PredefinedOptions(false, DocumentFormat::OpenXml)))
    FOpenXmlOptions.CopyFrom(*stored);
}

TdxOpenXmlExporter::~TdxOpenXmlExporter() = default;

std::u16string_view TdxOpenXmlExporter::GetWordProcessingNamespace() const { return kWordNamespace; }

// Export ------------------------------------------------------------------------------------

void TdxOpenXmlExporter::Export(TStream& output) {
  const std::u16string& password = DocumentModel().EncryptionProperties.Password;
  // Without a password the package goes straight to the destination, so an exception halfway
  // through can leave a partial file there.
  if (password.empty()) {
    FOutputStream = &output;
    ExportPackage();
    return;
  }
  // Nothing reaches the destination before the whole package exists.
  TMemoryStream package;
  FOutputStream = &package;
  ExportPackage();
  TdxOLECryptoContainer::Encrypt(package, output, &CreateStandardEncryptor, password);
}

// The order of steps carries data. Writing the document part fills the header, footer and image
// tables, and the notes add content types and relations of their own, so the content types and the
// document relations have to come after them. CreatePart finishes before its AddPackageContent
// call starts, which means headers and pictures met in the body are handed to the package before
// document.xml itself.
void TdxOpenXmlExporter::ExportPackage() {
  // Checked before the archive is built, since the next line dereferences the stream.
  if (!FOutputStream) throw EdxRichEditException("OutputStream is nil");
  FPackage = std::make_unique<TdxInternalZipArchive>(*FOutputStream);
  InitializeExport();
  const richedit::DocumentModel& model = DocumentModel();
  AddPackageContent(u"word\\document.xml", CreatePart([this] { ExportDocumentContent(); }));
  ExportStyles();
  ExportNumbering();
  ExportSettings();
  if (model.DocumentCapabilities.FootNotesAllowed) ExportNotes(true);
  if (model.DocumentCapabilities.EndNotesAllowed) ExportNotes(false);
  if (model.WebSettings.IsBodyMarginsSet) ExportWebSettings();
  ExportPackageRelations();
  ExportContentTypes();
  ExportDocumentRelations();
  FPackage->Close();
  FPackage.reset();
}

// Resets everything a previous run may have left, so that one exporter can save twice without
// carrying over part numbers, relations or shortened names.
void TdxOpenXmlExporter::InitializeExport() {
  FImageCounter = 0;
  FHeaderCounter = 0;
  FFooterCounter = 0;
  // Both stacks start with one level, which belongs to the document part and stays at the bottom
  // for the whole export. ExportDocumentRelations reads it through front().
  FImageRelationsTableStack.assign(1, {});
  FExportedImageTableStack.assign(1, {});
  FHeaderRelationsTable = {};
  FFooterRelationsTable = {};
  FFootNoteRelationsTable = {};
  FEndNoteRelationsTable = {};
  FUsedContentTypes = {};
  FOverriddenContentTypes = {};
  FFootNotes.clear();
  FEndNotes.clear();
  FBookmarkNames.clear();
  FStyleNames.clear();
  FIgnorableNamespaces.clear();
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  // The low 32 bits of a millisecond count, in hex. The leading letter is needed because
  // relationship Ids are XML ids, which may not begin with a digit. ExportPackageRelations writes
  // the value.
  FDocumentRelationId = u"R" + HexDigits(uint32_t(ticks), 8);
  // No default is registered for the xml extension, so an XML part that is added to the package
  // needs its own AddOverride call or it has no content type.
  FUsedContentTypes.Add(u"rels", u"application/vnd.openxmlformats-package.relationships+xml");
  AddOverride(u"/word/document.xml", ContentType(u"document.main+xml"));
}

// Builds a part in a compressed stream of its own, with the scope making that stream's writer the
// current one while content runs. This is what allows parts to nest: a header can be produced in
// the middle of the document part without mixing the two outputs.
std::unique_ptr<TdxCompressedStream> TdxOpenXmlExporter::CreatePart(const Operation& content) {
  return CreateCompressedXmlContent([&](ktv::TdxXmlWriter& writer) {
    ContentWriterScope scope(*this, &writer);
    content();
  });
}

// Part names here start with a slash and use forward slashes, as in /word/styles.xml, while the
// same part is named word\styles.xml in the AddPackageContent calls. The two spellings must be
// kept in step.
void TdxOpenXmlExporter::AddOverride(std::u16string partName, std::u16string contentType) {
  FOverriddenContentTypes.Add(std::move(partName), std::move(contentType));
}

// Writes attributes only, so it has to follow the root's start element directly, before any child
// or text is written.
void TdxOpenXmlExporter::ExportRootNamespaces() {
  FIgnorableNamespaces.clear();
  for (const auto& [prefix, ns] : kRootNamespaces) FDocumentContentWriter->WriteAttributeString(u"xmlns", prefix, {}, ns);
  // A reader that does not know an ignorable namespace skips its markup instead of rejecting the
  // file. A prefix listed here must also be declared in kRootNamespaces.
  FIgnorableNamespaces.push_back(u"wp14");
  if (!FIgnorableNamespaces.empty()) {
    std::u16string joined;
    // Ignorable is a space-separated list. The separator is added only from the second prefix on,
    // so a single entry gives wp14 with no stray blank.
    for (const auto& prefix : FIgnorableNamespaces) joined += (joined.empty() ? u"" : u" ") + prefix;
    WriteAttr(u"mc", u"Ignorable", joined, kMarkupCompatibilityNamespace);
    FIgnorableNamespaces.clear();
  }
}

void TdxOpenXmlExporter::ExportDocumentContent() {
  const richedit::DocumentModel& model = DocumentModel();
  WriteWpStartElement(u"document");
  ExportRootNamespaces();
  // A colour value of 0 counts as no page background, and the element is left out. When present it
  // must come before the body.
  if (model.DocumentProperties.PageBackColor != 0) {
    WriteWpStartElement(u"background");
    WriteWpStringAttr(u"color", ConvertColorToString(model.DocumentProperties.PageBackColor));
    WriteWpEndElement();
  }
  WriteWpStartElement(u"body");
  // The qualified call runs the base class's walk over the model, which calls back into this class
  // for the content. It does not go through Export(TStream&), which would start a new package.
  TdxDocumentModelExporter::Export();
  // WordprocessingML keeps the last section's properties as the final child of the body, so this
  // comes after all the content. The model must hold at least one section, as back() on an empty
  // list is undefined.
  ExportSectionProperties(model.Sections.back());
  WriteWpEndElement();
  WriteWpEndElement();
}

void TdxOpenXmlExporter::ExportStyles() {
  AddPackageContent(u"word\\styles.xml", CreatePart([this] { ExportStylesContent(); }));
}

void TdxOpenXmlExporter::ExportNumbering() {
  AddPackageContent(u"word\\numbering.xml", CreatePart([this] { ExportNumberingContent(); }));
}

void TdxOpenXmlExporter::ExportSettings() {
  AddPackageContent(u"word\\settings.xml", CreatePart([this] {
                      WriteWpStartElement(u"settings");
                      ExportSettingsContent();
                      WriteWpEndElement();
                    }));
}

// Works in two passes: the first marks the notes that some run refers to, the second collects
// their indexes in ascending order. With four notes and references to 3, 1 and 3 again, the part
// holds notes 1 and 3, each once. References with an index out of range, or found in the note's
// own text, do not count.
void TdxOpenXmlExporter::ExportNotes(bool footNotes) {
  richedit::DocumentModel& model = DocumentModel();
  auto& notes = footNotes ? model.FootNotes : model.EndNotes;
  std::vector<int32_t>& collected = footNotes ? FFootNotes : FEndNotes;
  // One pass over every story: a note is referenced from outside its own text.
  std::vector<bool> referenced(notes.size(), false);
  const RunKind kind = footNotes ? RunKind::FootNote : RunKind::EndNote;
  for (const richedit::PieceTable* table : model.GetPieceTables())
    for (const Run& run : table->Runs())
      if (run.Kind == kind && run.ObjectIndex >= 0 && run.ObjectIndex < int32_t(notes.size()) &&
          notes[size_t(run.ObjectIndex)].Content.get() != table)
        referenced[size_t(run.ObjectIndex)] = true;
  for (size_t i = 0; i < notes.size(); ++i)
    if (referenced[i]) collected.push_back(int32_t(i));
  // Stops before anything is registered, so a document without referenced notes gets no part, no
  // content type and no relation for them.
  if (collected.empty()) return;
  const std::u16string name = footNotes ? u"footnotes" : u"endnotes";
  // Pictures in notes are related from the notes part itself.
  PushImageTables();
  // Popping in a destructor keeps the image tables balanced even when writing the part throws.
  struct Pop {
    TdxOpenXmlExporter& exporter;
    ~Pop() { exporter.PopImageTables(); }
  } pop{*this};
  // Each note keeps its index in the model's collection as its id, with gaps where unreferenced
  // notes were skipped. The reference elements in the text write the same index, so renumbering
  // here would break them.
  AddPackageContent(u"word\\" + name + u".xml", CreatePart([&] {
                      WriteWpStartElement(name);
                      ExportRootNamespaces();
                      for (int32_t index : collected)
                        ExportNote(*FDocumentContentWriter, *notes[size_t(index)].Content,
                                   footNotes ? u"footnote" : u"endnote", index);
                      WriteWpEndElement();
                    }));
  // Can be tested only now, because the picture relations are collected while the notes are being
  // written. The relations part must be called after the part it serves, as in
  // word\_rels\footnotes.xml.rels, or readers will not find it.
  if (!FImageRelationsTableStack.back().empty()) {
    const auto& relations = FImageRelationsTableStack.back();
    AddPackageContent(u"word\\_rels\\" + name + u".xml.rels",
                      CreatePart([&] { ExportRelationships(relations, u"image"); }));
  }
  AddOverride(u"/word/" + name + u".xml", ContentType(name + u"+xml"));
  (footNotes ? FFootNoteRelationsTable : FEndNoteRelationsTable)
      .Add(footNotes ? u"RelFnt1" : u"RelEnt1", name + u".xml");
}

// Stores the body margins as a single div marked as the body, converted from model units to twips.
// ExportPackage calls it only when IsBodyMarginsSet is true, and ExportDocumentRelations tests the
// same flag.
void TdxOpenXmlExporter::ExportWebSettings() {
  const WebSettings& web = DocumentModel().WebSettings;
  AddPackageContent(u"word\\webSettings.xml", CreatePart([&] {
                      WriteWpStartElement(u"webSettings");
                      WriteWpStartElement(u"divs");
                      WriteWpStartElement(u"div");
                      WriteWpIntAttr(u"id", GetWebSettingsDivId());
                      WriteWpIntValue(u"bodyDiv", 1);
                      WriteWpIntValue(u"marLeft", UnitConverter::ModelUnitsToTwips(web.LeftMargin));
                      WriteWpIntValue(u"marRight", UnitConverter::ModelUnitsToTwips(web.RightMargin));
                      WriteWpIntValue(u"marTop", UnitConverter::ModelUnitsToTwips(web.TopMargin));
                      WriteWpIntValue(u"marBottom", UnitConverter::ModelUnitsToTwips(web.BottomMargin));
                      WriteWpEndElement();
                      WriteWpEndElement();
                      WriteWpEndElement();
                    }));
  AddOverride(u"/word/webSettings.xml", ContentType(u"webSettings+xml"));
}

// The package's entry point: readers start from this relation to find the main document. Its
// target is absolute, counted from the package root.
void TdxOpenXmlExporter::ExportPackageRelations() {
  AddPackageContent(u"_rels\\.rels", CreatePart([this] {
                      WriteStartElement({}, u"Relationships", kPackageRelationshipsNamespace);
                      WriteStartElement({}, u"Relationship", kPackageRelationshipsNamespace);
                      WriteStringAttr(u"Id", FDocumentRelationId);
                      WriteStringAttr(u"Type", std::u16string(kRelationshipTypeBase) + u"officeDocument");
                      WriteStringAttr(u"Target", u"/word/document.xml");
                      WriteEndElement();
                      WriteEndElement();
                    }));
}

// Must run after the last part that registers an extension or an override, since later additions
// would not reach the file. Default entries give a type by file extension, and Override entries
// give one for a single part and take precedence.
void TdxOpenXmlExporter::ExportContentTypes() {
  AddOverride(u"/word/styles.xml", ContentType(u"styles+xml"));
  AddOverride(u"/word/settings.xml", ContentType(u"settings+xml"));
  AddOverride(u"/word/numbering.xml", ContentType(u"numbering+xml"));
  AddPackageContent(u"[Content_Types].xml", CreatePart([this] {
                      WriteStartElement({}, u"Types", kContentTypesNamespace);
                      for (const auto& [extension, type] : FUsedContentTypes.Items()) {
                        WriteStartElement({}, u"Default", kContentTypesNamespace);
                        WriteStringAttr(u"Extension", extension);
                        WriteStringAttr(u"ContentType", type);
                        WriteEndElement();
                      }
                      for (const auto& [part, type] : FOverriddenContentTypes.Items()) {
                        WriteStartElement({}, u"Override", kContentTypesNamespace);
                        WriteStringAttr(u"PartName", part);
                        WriteStringAttr(u"ContentType", type);
                        WriteEndElement();
                      }
                      WriteEndElement();
                    }));
}

// Used for parts whose relations all have one type, here the pictures of a header, footer or notes
// part. Each id must equal the one written in that part's markup.
void TdxOpenXmlExporter::ExportRelationships(const std::vector<std::pair<std::u16string, std::u16string>>& relations,
                                             std::u16string_view type) {
  WriteStartElement({}, u"Relationships", kPackageRelationshipsNamespace);
  for (const auto& [id, target] : relations) {
    WriteStartElement({}, u"Relationship", kPackageRelationshipsNamespace);
    WriteStringAttr(u"Id", id);
    WriteStringAttr(u"Type", std::u16string(kRelationshipTypeBase) + std::u16string(type));
    WriteStringAttr(u"Target", target);
    WriteEndElement();
  }
  WriteEndElement();
}

void TdxOpenXmlExporter::ExportDocumentRelations() {
  AddPackageContent(u"word\\_rels\\document.xml.rels", CreatePart([this] {
                      WriteStartElement({}, u"Relationships", kPackageRelationshipsNamespace);
                      // Repeats the element layout of ExportRelationships, because the relations
                      // of the document part share one root element but differ in type.
                      auto relation = [&](std::u16string_view id, std::u16string_view type, std::u16string_view target) {
                        WriteStartElement({}, u"Relationship", kPackageRelationshipsNamespace);
                        WriteStringAttr(u"Id", id);
                        WriteStringAttr(u"Type", std::u16string(kRelationshipTypeBase) + std::u16string(type));
                        WriteStringAttr(u"Target", target);
                        WriteEndElement();
                      };
                      // The bottom level holds just the pictures of the document part. Those of
                      // headers, footers and notes were written to their own relations parts and
                      // popped.
                      for (const auto& [id, target] : FImageRelationsTableStack.front()) relation(id, u"image", target);
                      for (const auto& [id, target] : FHeaderRelationsTable.Items()) relation(id, u"header", target);
                      for (const auto& [id, target] : FFooterRelationsTable.Items()) relation(id, u"footer", target);
                      for (const auto& [id, target] : FFootNoteRelationsTable.Items()) relation(id, u"footnotes", target);
                      for (const auto& [id, target] : FEndNoteRelationsTable.Items()) relation(id, u"endnotes", target);
                      // Relative targets resolve against the folder of document.xml, so styles.xml
                      // means /word/styles.xml.
                      relation(u"RelStyle1", u"styles", u"styles.xml");
                      // Same condition as in ExportPackage. If the two ever differ, the relation
                      // would point to a part that does not exist, or the part would be
                      // unreachable.
                      if (DocumentModel().WebSettings.IsBodyMarginsSet)
                        relation(u"RelWebSettings1", u"webSettings", u"webSettings.xml");
                      relation(u"RelNum1", u"numbering", u"numbering.xml");
                      relation(u"RelSettings1", u"settings", u"settings.xml");
                      WriteEndElement();
                    }));
}

// Media -------------------------------------------------------------------------------------

void TdxOpenXmlExporter::PushImageTables() {
  FImageRelationsTableStack.emplace_back();
  FExportedImageTableStack.emplace_back();
}

void TdxOpenXmlExporter::PopImageTables() {
  FImageRelationsTableStack.pop_back();
  FExportedImageTableStack.pop_back();
}

// The counter runs across the whole package, unlike the tables, so that pictures of different
// parts never share a file name. The first is image1.
std::u16string TdxOpenXmlExporter::GenerateImageId() { return u"image" + IntText(++FImageCounter); }

// Returns the relation id for a picture in the current part, storing the picture on first use. An
// index out of range or a picture that cannot be packaged gives nullopt, and the caller has
// nothing to refer to. The cache is per part: a picture used twice in the body is stored once, but
// used in the body and in a header it is stored twice, under two numbers.
std::optional<std::u16string> TdxOpenXmlExporter::ExportImageReference(int32_t imageIndex) {
  const richedit::DocumentModel& model = DocumentModel();
  if (imageIndex < 0 || imageIndex >= model.Images.Count()) return std::nullopt;
  auto& exported = FExportedImageTableStack.back();
  if (const auto it = exported.find(imageIndex); it != exported.end()) return it->second;
  TdxPackageImage image;
  if (!GetPackageImage(model.Images[imageIndex], image)) return std::nullopt;
  // Taken only after the picture has been converted, so a failure does not use up a number.
  const std::u16string imageId = GenerateImageId();
  std::u16string known;
  // An extension may appear only once among the Default entries, so the first content type
  // registered for it stays.
  if (!FUsedContentTypes.TryGetValue(image.Extension, known)) FUsedContentTypes.Add(image.Extension, image.ContentType);
  const std::u16string file = imageId + u"." + image.Extension;
  // Decides the folder for both the stored file and the relation target, which must agree. For
  // image1.png that is word\media\image1.png with /word/media/image1.png, or media\image1.png with
  // /media/image1.png.
  const bool alternate = FOpenXmlOptions.AlternateImageFolder;
  AddPackageImage((alternate ? u"word\\media\\" : u"media\\") + file, image);
  const std::u16string relationId = GenerateImageRelationId(imageId);
  FImageRelationsTableStack.back().emplace_back(relationId, (alternate ? u"/word/media/" : u"/media/") + file);
  exported.emplace(imageIndex, relationId);
  return relationId;
}

// Headers and footers --------------------------------------------------------------------------

void TdxOpenXmlExporter::ExportFirstPageHeader(HeaderFooter& header, bool linked) {
  ExportHeaderFooter(header, linked, true, u"first");
}
void TdxOpenXmlExporter::ExportOddPageHeader(HeaderFooter& header, bool linked) {
  // WordprocessingML has no odd type. The default header serves the pages that neither first nor
  // even claims, and the same goes for the footer below.
  ExportHeaderFooter(header, linked, true, u"default");
}
void TdxOpenXmlExporter::ExportEvenPageHeader(HeaderFooter& header, bool linked) {
  ExportHeaderFooter(header, linked, true, u"even");
}
void TdxOpenXmlExporter::ExportFirstPageFooter(HeaderFooter& footer, bool linked) {
  ExportHeaderFooter(footer, linked, false, u"first");
}
void TdxOpenXmlExporter::ExportOddPageFooter(HeaderFooter& footer, bool linked) {
  ExportHeaderFooter(footer, linked, false, u"default");
}
void TdxOpenXmlExporter::ExportEvenPageFooter(HeaderFooter& footer, bool linked) {
  ExportHeaderFooter(footer, linked, false, u"even");
}

// Writes the story as a part of its own and then a reference to it in the part that was being
// written. Headers and footers count separately, so the first of each gives header1.xml with
// RelHdr1 and footer1.xml with RelFtr1.
void TdxOpenXmlExporter::ExportHeaderFooter(HeaderFooter& story, bool linkedToPrevious, bool header,
                                            std::u16string_view type) {
  // A linked story writes no reference at all, and that absence is what tells the reader to take
  // over the previous section's header or footer.
  if (linkedToPrevious || !story.Content) return;
  // Pictures in the story have to be related from the header or footer part, so they must not land
  // in the document's table. The inner block ends the level before the reference is written.
  PushImageTables();
  std::u16string relationId;
  {
    struct Pop {
      TdxOpenXmlExporter& exporter;
      ~Pop() { exporter.PopImageTables(); }
    } pop{*this};
    const int32_t counter = header ? ++FHeaderCounter : ++FFooterCounter;
    const std::u16string fileName = (header ? u"header" : u"footer") + IntText(counter) + u".xml";
    AddPackageContent(u"word\\" + fileName, CreatePart([&] {
                        WriteWpStartElement(header ? u"hdr" : u"ftr");
                        ExportRootNamespaces();
                        PerformExportPieceTable(*story.Content, [this] { ExportPieceTable(); });
                        WriteWpEndElement();
                      }));
    AddOverride(u"/word/" + fileName, ContentType(header ? u"header+xml" : u"footer+xml"));
    if (!FImageRelationsTableStack.back().empty()) {
      const auto& relations = FImageRelationsTableStack.back();
      AddPackageContent(u"word\\_rels\\" + fileName + u".rels",
                        CreatePart([&] { ExportRelationships(relations, u"image"); }));
    }
    // The same id goes into the relations table and into the reference element below; that match
    // is what connects the two.
    relationId = (header ? u"RelHdr" : u"RelFtr") + IntText(counter);
    (header ? FHeaderRelationsTable : FFooterRelationsTable).Add(relationId, fileName);
  }
  WriteWpStartElement(header ? u"headerReference" : u"footerReference");
  WriteWpStringAttr(u"type", type);
  WriteAttr(u"r", u"id", relationId, kRelationshipsNamespace);
  WriteWpEndElement();
}

// The content writer's decisions ------------------------------------------------------------------

std::u16string TdxOpenXmlExporter::ConvertFontName(const std::u16string& name) {
  // Names of up to 31 UTF-16 units pass unchanged, and a name of 32 or more keeps its first 31. No
  // number is added, so long names with the same beginning become equal.
  if (FOpenXmlOptions.LimitFontNameTo31Chars && name.size() >= 32) return name.substr(0, 31);
  return name;
}

// Cuts a name to limit and makes it unique within used. With a limit of 40, a second name with the
// same first 40 characters becomes its first 39 plus 2, and from the tenth on 38 characters plus
// two digits, so the result never grows past the limit.
std::u16string TdxOpenXmlExporter::ShortenName(const std::u16string& name, size_t limit, std::set<std::u16string>& used) {
  std::u16string candidate = name.substr(0, limit);
  for (int32_t n = 2; used.count(candidate); ++n) {
    const std::u16string digits = IntText(n);
    // The comparison guards the unsigned subtraction, which would wrap round if the digits were as
    // long as the limit.
    candidate = name.substr(0, limit > digits.size() ? limit - digits.size() : 0) + digits;
  }
  used.insert(candidate);
  return candidate;
}

void TdxOpenXmlExporter::ExportStyleName(const StyleBase& style) {
  // With both options off the name is written as it stands, commas included. With either one on, a
  // comma splits it into a name and aliases.
  if (!FOpenXmlOptions.AllowAlternateStyleNames && !FOpenXmlOptions.LimitStyleNameTo253Chars) {
    WriteWpStringValue(u"name", style.StyleName);
    return;
  }
  std::u16string name = style.StyleName;
  if (FOpenXmlOptions.LimitStyleNameTo253Chars && name.size() > 253) name = ShortenName(name, 253, FStyleNames);
  if (name.find(u',') == std::u16string::npos) {
    WriteWpStringValue(u"name", name);
    return;
  }
  // Outer commas are dropped first, so that neither the name nor the alias list begins or ends
  // with an empty entry. For example ,Body,Text,Main, gives the name Body and the aliases
  // Text,Main. A name made only of commas trims to nothing, and neither element is written.
  const size_t first = name.find_first_not_of(u',');
  const std::u16string trimmed = first == std::u16string::npos ? u"" : name.substr(first, name.find_last_not_of(u',') - first + 1);
  const size_t comma = trimmed.find(u',');
  const std::u16string head = trimmed.substr(0, comma);
  if (!head.empty()) WriteWpStringValue(u"name", head);
  if (comma != std::u16string::npos) WriteWpStringValue(u"aliases", trimmed.substr(comma + 1));
}

void TdxOpenXmlExporter::ExportBookmarkStart(const Bookmark& bookmark) {
  const auto& bookmarks = PieceTable().Bookmarks;
  // The id is the bookmark's position in the current piece table's array, found by pointer
  // subtraction. The argument must therefore be an element of that very array; a copy would give a
  // meaningless number.
  const int32_t id = int32_t(&bookmark - bookmarks.data());
  std::u16string name = bookmark.Name;
  if (FOpenXmlOptions.LimitBookmarkNameTo40Chars && name.size() > 40) name = ShortenName(name, 40, FBookmarkNames);
  WriteWpStartElement(u"bookmarkStart");
  WriteWpIntAttr(u"id", id);
  WriteWpStringAttr(u"name", name);
  WriteWpEndElement();
}

void TdxOpenXmlExporter::ExportBookmarkEnd(const Bookmark& bookmark) {
  // The end carries no name and pairs with its start by id alone, so it must compute the id
  // exactly as ExportBookmarkStart does.
  WriteWpIntElement(u"bookmarkEnd", u"id", int32_t(&bookmark - PieceTable().Bookmarks.data()));
}

// The schema expects the run defaults before the paragraph defaults, so the two blocks should not
// be swapped.
void TdxOpenXmlExporter::ExportDocumentDefaults() {
  const richedit::DocumentModel& model = DocumentModel();
  WriteWpStartElement(u"docDefaults");
  WriteWpStartElement(u"rPrDefault");
  WriteWpStartElement(u"rPr");
  ExportRunPropertiesCore(model.DefaultCharacterProperties);
  WriteWpEndElement();
  WriteWpEndElement();
  WriteWpStartElement(u"pPrDefault");
  WriteWpStartElement(u"pPr");
  ExportParagraphPropertiesCore(model.DefaultParagraphProperties, true, {}, {}, {});
  WriteWpEndElement();
  WriteWpEndElement();
  WriteWpEndElement();
}

// Adds attributes to the element that is currently open, so the caller must not have written any
// child yet. Without a stored hash nothing is added, and the protection then has no password.
void TdxOpenXmlExporter::ExportDocumentProtectionPassword() {
  const ProtectionProperties& p = DocumentModel().ProtectionProperties;
  if (p.PasswordHash.empty()) return;
  WriteWpStringAttr(u"cryptProviderType", u"rsaFull");
  WriteWpStringAttr(u"cryptAlgorithmClass", u"hash");
  WriteWpStringAttr(u"cryptAlgorithmType", u"typeAny");
  WriteWpIntAttr(u"cryptAlgorithmSid", p.HashAlgorithmType);
  // Raises a count of zero or less to 1, so the file never states fewer than one iteration.
  WriteWpIntAttr(u"cryptSpinCount", std::max(p.HashIterationCount, 1));
  WriteWpStringAttr(u"hash", ktv::dxBase64EncodeBytes(p.PasswordHash));
  if (!p.PasswordPrefix.empty()) WriteWpStringAttr(u"salt", ktv::dxBase64EncodeBytes(p.PasswordPrefix));
}

// The level comes before the list id, as the schema requires. Unlike in ExportStyleNumbering,
// level 0 is written too.
void TdxOpenXmlExporter::ExportParagraphNumbering(const Paragraph& paragraph) {
  WriteWpStartElement(u"numPr");
  WriteWpIntValue(u"ilvl", paragraph.ListLevelIndex);
  WriteWpIntValue(u"numId", GetNumberingListId(paragraph.NumberingListIndex));
  WriteWpEndElement();
}

void TdxOpenXmlExporter::ExportStyleNumbering(int32_t listIndex, int32_t levelIndex) {
  // The value -2 is passed on to GetNumberingListId like a real index, while other negative values
  // mean that the style names no list.
  const bool list = listIndex >= 0 || listIndex == -2;
  // Avoids an empty numPr. List 3 at level 0 writes just numId, no list at level 2 writes just
  // ilvl, and no list at level 0 writes nothing.
  if (!list && levelIndex <= 0) return;
  WriteWpStartElement(u"numPr");
  if (levelIndex > 0) WriteWpIntValue(u"ilvl", levelIndex);
  if (list) WriteWpIntValue(u"numId", GetNumberingListId(listIndex));
  WriteWpEndElement();
}

void TdxOpenXmlExporter::ExportAbstractNumberingList(const AbstractNumberingList& list, int32_t index) {
  WriteWpStartElement(u"abstractNum");
  WriteWpIntAttr(u"abstractNumId", index);
  WriteWpStringValue(u"nsid", ConvertToHex(uint32_t(list.Id)));
  WriteWpStringValue(u"multiLevelType", ConvertValue(Tables().NumberingListTypes, list.Type(), NumberingType::Bullet));
  // A list that defines a numbering style takes precedence over one that refers to a style, so at
  // most one of the two links is written.
  if (list.StyleLinkIndex >= 0) {
    WriteWpStringValue(u"tmpl", ConvertToHex(uint32_t(list.TemplateCode)));
    WriteWpStringValue(u"styleLink", StyleId(u'N', list.StyleLinkIndex));
  } else if (list.NumberingStyleReferenceIndex >= 0) {
    WriteWpStringValue(u"tmpl", ConvertToHex(uint32_t(list.TemplateCode)));
    WriteWpStringValue(u"numStyleLink", StyleId(u'N', list.NumberingStyleReferenceIndex));
  }
  // A list that only refers to a numbering style gets its levels from there and writes none. Lists
  // that define a style, or have no link at all, must carry their own.
  if (list.StyleLinkIndex >= 0 || list.NumberingStyleReferenceIndex < 0) ExportListLevels(list.Levels);
  WriteWpEndElement();
}

void TdxOpenXmlExporter::ExportNumberingList(const NumberingList& list, int32_t index) {
  WriteWpStartElement(u"num");
  // Shifted by one because numId 0 means no numbering in WordprocessingML; list 0 is written as 1.
  // The abstractNumId below is not shifted, since ExportAbstractNumberingList writes its index
  // unchanged.
  WriteWpIntAttr(u"numId", index + 1);
  WriteWpIntValue(u"abstractNumId", list.AbstractNumberingListIndex);
  ExportLevelOverrides(list);
  WriteWpEndElement();
}

void TdxOpenXmlExporter::ExportListLevelNumberFormat(const ListLevelProperties& properties) {
  WriteWpStringValue(u"numFmt", ConvertValue(Tables().NumberingFormats, properties.Format, NumberingFormat::Decimal));
}

// The note's index in its collection, as the notes part numbers it.
void TdxOpenXmlExporter::ExportFootNoteReference(const Run& run) { WriteWpIntElement(u"footnoteReference", u"id", run.ObjectIndex); }
// Endnotes are counted in their own collection, so an endnote and a footnote may carry the same id
// without clashing.
void TdxOpenXmlExporter::ExportEndNoteReference(const Run& run) { WriteWpIntElement(u"endnoteReference", u"id", run.ObjectIndex); }
