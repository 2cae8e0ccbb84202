// The HTML writer: its options, the address service for pictures and the
// linked style sheet, the content exporter that turns the document into a
// control tree over the document walker, the page exporter that builds the
// page around it and encodes it, and the registry entry (format 3).
#pragma once

#include "formats/containers/richtext/DocumentModelExporter.h"
#include "formats/containers/richtext/FormatRegistry.h"
#include "formats/html/export/WebControls.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// SetOption casts a position in its name list to these six enums. Reordering or inserting a value
// here means changing the matching list there, or names will select the wrong value without an
// error.
enum class TdxHtmlNumberingListExportFormat { PlainTextFormat, HtmlFormat };
// Style puts the sheet into the page, Link writes it to a file and refers to it, and Inline makes
// the page exporter add no sheet at all.
enum class TdxCssPropertiesExportType { Style, Link, Inline };
// Body yields a fragment that starts at the body element, for use inside another page.
enum class TdxExportRootTag { Html, Body };
// Absolute works by leaving the relative address empty, which the file provider answers with full
// file paths.
enum class TdxUriExportType { Relative, Absolute };
enum class TdxHtmlFontUnit { Point, Pixel };
enum class TdxExportImageSize { Auto, Always };

// Plain public fields with their defaults. SetOption checks what it is given, but code that
// assigns a field directly must keep to the valid range itself. The target address and the
// encoding come from the base class and are treated apart when copying.
class TdxHtmlDocumentExporterOptions : public TdxDocumentExporterOptions {
 public:
  TdxHtmlDocumentExporterOptions();
  void CopyFrom(const IdxExporterOptions& source) override;
  // Sets an option by its name ("UseHtml5", "Encoding", ...) from a text;
  // false, with the reason in error, for an unknown name or a bad value.
  bool SetOption(std::u16string_view name, std::u16string_view value, std::string* error = nullptr);

  // In the four note settings an empty string means "not set". These getters supply the default at
  // the time of reading, so the field stays empty and a copy of the options is still unset.
  std::u16string ActualFootNoteNumberStringFormat() const;
  std::u16string ActualEndNoteNumberStringFormat() const;
  std::u16string ActualFootNoteNamePrefix() const { return FootNoteNamePrefix.empty() ? u"_ftn" : FootNoteNamePrefix; }
  std::u16string ActualEndNoteNamePrefix() const { return EndNoteNamePrefix.empty() ? u"_endn" : EndNoteNamePrefix; }

  TdxHtmlNumberingListExportFormat HtmlNumberingListExportFormat = TdxHtmlNumberingListExportFormat::HtmlFormat;
  TdxCssPropertiesExportType CssPropertiesExportType = TdxCssPropertiesExportType::Style;
  TdxExportRootTag ExportRootTag = TdxExportRootTag::Html;
  TdxUriExportType UriExportType = TdxUriExportType::Relative;
  // Read once, in the constructor of TdxHtmlExporter, to choose the address provider. Changing it
  // on shared options afterwards has no effect on that exporter.
  bool EmbedImages = false;
  std::u16string TabMarker = u"\t";
  TdxHtmlFontUnit FontUnit = TdxHtmlFontUnit::Point;
  bool UnderlineTocHyperlinks = true;
  // By name only 1 to 4800 is accepted.
  int32_t OverrideImageResolution = 96;
  std::u16string FootNoteNumberStringFormat, EndNoteNumberStringFormat;
  std::u16string FootNoteNamePrefix, EndNoteNamePrefix;
  bool DisposeConvertedImagesImmediately = true;
  bool DefaultCharacterPropertiesExportToCss = true;
  TdxExportImageSize ExportImageSize = TdxExportImageSize::Auto;
  bool KeepExternalImageSize = false;
  // In the page frame this chooses the short doctype and drops the XHTML and VML namespaces.
  bool UseHtml5 = false;
  bool IgnoreParagraphOutlineLevel = false;
  bool ScaleEmbeddedImages = false;
};

// A picture as it is published: its encoded bytes and raw format.
struct TdxHtmlPublishedImage {
  // Decides both the file extension and the MIME type; None is treated as PNG.
  richedit::OfficeImageFormat Format = richedit::OfficeImageFormat::None;
  std::vector<uint8_t> Bytes;
  std::u16string Key;  // equal keys are stored once
};

// Where pictures and the linked style sheet go, and their addresses.
class IdxUriProviderService {
 public:
  // Virtual because the page exporter holds and deletes its provider through this base type.
  virtual ~IdxUriProviderService() = default;
  // The picture's name is appended directly to rootUri and relativeUri, so both must end in a
  // slash. An empty relativeUri asks for an absolute address.
  virtual std::u16string CreateImageUri(const std::u16string& rootUri, const TdxHtmlPublishedImage& image,
                                        const std::u16string& relativeUri) = 0;
  // Takes the complete text of the sheet and returns the address for the link element. The page
  // exporter calls it only in Link mode and only when there are classes.
  virtual std::u16string CreateCssUri(const std::u16string& rootUri, const std::u16string& cssText,
                                      const std::u16string& relativeUri) = 0;
};

// Stores each picture once in the folder (rootUri) and answers its address
// below relativeUri; the style sheet is "stylesheet.css" there.
class TdxFileUriProvider : public IdxUriProviderService {
 public:
  std::u16string CreateImageUri(const std::u16string& rootUri, const TdxHtmlPublishedImage& image,
                                const std::u16string& relativeUri) override;
  std::u16string CreateCssUri(const std::u16string& rootUri, const std::u16string& cssText,
                              const std::u16string& relativeUri) override;

 private:
  // Address by picture key. It lives as long as the provider, so rendering twice with one exporter
  // reuses the files already written.
  std::unordered_map<std::u16string, std::u16string> FStored;
  // Number of the last file name given out, raised before use, so names start at 1.
  int32_t FImageCount = 0;
};

// Pictures as "data:" addresses; style sheets go to the file provider.
class TdxDataStringUriProvider : public TdxFileUriProvider {
 public:
  // Overrides only the picture half: with embedded pictures and Link mode, "stylesheet.css" is
  // still written to the folder by the inherited CreateCssUri.
  std::u16string CreateImageUri(const std::u16string& rootUri, const TdxHtmlPublishedImage& image,
                                const std::u16string& relativeUri) override;
};

std::u16string HtmlImageMimeType(richedit::OfficeImageFormat format);

// Answers picture addresses through the provider (none: pictures are left out).
class TdxServiceBasedImageRepository {
 public:
  // The service is not owned and must outlive the repository; the two addresses are kept as the
  // repository's own strings.
  TdxServiceBasedImageRepository(IdxUriProviderService* service, std::u16string rootUri, std::u16string relativeUri)
      : FService(service), FRootUri(std::move(rootUri)), FRelativeUri(std::move(relativeUri)) {}
  // An empty result means there is no provider, so a caller must be ready for a picture without an
  // address. The method is const, yet the call can write a file and change the provider's state.
  std::u16string GetImageSource(const TdxHtmlPublishedImage& image) const {
    return FService ? FService->CreateImageUri(FRootUri, image, FRelativeUri) : std::u16string();
  }

 private:
  IdxUriProviderService* FService;
  std::u16string FRootUri, FRelativeUri;
};

// The look of a stretch of text as a plain value, so that two stretches can be compared as a
// whole.
struct TdxHtmlExporterTextProperties {
  std::u16string FontName;
  bool Bold = false, Italic = false;
  richedit::Color ForeColor = 0xFF000000u, BackColor = kHtmlNoBackground;
  bool Underline = false, Strikeout = false, AllCaps = false;
  richedit::CharacterScript Script = richedit::CharacterScript::Normal;
  int32_t DoubleFontSize = 24;
  // Defaulted, so it compares all members, and a field added later takes part without further
  // work.
  bool operator==(const TdxHtmlExporterTextProperties&) const = default;
};

// Walks the document and builds controls instead of text. New controls hang below the top of a
// control stack, which mirrors the elements open at that moment. The exporter owns controls
// through FObjectsToDelete, so it has to stay alive until the tree has been rendered; RenderPage
// keeps it as a local for that reason.
class TdxHtmlContentExporter : public TdxDocumentModelExporter {
 public:
  // Images and scripts are kept as references, so both must outlive this object. The page exporter
  // passes its own members.
  TdxHtmlContentExporter(richedit::DocumentModel* model, std::shared_ptr<TdxHtmlDocumentExporterOptions> options,
                         const TdxServiceBasedImageRepository& images, IdxScriptContainer& scripts);
  ~TdxHtmlContentExporter() override;
  // Fills the control with the body content.
  void Export(TdxWebControlBase& parent);
  void Export(TStream& output) override;
  const char* ClassName() const override { return "TdxHtmlContentExporter"; }

 protected:
  void ExportTableCell(richedit::TableCell& cell, const TdxTableInfo& tableInfo) override;
  void ExportDocument() override;
  void ExportEndNoteRun(const richedit::Run& run) override;
  void ExportFootNoteRun(const richedit::Run& run) override;
  // The six header and footer overrides are empty on purpose of format: a page that scrolls has no
  // sheets to repeat them on, so their content doesn't reach the HTML.
  void ExportFirstPageHeader(richedit::HeaderFooter&, bool) override {}
  void ExportOddPageHeader(richedit::HeaderFooter&, bool) override {}
  void ExportEvenPageHeader(richedit::HeaderFooter&, bool) override {}
  void ExportFirstPageFooter(richedit::HeaderFooter&, bool) override {}
  void ExportOddPageFooter(richedit::HeaderFooter&, bool) override {}
  void ExportEvenPageFooter(richedit::HeaderFooter&, bool) override {}
  void ExportFieldCodeStartRun(const richedit::Run& run) override;
  void ExportFieldCodeEndRun(const richedit::Run& run) override;
  void ExportFieldResultEndRun(const richedit::Run& run) override;
  void ExportFloatingObjectAnchorRun(const richedit::Run& run) override;
  void ExportInlinePictureRun(const richedit::Run& run) override;
  int32_t ExportParagraph(int32_t paragraphIndex) override;
  void ExportRow(richedit::TableRow& row, const TdxTableInfo& tableInfo) override;
  int32_t ExportTable(const TdxTableInfo& tableInfo) override;
  void ExportTextRun(const richedit::Run& run) override;
  // A cell in the document model closes with a paragraph even after a nested table. An HTML cell
  // may end with the table itself, so that paragraph would only add an empty line.
  bool ShouldSkipCellEndParagraphAfterNestedTable() const override { return true; }
  void ExportBookmarkStart(const richedit::Bookmark& bookmark) override;
  void ExportBookmarkEnd(const richedit::Bookmark& bookmark) override;

 private:
  template <class T, class... Args>
  T* Create(Args&&... args);
  // Needs at least one control on the stack; reading the back of an empty vector is undefined.
  TdxWebControlBase* Current() const { return FControlStack.back(); }
  // Stores the pointer only and takes no ownership. Each push needs its matching pop, or later
  // content lands in the wrong element.
  void PushControl(TdxWebControlBase* control) { FControlStack.push_back(control); }
  void PopControl() { FControlStack.pop_back(); }
  void PopDownTo(TdxWebControlBase* control);
  bool InlineMode() const;
  void ApplyStyle(TdxHtmlGenericControl& control, const TdxCssStyleCollection& style);

  // Text.
  std::u16string PreprocessHtmlContentText(std::u16string_view text);
  void AppendText(TdxWebControlBase& control, std::u16string_view text);
  TdxHtmlExporterTextProperties CreateTextProperties(const richedit::CharacterProperties& properties) const;
  TdxHtmlExporterTextProperties CreateTextProperties(const richedit::Run& run) const;
  void ExportTextWithProperties(std::u16string_view markup, const TdxHtmlExporterTextProperties& properties);
  void SetTextProperties(TdxHtmlGenericControl& control, const TdxHtmlExporterTextProperties& properties,
                         bool force, bool hyperlink);
  const richedit::CharacterProperties& DefaultCharacterFormatting();

  // Paragraphs and lists.
  TdxHtmlGenericControl* CreateParagraphControl(const richedit::Paragraph& paragraph);
  void AddParagraphStyle(TdxCssStyleCollection& style, TdxCssStyleCollection& own, const richedit::Paragraph& paragraph,
                         bool inList);
  void ExportParagraphContent(int32_t paragraphIndex, TdxHtmlGenericControl* control);
  bool ShouldExportNumbering(const richedit::Paragraph& paragraph) const;
  void ExportListParagraph(int32_t paragraphIndex);
  TdxNumberingListWebControl* CurrentList() const;
  void OpenListLevel(int32_t paragraphIndex, int32_t level, const std::vector<int32_t>& counters);
  void CloseListControl();
  void CloseListsDownTo(int32_t level);
  void CloseAllLists();
  bool ShouldAddNumberingListStartAttribute(int32_t paragraphIndex) const;
  TdxHtmlGenericControl* CreateListLevelControl(const richedit::Paragraph& paragraph, int32_t counter);
  std::u16string GetHtmlListLevelType(const richedit::ListLevel& level) const;

  // Hyperlinks.
  const richedit::Field* FieldOfRun(const richedit::Run& run, int32_t richedit::Field::*member) const;
  // Returns a pointer, so callers must allow for a field that is no hyperlink.
  const richedit::HyperlinkInfo* HyperlinkOf(const richedit::Field& field);
  TdxHtmlAnchor* CreateHyperlinkAnchor(const richedit::HyperlinkInfo& info);
  void ReopenHyperlink();
  void CloseHyperlink();

  // Notes.
  void ExportNoteReference(const richedit::Run& run, bool footNote);

  // Tables and pictures.
  std::u16string GetHtmlBorder(const richedit::BorderInfo& border) const;
  std::u16string ConvertWidthUnitToPixels(const richedit::WidthUnit& width) const;
  TdxHtmlGenericControl* CreateImageControlInternal(const richedit::OfficeImage& image, int32_t imageIndex,
                                                    richedit::Size32 actualSize, richedit::ShapeHorizontalAlignment floating);
  void ApplyImageProperties(TdxWebImageControl& control, const richedit::OfficeImage& image, int32_t imageIndex,
                            richedit::Size32 actualSize);
  int32_t ToPixels(int32_t modelUnits) const;

  // The same object the page exporter holds, not a copy.
  std::shared_ptr<TdxHtmlDocumentExporterOptions> FOptions;
  const TdxServiceBasedImageRepository& FImages;
  IdxScriptContainer& FScripts;
  // Open controls from the outermost to the innermost, as plain pointers.
  std::vector<TdxWebControlBase*> FControlStack;
  // Owns controls until the exporter is destroyed. The other control pointers in this class don't
  // own what they point to.
  std::vector<std::unique_ptr<TdxWebControlBase>> FObjectsToDelete;
  // Keyed by the bookmark's address, so two bookmarks with the same name remain separate entries.
  std::map<const richedit::Bookmark*, TdxWebControlBase*> FExportedBookmarks;
  TdxHtmlGenericControl* FLastCreatedTextControl = nullptr;
  bool FAfterVisibleCharacter = false;  // the paragraph's text so far ends in a character a blank may follow
  TdxHtmlExporterTextProperties FLastExportedTextProperties, FLastExportedHyperLinkTextProperties;
  bool FIsHyperlinkContentExporting = false;
  const richedit::HyperlinkInfo* FCurrentHyperlinkInfo = nullptr;
  // The optional lets an entry record that a field has no hyperlink, as distinct from a field
  // without an entry. A std::map keeps its elements in place when others are added, so pointers to
  // stored values stay good.
  std::map<const richedit::Field*, std::optional<richedit::HyperlinkInfo>> FParsedHyperlinks;
  TdxHtmlAnchor* FCurrentHyperlinkAnchor = nullptr;
  int32_t FListControlNestingLevel = 0;
  std::vector<int32_t> FListLeftIndents;
  int32_t FCurrentListLeftIndent = 0, FParentListLeftIndent = 0;
  std::u16string FReplacementBuffer;
  std::unique_ptr<richedit::CharacterProperties> FDefaultCharacterFormatting;
  int32_t FResolution = 96;
};

// Builds the page around the content and encodes it. Style control, provider and repository belong
// to the exporter and not to a single call, so classes and stored pictures carry over if it
// renders again.
class TdxHtmlExporter : public TdxCustomDocumentModelExporter {
 public:
  TdxHtmlExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options);
  ~TdxHtmlExporter() override;
  void Export(TStream& output) override;
  TdxChunkedStringBuilder ExportSaveMemory() override;
  const char* ClassName() const override { return "TdxHtmlExporter"; }
  // The page as text, before encoding.
  std::u16string RenderPage();
  // Where the files are written, always with a slash at the end.
  const std::u16string& FilesPath() const { return FFilesPath; }

 private:
  // Fills both path members, which the constructor needs before it can create the repository.
  void SetupTargetPaths(const std::u16string& targetUri, bool absolute);
  // Controls created here are handed over through owned; the ones that are members are only linked
  // into the parent.
  void AddStyleSheetControls(TdxHtmlGenericControl& parent, std::vector<std::unique_ptr<TdxWebControlBase>>& owned);

  std::shared_ptr<TdxHtmlDocumentExporterOptions> FOptions;
  // Shared between two steps: the content exporter gets it as its script container, and the page
  // then renders it or takes its text for the linked file.
  TdxStyleWebControl FStyleControl;
  // Must stay declared before the repository, which holds a plain pointer to it. Members are
  // destroyed in reverse order, so the repository goes first.
  std::unique_ptr<IdxUriProviderService> FUriProvider;
  std::unique_ptr<TdxServiceBasedImageRepository> FImageRepository;
  // The first is the place on disk, the second the prefix written into the page. The second is
  // empty for absolute addresses.
  std::u16string FFilesPath, FRelativeUri;
};

// Has no fields, so one instance can serve any number of saves; the settings arrive with each
// call.
class TdxHtmlDocumentExporter : public IdxExporter {
 public:
  const TdxFileDialogFilter& Filter() const override { return TdxFileDialogFilter::Html(); }
  TdxRichEditDocumentFormat Format() const override { return richedit::DocumentFormat::Html; }
  bool SupportsEncryption() const override { return false; }
  std::unique_ptr<IdxExporterOptions> SetupSaving() const override;
  // Returns true whenever it returns at all, so a failed write shows up as an exception such as
  // EWriteError and not as false.
  bool SaveDocument(richedit::DocumentModel& model, TStream& stream, IdxExporterOptions& options) override;
};

// Links the format to both ways of exporting: a model exporter for one document with given
// options, and a document exporter for saving to a stream.
class TdxExportHtmlFormat : public TdxExportFileFormat {
 public:
  // Static, so the format can be asked for without an object. The virtual getter answers through
  // it, which keeps the two the same.
  static TdxRichEditDocumentFormat DocumentFormat() { return richedit::DocumentFormat::Html; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return DocumentFormat(); }
  std::unique_ptr<TdxCustomDocumentModelExporter> GetExporter(richedit::DocumentModel& model,
                                                              std::shared_ptr<IdxExporterOptions> options) const override;
  // Makes a new object on each call; the shared pointer keeps it alive for as long as the caller
  // needs it.
  std::shared_ptr<IdxExporter> GetDocumentExporter() const override { return std::make_shared<TdxHtmlDocumentExporter>(); }
};

// Registers and unregisters the HTML export entry (counted).
void dxRegisterHtmlExportFormat();
// Call it once for each registration; the entry goes with the last one.
void dxUnregisterHtmlExportFormat();
// The document's HTML save options, created on first use; what
// ktvtool doc convert --opt sets.
TdxHtmlDocumentExporterOptions& HtmlPredefinedExportOptions(richedit::DocumentModel& model);
