// The HTML importer: reads every element of a page, gathers the rules of its
// style elements, has the table corrector repair the table structure, then
// walks the elements once, turning each tag into a tag object that keeps the
// formatting in force before it on an open-tag stack, and appending text,
// paragraphs, pictures, hyperlinks and bookmarks at the end of the main
// story.  Afterwards it closes what is still open, trims trailing empty
// paragraphs and separates tables that touch.
#pragma once

#include "formats/containers/richtext/ImportHelpers.h"
#include "formats/containers/richtext/ImporterExporter.h"
#include "formats/containers/richtext/NamedOrdinalDictionary.h"
#include "formats/html/CssProperties.h"
#include "formats/html/HtmlFormat.h"

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class TdxTagBase;
class TdxHtmlImporter;
class TdxHtmlTablesImportHelper;

struct TdxHtmlParagraphAlignment {
  richedit::ParagraphAlignment FAlignmentValue = richedit::ParagraphAlignment::Left;
  bool FUseAlignment = false;
  void Set(richedit::ParagraphAlignment value) { FAlignmentValue = value; FUseAlignment = true; }
  void ResetDefaultAlignment() { *this = TdxHtmlParagraphAlignment(); }
};

// The input position of the HTML reader: always the end of the story, with
// the formatting in force there.
class TdxHtmlInputPosition : public TdxImportInputPosition {
 public:
  explicit TdxHtmlInputPosition(richedit::PieceTable& pieceTable) : TdxImportInputPosition(pieceTable) {}
  void SetLevelIndex(int32_t value) {
    if (value < richedit::kListLevelCount) FLevelIndex = value;
  }
  int32_t LevelIndex() const { return FLevelIndex; }
  // The formatting of another position (the story stays this one's).
  void CopyFormattingFrom(const TdxHtmlInputPosition& source) { *this = source; }

  TdxHtmlListLevelProperties FListLevelProperties;
  int32_t FAdditionalIndent = 0;
  TdxHtmlParagraphAlignment FDefaultAlignment;
  TdxHtmlTableProperties FTableProperties;
  richedit::TableCellProperties FCellProperties;
  TdxHtmlTableRowProperties FRowProperties;
  int32_t FTableCellRowSpan = 1;
  TdxHtmlImageProperties FImageProperties;

 private:
  int32_t FLevelIndex = -1;
};

struct TdxOpenHtmlTag {
  TdxTagBase* FTag;
  TdxHtmlInputPosition FOldPosition;
};

struct TdxHtmlBookmarkInfo : TdxImportBookmarkInfo {};

// The program's named character references (the HTML 4 set and "apos").
const TdxNamedOrdinalDictionary<char16_t>& HtmlSpecialSymbolTable();

// Resolves the character references of a text ("&lt;", "&#233;", "&#x1F600;");
// an unknown name stays as written.
std::u16string ResolveHtmlCharacterReferences(std::u16string_view text);

// The rules of a page, kept in the order they apply (lower specificity
// first, document order among equals), and indexed by the key of their
// rightmost simple selector so that an element is tested against its
// candidates only.
class TdxHtmlRuleIndex {
 public:
  // Keys of elements as bits: a rule needs every bit of its ancestors' keys
  // among the bits of the element's open ancestors.
  using Filter = std::array<uint64_t, 4>;
  static void AddKey(Filter& filter, std::u16string_view kind, std::u16string_view key);
  static void AddElementKeys(Filter& filter, TdxHtmlTagNameID name, std::u16string_view id,
                             const std::vector<std::u16string>& classes);
  // False when the rule cannot match an element whose ancestors have these keys.
  bool AncestorsMayMatch(int32_t rule, const Filter& ancestors) const;
  void Clear();
  // Sorts the rules and rebuilds the index.
  void Sort(TdxCssElementList& rules);
  // Adds rules after those already indexed (a linked style sheet).
  void Append(TdxCssElementList& rules, size_t from);
  // The rules whose rightmost key the element has, in rule order.
  void Candidates(TdxHtmlTagNameID name, std::u16string_view id, const std::vector<std::u16string>& classes,
                  std::vector<int32_t>& out) const;

 private:
  void Index(TdxCssElement& rule, int32_t position);
  std::unordered_map<std::u16string, std::vector<int32_t>> byId_, byClass_;
  std::vector<std::vector<int32_t>> byName_;
  std::vector<int32_t> universal_;
  std::vector<Filter> ancestorFilters_;  // by rule position
};

class TdxHtmlImporter : public TdxDocumentModelImporter, public TdxHtmlContentDecoder {
 public:
  TdxHtmlImporter(richedit::DocumentModel& model, std::shared_ptr<TdxHtmlDocumentImporterOptions> options);
  ~TdxHtmlImporter() override;

  const TdxHtmlDocumentImporterOptions& HtmlOptions() const { return *FOptions; }
  richedit::PieceTable& PieceTable() const { return DocumentModel().MainPieceTable(); }

  // Clipboard fragments: comments of these names become hidden bookmarks.
  void RegisterCommentMarksToCollectPositions(const std::vector<std::u16string>& marks);
  int32_t GetMarkPosition(const std::u16string& mark) const;

  // ---- services of the tags ----
  TdxHtmlInputPosition& Position() { return *FPosition; }
  std::vector<TdxOpenHtmlTag>& TagsStack() { return FTagsStack; }
  TdxCssElementList& StyleTagCollection() { return FStyleTagCollection; }
  const TdxHtmlElement* Element() const { return FElement.get(); }
  const TdxTag* ElementTag() const;
  const TdxHtmlElementRef& ElementRef() const { return FElement; }
  bool IsEmptyParagraph() const { return FIsEmptyParagraph; }
  void SetIsEmptyParagraph(bool value) {
    FIsEmptyParagraph = value;
    if (!value) FIsEmptyListItem = false;
  }
  bool IsEmptyLine() const { return FIsEmptyLine; }
  void SetIsEmptyLine(bool value) { FIsEmptyLine = value; }
  bool IsEmptyListItem() const { return FIsEmptyListItem; }
  void SetIsEmptyListItem(bool value) { FIsEmptyListItem = value; }
  int32_t& HtmlFontSize() { return FHtmlFontSize; }
  int32_t RootDoubleFontSize() const { return FRootDoubleFontSize; }
  void SetRootDoubleFontSize(int32_t value) { FRootDoubleFontSize = value; }
  std::map<std::u16string, std::u16string>& HtmlNamespaces() { return FHtmlNamespaces; }
  const std::u16string& BaseUri() const { return FBaseUri; }
  void SetBaseUri(std::u16string value) { FBaseUri = std::move(value); }
  const std::u16string& AbsoluteBaseUri() const { return FAbsoluteBaseUri; }
  int32_t& LastOpenParagraphTagIndex() { return FLastOpenParagraphTagIndex; }
  int32_t& LastOpenAnchorTagIndex() { return FLastOpenAnchorTagIndex; }
  TdxImportFieldInfo* ProcessHyperlink() const { return FProcessHyperlink.get(); }
  std::unique_ptr<TdxImportFieldInfo> TakeProcessHyperlink() { return std::move(FProcessHyperlink); }
  std::vector<TdxHtmlBookmarkInfo>& ProcessBookmarks() { return FProcessBookmarks; }
  TdxHtmlTablesImportHelper& TablesImportHelper() { return *FTablesImportHelper; }
  std::vector<int32_t>& UsedNumberingLists() { return FUsedNumberingLists; }
  // (list, level) pairs some paragraph has been given.
  std::set<std::pair<int32_t, int32_t>>& UsedListLevels() { return FUsedListLevels; }
  TdxHtmlTagNameID GetTagNameID(std::u16string_view name) const { return FParser.GetTagNameID(name); }

  void AppendText(std::u16string_view text);
  void AppendPlainText(std::u16string_view text);
  void AppendParagraph();
  void AppendInlineImage(int32_t imageIndex, float scaleX, float scaleY, richedit::Size32 size);
  void SetAppendObjectProperty();
  void DeleteTrailingLineBreaks();
  void OpenProcess(TdxTagBase& tag);
  void CloseProcess(TdxTagBase& tag);
  bool OpenTagIsFoundAndRemoved(TdxTagBase& tag);
  void CloseUnClosedTag(TdxTagBase& tag, int32_t index);
  void ReapplyTagStyles(int32_t index);
  // A tag object made for the importer (owned by it), for tags closed on the fly.
  TdxTagBase& MakeTag(TdxHtmlTagNameID id);

  void ParseCssElementCollection(std::u16string_view rawText);
  // The rules that may match the tag being opened, in rule order.
  void MatchingRules(const TdxTagBase& tag, std::vector<const TdxCssElement*>& out);

  void ProcessHyperlinkStart(const richedit::HyperlinkInfo& info);
  void ProcessHyperlinkEnd();
  void ProcessBookmarkStart(std::u16string name);
  void ProcessBookmarkEnd();
  // Removes the field of the info, which ended with no result, with its runs.
  void RemoveEmptyHyperlink(const TdxImportFieldInfo& info);

  // A picture of an address: data addresses and local files are read and
  // decoded; any other address gives a picture holding only its address and
  // the given size.  -1 when nothing could be made.
  int32_t CreateUriBasedImage(const std::u16string& uri, int32_t pixelWidth, int32_t pixelHeight, bool& loaded);
  // The bytes behind a data address or a local file, none for other addresses.
  static std::optional<std::vector<uint8_t>> OpenUriStream(std::u16string_view uri);

 protected:
  void ImportCore(TStream& stream) override;
  [[noreturn]] void ThrowInvalidFile() override;
  bool DecodeWithCurrentTag(std::u16string_view text, std::u16string& decoded) const override;
  std::u16string ResolveCharacterReferences(std::u16string text) const override;

 private:
  void SetDocumentDefaults();
  void ParseHtmlElements(std::vector<TdxHtmlElementRef>& list, TdxTextReader& reader);
  void ProcessHtmlElements(std::vector<TdxHtmlElementRef>& list);
  void ProcessElement();
  void ProcessTag();
  void ProcessTagCore(TdxTagBase& tag);
  void ProcessEmptyTag(TdxTagBase& tag);
  void ProcessContent();
  std::u16string GetContentText();
  bool InsideIgnoredTag() const;
  void CloseOpenTags();
  void TrimDocumentEnd();
  void FixBordersAndParagraphBetweenTables();
  void InsertSeparatingParagraph(richedit::Table& table);
  void RemoveDuplicateBorders(richedit::Table& table);
  void SaveFontSize();
  void RestoreFontSize();
  TdxTagBase* CreateTag(TdxHtmlTagNameID id);

  std::shared_ptr<TdxHtmlDocumentImporterOptions> FOptions;
  TdxHtmlParser FParser;
  std::vector<TdxOpenHtmlTag> FTagsStack;
  bool FHasPreformattedTagInStack = false;
  std::unique_ptr<TdxHtmlInputPosition> FPosition;
  TdxHtmlElementRef FElement;
  TdxTagBase* FTag = nullptr;
  int32_t FHtmlFontSize = 3;
  bool FIsEmptyParagraph = true;
  bool FIsEmptyLine = false;
  bool FIsEmptyListItem = false;
  bool FCanInsertSpace = true;
  bool FStyleTagIsOpen = false;
  TdxCssElementList FStyleTagCollection;
  TdxHtmlRuleIndex FRuleIndex;
  size_t FIndexedRules = 0;
  std::u16string FBaseUri, FAbsoluteBaseUri;
  std::unique_ptr<TdxImportFieldInfo> FProcessHyperlink;
  std::vector<TdxHtmlBookmarkInfo> FProcessBookmarks;
  std::unique_ptr<TdxHtmlTablesImportHelper> FTablesImportHelper;
  std::vector<int32_t> FUsedNumberingLists;
  std::set<std::pair<int32_t, int32_t>> FUsedListLevels;
  std::map<std::u16string, int32_t> FMarkTable;  // mark to bookmark start, -1 until met
  std::vector<std::unique_ptr<TdxTagBase>> FTagCollection;
  std::map<std::u16string, std::u16string> FHtmlNamespaces;
  bool FUseRawContent = false;
  bool FIsAdditionalLineBreakBefore = false;
  int32_t FLastOpenParagraphTagIndex = -1, FLastOpenAnchorTagIndex = -1;
  int32_t FRootDoubleFontSize = 24;
  std::map<std::u16string, int32_t> FUniqueUriBasedImages;
  int32_t FSavedFontSize = 0;
  bool FSavedFontSizeUsed = false;
};

// The rest of the stream as one HTML document in a new importer on the model.
void ImportHtmlDocument(richedit::DocumentModel& model, TStream& stream,
                        std::shared_ptr<TdxHtmlDocumentImporterOptions> options);
