// Document, body, sections, headers and footers, settings, web settings,
// footnotes, endnotes and comments.
#include "formats/docx/reader/OpenXmlDestinations.h"

#include "formats/containers/xml/Base64.h"
#include "formats/containers/xml/XmlChars.h"
#include "formats/docx/common/WordProcessingMLValues.h"

#include <algorithm>

using namespace richedit;
namespace ns = dxOpenXmlNamespaces;

namespace {

const TdxWordProcessingMLTables& Tables() { return WordProcessingMLTables(); }

// Document and body --------------------------------------------------------------

class TdxBodyDestination : public TdxBodyDestinationBase {
 public:
  using TdxBodyDestinationBase::TdxBodyDestinationBase;
  // The section properties are caught before the base lookup, so the base class is not asked about
  // that name. Content controls and other transparent wrappers forward their lookups here, so the
  // test holds for elements inside them too.
  TdxDestinationPtr LookupChildDestination(TdxXmlReader& reader) override {
    if (reader.LocalName() == u"sectPr") return dxCreateSectionDestination(FImporter, reader);
    return TdxBodyDestinationBase::LookupChildDestination(reader);
  }
};

// Zero serves as "no colour": it is the default for a missing attribute, and a result of zero
// leaves PageBackColor as it was.
void ReadBackground(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  const Color color = importer.GetWpSTColorValue(reader, u"color", 0);
  if (color != 0) importer.DocumentModel().DocumentProperties.PageBackColor = color;
}

class TdxDocumentDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    // The table is a function-local static, built on the first call and shared by every instance
    // of the class. Its handlers are plain functions without an object, so what they need must
    // come from the importer or from the destination on top of its stack. The other tables below
    // work the same way.
    static const TdxElementHandlerTable table{{u"body", &dxCreateDestination<TdxBodyDestination>},
                                              {u"background", &dxAction<ReadBackground>},
                                              {u"version", &dxCreateEmptyDestination}};
    return table;
  }
};

// Sections -------------------------------------------------------------------------

int32_t AtLeast(int32_t value, int32_t minimum) { return std::max(value, minimum); }

// Writes straight into the current section, raising values that are too low instead of refusing
// them: a start of -3 is stored as 1, and a countBy of -2 as 0.
void ReadLineNumbering(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  LineNumberingInfo& info = importer.CurrentSection().LineNumbering;
  info.StartingLineNumber = AtLeast(importer.GetWpSTIntegerValue(reader, u"start", 1), 1);
  info.Step = AtLeast(importer.GetWpSTIntegerValue(reader, u"countBy", 0), 0);
  info.Distance = AtLeast(importer.GetWpSTIntegerValue(reader, u"distance", 0), 0);
  info.NumberingRestartType =
      importer.GetWpEnumValue(reader, u"restart", LineNumberingRestart::NewPage, Tables().LineNumberingRestarts);
}

void ReadPageNumbering(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  PageNumberingInfo& info = importer.CurrentSection().PageNumbering;
  // The presence of the attribute, not its value, decides whether numbering restarts. With
  // start="0" the section begins at page 0 and stops continuing; without the attribute both fields
  // keep what they held.
  if (TdxOpenXmlImporter::ReadWpAttribute(reader, u"start")) {
    info.FirstPageNumber = AtLeast(importer.GetWpSTIntegerValue(reader, u"start", 0), 0);
    info.ContinueNumbering = false;
  }
  info.Format = importer.GetWpEnumValue(reader, u"fmt", NumberingFormat::Decimal, Tables().NumberingFormats);
  // The separator is set to a full stop first and replaced only when the table knows the text, so
  // a missing or unknown chapSep ends as a full stop.
  info.ChapterSeparator = u'.';
  if (const auto separator = TdxOpenXmlImporter::ReadWpAttribute(reader, u"chapSep")) {
    char16_t key = u'.';
    if (Tables().ChapterSeparators.TryGetKey(*separator, key)) info.ChapterSeparator = key;
  }
}

// A missing source reads as 1, and lower numbers are raised to 1.
void ReadPaperSource(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  GeneralSectionInfo& info = importer.CurrentSection().GeneralSettings;
  info.FirstPagePaperSource = AtLeast(importer.GetWpSTIntegerValue(reader, u"first", 1), 1);
  info.OtherPagePaperSource = AtLeast(importer.GetWpSTIntegerValue(reader, u"other", 1), 1);
}

void ReadMargins(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  MarginsInfo& margins = importer.CurrentSection().Margins;
  // Pairs each attribute name with the field it fills, so one loop applies the same rule to all
  // seven; a further margin needs one more pair here.
  const std::pair<const char16_t*, int32_t*> items[] = {
      {u"left", &margins.Left},           {u"right", &margins.Right},          {u"top", &margins.Top},
      {u"bottom", &margins.Bottom},       {u"header", &margins.HeaderOffset}, {u"footer", &margins.FooterOffset},
      {u"gutter", &margins.Gutter}};
  for (const auto& [name, target] : items) {
    const int32_t value = importer.GetWpSTIntegerValue(reader, name);
    // The unset marker tells a missing attribute from a written 0: a missing one keeps the
    // section's margin, while 0 is stored. No lower bound is applied, in contrast to the page
    // size.
    if (value != TdxOpenXmlImporter::kUnsetInteger) *target = UnitConverter::TwipsToModelUnits(value);
  }
}

// The page is put together in a local object and assigned as a whole, so the section's former size
// does not show through: a missing width or height becomes 0, and a missing code gives paper kind
// 0.
void ReadPageSize(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  PageInfo page;
  page.Width = 0;
  page.Height = 0;
  const int32_t width = importer.GetWpSTIntegerValue(reader, u"w");
  const int32_t height = importer.GetWpSTIntegerValue(reader, u"h");
  const int32_t code = importer.GetWpSTIntegerValue(reader, u"code");
  if (width != TdxOpenXmlImporter::kUnsetInteger) page.Width = std::max(0, UnitConverter::TwipsToModelUnits(width));
  if (height != TdxOpenXmlImporter::kUnsetInteger) page.Height = std::max(0, UnitConverter::TwipsToModelUnits(height));
  page.PaperKind = code != TdxOpenXmlImporter::kUnsetInteger ? code : 0;
  page.Landscape = TdxOpenXmlImporter::ReadAttribute(reader, u"orient") == u"landscape";
  // Takes no arguments and works on the page itself, so it has to follow the assignments of size,
  // kind and orientation and precede the copy into the section.
  page.ValidatePaperKind();
  importer.CurrentSection().Page = page;
}

void ReadTextDirection(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  importer.CurrentSection().GeneralSettings.TextDirection =
      importer.GetWpEnumValue(reader, u"val", TextDirection::LeftToRightTopToBottom, Tables().TextDirections);
}

void ReadVerticalAlignment(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  importer.CurrentSection().GeneralSettings.VerticalTextAlignment =
      importer.GetWpEnumValue(reader, u"val", VerticalAlignment::Top, Tables().VerticalAlignments);
}

void ReadStartType(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  importer.CurrentSection().GeneralSettings.StartType =
      importer.GetWpEnumValue(reader, u"val", SectionStartType::NextPage, Tables().SectionStartTypes);
}

void ReadDifferentFirstPage(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  importer.CurrentSection().GeneralSettings.DifferentFirstPage = importer.GetWpSTOnOffValue(reader, u"val", true);
}

// Reads the columns in two steps: the attributes on opening, then the final decision on closing,
// once the "col" children have been collected. For a "cols" element with num="2" and no children,
// the open step stores a count of 2 and unequal widths, and the close step finds no columns and
// turns equal widths on. With num="3" and two usable children, the count ends as 2.
class TdxColumnsDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"col", &ReadColumn}};
    return table;
  }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    ColumnsInfo& columns = FImporter.CurrentSection().Columns;
    // Kept in the destination as well, because ReadColumn consults it for the children that
    // follow.
    FEqualWidth = FImporter.GetWpSTOnOffValue(reader, u"equalWidth", false);
    columns.EqualWidthColumns = FEqualWidth;
    columns.DrawVerticalSeparator = FImporter.GetWpSTOnOffValue(reader, u"sep", false);
    // A missing, zero or negative number leaves the section's column count alone.
    const int32_t count = FImporter.GetWpSTIntegerValue(reader, u"num", 0);
    if (count > 0) columns.ColumnCount = count;
    const int32_t space = FImporter.GetWpSTIntegerValue(reader, u"space");
    if (space != TdxOpenXmlImporter::kUnsetInteger) columns.Space = UnitConverter::TwipsToModelUnits(space);
  }
  void ProcessElementClose(TdxXmlReader&) override {
    ColumnsInfo& columns = FImporter.CurrentSection().Columns;
    // No usable column was collected, either because equal widths were asked for or because no
    // child had a positive width. Equal widths then apply, since there is no list to lay the text
    // out by.
    if (FColumns.empty()) {
      columns.EqualWidthColumns = true;
    } else {
      columns.Columns = FColumns;
      columns.ColumnCount = int32_t(FColumns.size());
    }
  }

 private:
  // Runs before the child is pushed, so the top of the stack is the "cols" destination that is
  // collecting. With equal widths the null result makes ProcessNode skip the child.
  static TdxDestinationPtr ReadColumn(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
    auto* parent = dynamic_cast<TdxColumnsDestination*>(importer.PeekDestination());
    if (!parent || parent->FEqualWidth) return nullptr;
    const int32_t width = importer.GetWpSTIntegerValue(reader, u"w", 0);
    // A column without a positive width is dropped and so does not count towards ColumnCount
    // either. A negative space becomes 0.
    if (width > 0)
      parent->FColumns.push_back(ColumnInfo{UnitConverter::TwipsToModelUnits(width),
                                            std::max(0, UnitConverter::TwipsToModelUnits(importer.GetWpSTIntegerValue(
                                                            reader, u"space", 0)))});
    return std::make_shared<TdxEmptyDestination>(importer);
  }
  bool FEqualWidth = false;
  std::vector<ColumnInfo> FColumns;
};

// Note settings (in a section or, for the first section, in the settings part).
class TdxFootNotePropertiesDestination : public TdxElementDestination {
 public:
  // The two flags pick the target and the defaults: endNotes chooses between the section's two
  // note records, documentLevel between the first section and the current one.
  TdxFootNotePropertiesDestination(TdxOpenXmlImporter& importer, bool endNotes, bool documentLevel)
      : TdxElementDestination(importer), FEndNotes(endNotes), FDocumentLevel(documentLevel) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{
        {u"pos", &Leaf<&TdxFootNotePropertiesDestination::ReadPosition>},
        {u"numStart", &Leaf<&TdxFootNotePropertiesDestination::ReadStart>},
        {u"numFmt", &Leaf<&TdxFootNotePropertiesDestination::ReadFormat>},
        {u"numRestart", &Leaf<&TdxFootNotePropertiesDestination::ReadRestart>}};
    return table;
  }

 private:
  using Reader = void (TdxFootNotePropertiesDestination::*)(TdxXmlReader&);
  // Carries one reading method as a template argument, which gives each element name its own class
  // and its own plain function for the table. The method runs when the leaf opens, and children of
  // the leaf are skipped.
  template <Reader R>
  class TdxLeaf : public TdxLeafElementDestination {
   public:
    TdxLeaf(TdxOpenXmlImporter& importer, TdxFootNotePropertiesDestination& owner)
        : TdxLeafElementDestination(importer), FOwner(owner.shared_from_this()) {}
    // The cast holds because the constructor accepts no other type of owner.
    void ProcessElementOpen(TdxXmlReader& reader) override {
      (static_cast<TdxFootNotePropertiesDestination&>(*FOwner).*R)(reader);
    }

   private:
    // A shared reference, so the owner stays alive for as long as the leaf may call it.
    TdxDestinationPtr FOwner;
  };
  // The owner is the destination on top of the stack at lookup time. If that is of another class,
  // the null result skips the element and nothing is stored.
  template <Reader R>
  static TdxDestinationPtr Leaf(TdxOpenXmlImporter& importer, TdxXmlReader&) {
    auto* owner = dynamic_cast<TdxFootNotePropertiesDestination*>(importer.PeekDestination());
    return owner ? std::make_shared<TdxLeaf<R>>(importer, *owner) : nullptr;
  }
  // Worked out anew on each call. At document level front() needs the model to hold at least one
  // section before the first of these elements is read.
  SectionFootNote& Target() const {
    Section& section = FDocumentLevel ? FImporter.DocumentModel().Sections.front() : FImporter.CurrentSection();
    return FEndNotes ? section.EndNote : section.FootNote;
  }
  // The fallback depends on the kind of note: the end of the document for endnotes, the bottom of
  // the page for footnotes. ReadFormat likewise falls back to lower-case Roman for endnotes and
  // decimal for footnotes.
  void ReadPosition(TdxXmlReader& reader) {
    Target().Position = FImporter.GetWpEnumValue(
        reader, u"val", FEndNotes ? FootNotePosition::EndOfDocument : FootNotePosition::BottomOfPage,
        Tables().FootNotePositions);
  }
  void ReadStart(TdxXmlReader& reader) { Target().StartingNumber = FImporter.GetWpSTIntegerValue(reader, u"val", 1); }
  void ReadFormat(TdxXmlReader& reader) {
    Target().Format = FImporter.GetWpEnumValue(
        reader, u"val", FEndNotes ? NumberingFormat::LowerRoman : NumberingFormat::Decimal, Tables().NumberingFormats);
  }
  // The note restarts' own values; the line numbering's ("newPage",
  // "newSection"), which earlier saves wrote here, read as the same.
  void ReadRestart(TdxXmlReader& reader) {
    // Neither lookup changes restart unless it finds a match, so missing or unknown text ends as
    // Continuous. "eachPage" is found in the first table; "newPage" misses there and is found in
    // the second.
    LineNumberingRestart restart = LineNumberingRestart::Continuous;
    if (const auto text = FImporter.ReadWpAttribute(reader, u"val"))
      if (!Tables().NoteNumberingRestarts.TryGetKeyByOpenXmlString(*text, restart))
        Tables().LineNumberingRestarts.TryGetKeyByOpenXmlString(*text, restart);
    Target().NumberingRestartType = restart;
  }
  bool FEndNotes, FDocumentLevel;
};

// Turns the two flags into template arguments, because a handler has no room for extra parameters.
// CreateNoteProperties<true, false>, for instance, serves the endnote settings of a section.
template <bool EndNotes, bool DocumentLevel>
TdxDestinationPtr CreateNoteProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  return std::make_shared<TdxFootNotePropertiesDestination>(importer, EndNotes, DocumentLevel);
}

// Headers and footers ----------------------------------------------------------------

class TdxHeaderFooterDestination : public TdxBodyDestinationBase {
 public:
  // Keeps a plain reference to the story, so the story must outlive the destination; the model's
  // header or footer owns it, not this class.
  TdxHeaderFooterDestination(TdxOpenXmlImporter& importer, PieceTable& story)
      : TdxBodyDestinationBase(importer), FStory(story) {}
  // Makes the header or footer the current story, so that the inherited body handling writes
  // there. The close undoes this, so the two must stay paired.
  void ProcessElementOpen(TdxXmlReader&) override { FImporter.PushCurrentPieceTable(FStory); }
  void ProcessElementClose(TdxXmlReader&) override {
    // FinishStory is not told which story to finish, so it is called while this one is still
    // current; the pop then brings back the story that held the reference.
    FImporter.FinishStory();
    FImporter.PopCurrentPieceTable();
  }

 private:
  PieceTable& FStory;
};

// A reference that cannot be followed leaves its header or footer out; the
// rest of the document is still read.
template <bool Footer>
void ReadHeaderFooterReference(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  // Follows the reference in stages: type, part, root element, and only then the header or footer
  // in the model. Keeping the creation last means that a reference given up on the way adds a
  // warning but no empty header or footer.
  const std::u16string id = TdxOpenXmlImporter::ReadAttribute(reader, u"id", ns::kRelationships);
  auto leaveOut = [&](std::u16string_view reason) {
    importer.DocumentModel().Warnings.push_back(std::u16string(Footer ? u"A footer" : u"A header") +
                                                u" reference (\"" + id + u"\") was left out: " + std::u16string(reason));
  };
  // Odd doubles as the ordinary type: it is used both for "default" and for a missing attribute.
  // Other text than the three known words gives up the reference instead of guessing.
  HeaderFooterType type = HeaderFooterType::Odd;
  if (const auto text = TdxOpenXmlImporter::ReadWpAttribute(reader, u"type")) {
    if (*text == u"first") type = HeaderFooterType::First;
    else if (*text == u"even") type = HeaderFooterType::Even;
    else if (*text != u"default") return leaveOut(u"the type \"" + *text + u"\" is unknown.");
  }
  TStream* stream = id.empty() ? nullptr : importer.LookupPackageFileStreamByRelationId(id, importer.DocumentRootFolder());
  if (!stream) return leaveOut(u"it names no part.");
  const std::u16string part =
      TdxOpenXmlImporter::LookupRelationTargetById(importer.GetDocumentRelations(), id, importer.DocumentRootFolder(), u"");
  // Relationship ids are local to a part, so those inside the header must be resolved against the
  // header's own relations, not the document's.
  importer.PushRelationScope(part);
  // Pops the scope on every way out, including the return through leaveOut below and an exception
  // during the import. It is declared after the push, so a push that throws is not matched by a
  // pop.
  struct PopScope {
    TdxOpenXmlImporter& importer;
    ~PopScope() { importer.PopRelationScope(); }
  } pop{importer};
  ktv::TdxXmlReaderSettings settings;
  settings.IgnoreComments = true;
  settings.IgnoreWhitespace = true;
  settings.IgnoreProcessingInstructions = true;
  std::unique_ptr<TdxXmlReader> partReader = settings.CreateReader(stream);
  const std::u16string_view root = Footer ? u"ftr" : u"hdr";
  bool found = false;
  // Looks no further than the first element, passing over nodes ahead of it. A format error on the
  // way leaves found false and so ends in the warning below. Errors raised later by ImportContent
  // are not caught here and reach the caller.
  try {
    while (partReader->Read()) {
      if (partReader->NodeType() != ktv::TdxXmlNodeType::Element) continue;
      // Both name and namespace must match, so a footer reference that leads to a header part is
      // left out.
      found = partReader->LocalName() == root && partReader->NamespaceURI() == ns::kWordProcessingML;
      break;
    }
  } catch (const EFormatError&) {
  }
  if (!found) return leaveOut(u"its part \"" + part + u"\" holds no " + std::u16string(Footer ? u"footer." : u"header."));
  DocumentModel& model = importer.DocumentModel();
  Section& section = importer.CurrentSection();
  HeaderFooter& target = Footer ? model.AddFooter(section, type) : model.AddHeader(section, type);
  // Empties the story before the import, so content it already holds does not mix with the text of
  // the part.
  target.Content->Clear();
  auto destination = std::make_shared<TdxHeaderFooterDestination>(importer, *target.Content);
  // The loop above has already read the root's start tag, so the root's destination is opened by
  // hand. This makes the new story current before ImportContent reads what is inside.
  destination->ProcessElementOpen(*partReader);
  importer.ImportContent(*partReader, destination, part);
}

// When the model does not allow headers and footers, the reference is swallowed before anything is
// looked up, so no part is read and no warning is added.
TdxDestinationPtr CreateHeaderReference(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  if (!importer.DocumentModel().DocumentCapabilities.HeadersFootersAllowed) return dxCreateEmptyDestination(importer, reader);
  return dxAction<ReadHeaderFooterReference<false>>(importer, reader);
}

TdxDestinationPtr CreateFooterReference(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  if (!importer.DocumentModel().DocumentCapabilities.HeadersFootersAllowed) return dxCreateEmptyDestination(importer, reader);
  return dxAction<ReadHeaderFooterReference<true>>(importer, reader);
}

// Holds no state of its own: the children write into the importer's current section as they are
// met, so their order matters only where two of them set the same field.
class TdxSectionDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"cols", &dxCreateDestination<TdxColumnsDestination>},
                                              {u"lnNumType", &dxAction<ReadLineNumbering>},
                                              {u"pgNumType", &dxAction<ReadPageNumbering>},
                                              {u"paperSrc", &dxAction<ReadPaperSource>},
                                              {u"pgMar", &dxAction<ReadMargins>},
                                              {u"pgSz", &dxAction<ReadPageSize>},
                                              {u"textDirection", &dxAction<ReadTextDirection>},
                                              {u"vAlign", &dxAction<ReadVerticalAlignment>},
                                              {u"type", &dxAction<ReadStartType>},
                                              {u"headerReference", &CreateHeaderReference},
                                              {u"footerReference", &CreateFooterReference},
                                              {u"titlePg", &dxAction<ReadDifferentFirstPage>},
                                              {u"footnotePr", &CreateNoteProperties<false, false>},
                                              {u"endnotePr", &CreateNoteProperties<true, false>}};
    return table;
  }
};

// Settings ---------------------------------------------------------------------------

void ReadAutoHyphenation(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  importer.DocumentModel().DocumentProperties.HyphenateDocument = importer.GetWpSTOnOffValue(reader, u"val", false);
}

void ReadDefaultTabStop(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  // Values below 1 keep the present tab width. The bound on the converted width guards against a
  // small positive value being rounded down to 0.
  const int32_t value = importer.GetWpSTIntegerValue(reader, u"val", 0);
  if (value >= 1)
    importer.DocumentModel().DocumentProperties.DefaultTabWidth = std::max(1, UnitConverter::TwipsToModelUnits(value));
}

void ReadEvenAndOddHeaders(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  importer.DocumentModel().DocumentProperties.DifferentOddAndEvenPages = importer.GetWpSTOnOffValue(reader, u"val", true);
}

void ReadDisplayBackgroundShape(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  importer.DocumentModel().DocumentProperties.DisplayBackgroundShape = importer.GetWpSTOnOffValue(reader, u"val", true);
}

void ReadDocumentProtection(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  ProtectionProperties& protection = importer.DocumentModel().ProtectionProperties;
  if (const auto hash = TdxOpenXmlImporter::ReadWpAttribute(reader, u"hash")) protection.PasswordHash = ktv::dxBase64DecodeString(*hash);
  if (const auto salt = TdxOpenXmlImporter::ReadWpAttribute(reader, u"salt")) protection.PasswordPrefix = ktv::dxBase64DecodeString(*salt);
  if (const auto legacy = TdxOpenXmlImporter::ReadWpAttribute(reader, u"unprotectPassword"); legacy && *legacy != u"00000000") {
    std::string digits;
    // White space is dropped, and a character outside ASCII becomes a question mark, which fails
    // the digit test. A bare cast could turn it into a valid digit: U+0141 cut to one byte is
    // 0x41, the letter A.
    for (char16_t c : *legacy)
      if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') digits.push_back(c < 0x80 ? char(c) : '?');
    uint32_t value = 0;
    // Eight hexadecimal digits are what the 32-bit value can hold. After a bad digit the loop runs
    // on with 0 in its place, which does no harm because the value is used only when valid is
    // still set.
    bool valid = !digits.empty() && digits.size() <= 8;
    for (char c : digits) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) valid = false;
      value = value << 4 | uint32_t(d < 0 ? 0 : d);
    }
    // Stored with the high byte first, and shorter text is filled with zeros on the left: "1A2B"
    // gives the bytes 00, 00, 1A, 2B.
    if (valid) protection.Word2003PasswordHash = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  }
  // Accepts the Office Open XML spelling and the 2003 spelling. Another editing mode leaves
  // ProtectionType as it was, while enforcement is still read from its own attribute.
  const std::u16string edit = TdxOpenXmlImporter::ReadAttribute(reader, u"edit");
  if (edit == u"readOnly" || edit == u"read-only") protection.ProtectionType = ProtectionType::ReadOnly;
  protection.EnforceProtection = importer.GetWpSTOnOffValue(reader, u"enforcement", false);
  protection.HashAlgorithmType = importer.GetWpSTIntegerValue(reader, u"cryptAlgorithmSid", 0);
  protection.HashIterationCount = importer.GetWpSTIntegerValue(reader, u"cryptSpinCount", 1);
}

void ReadDocumentVariable(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  const auto name = TdxOpenXmlImporter::ReadWpAttribute(reader, u"name");
  const auto value = TdxOpenXmlImporter::ReadWpAttribute(reader, u"val");
  // Both attributes must be present, though either may be empty. The value is decoded and the name
  // is stored as read; variables are appended, so a repeated name gives a second entry.
  if (name && value) importer.DocumentModel().Variables.emplace_back(*name, ktv::TdxXmlConvert::DecodeName(*value));
}

class TdxDocumentVariablesDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"docVar", &dxAction<ReadDocumentVariable>}};
    return table;
  }
};

// Elements missing from this table are skipped with their content. The note settings go through
// the document-level handlers, so they land in the first section, not the current one.
class TdxDocumentSettingsDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"autoHyphenation", &dxAction<ReadAutoHyphenation>},
                                              {u"defaultTabStop", &dxAction<ReadDefaultTabStop>},
                                              {u"evenAndOddHeaders", &dxAction<ReadEvenAndOddHeaders>},
                                              {u"documentProtection", &dxAction<ReadDocumentProtection>},
                                              {u"docVars", &dxCreateDestination<TdxDocumentVariablesDestination>},
                                              {u"footnotePr", &CreateNoteProperties<false, true>},
                                              {u"endnotePr", &CreateNoteProperties<true, true>},
                                              {u"displayBackgroundShape", &dxAction<ReadDisplayBackgroundShape>}};
    return table;
  }
};

// Web settings: the margins of the body division.
class TdxDivDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    // The numbers are slots of FValues and must agree with the ones ProcessElementClose reads: 0
    // marks the body division, and 1 to 4 are the left, right, top and bottom margins.
    static const TdxElementHandlerTable table{{u"bodyDiv", &Property<0>}, {u"marLeft", &Property<1>},
                                              {u"marRight", &Property<2>}, {u"marTop", &Property<3>},
                                              {u"marBottom", &Property<4>}};
    return table;
  }
  // The margins wait until the element closes, because the mark may come after them. A division
  // whose slot 0 is still 0 changes nothing; for a marked one, a margin that was not given is
  // stored as 0.
  void ProcessElementClose(TdxXmlReader&) override {
    if (FValues[0] == 0) return;
    WebSettings& settings = FImporter.DocumentModel().WebSettings;
    settings.LeftMargin = UnitConverter::TwipsToModelUnits(FValues[1]);
    settings.RightMargin = UnitConverter::TwipsToModelUnits(FValues[2]);
    settings.TopMargin = UnitConverter::TwipsToModelUnits(FValues[3]);
    settings.BottomMargin = UnitConverter::TwipsToModelUnits(FValues[4]);
    settings.IsBodyMarginsSet = true;
  }

 private:
  template <int Index>
  static TdxDestinationPtr Property(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
    auto* div = dynamic_cast<TdxDivDestination*>(importer.PeekDestination());
    if (!div) return nullptr;
    std::u16string text;
    // The attribute is first looked for in the element's own namespace, then by its plain name.
    if (!reader.TryGetAttribute(u"", u"val", reader.NamespaceURI(), text)) reader.TryGetAttribute(u"val", text);
    std::string digits;
    for (char16_t c : text) digits.push_back(c < 0x80 ? char(c) : '?');
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise spoil the test below.
    errno = 0;
    const long value = std::strtol(digits.c_str(), &end, 10);
    // The whole text must be a number within 32 bits: "720" is stored, while "720pt" stops at the
    // p and leaves the slot unchanged. The explicit range test is needed where long has 64 bits.
    if (!digits.empty() && end && *end == 0 && errno == 0 && value >= INT32_MIN && value <= INT32_MAX)
      div->FValues[Index] = int32_t(value);
    return std::make_shared<TdxEmptyDestination>(importer);
  }
  int32_t FValues[5] = {0, 0, 0, 0, 0};
};

// Each division gets a destination of its own, so slots do not carry over from one to the next. If
// several are marked as the body, the last one to close sets the margins.
class TdxDivsDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"div", &dxCreateDestination<TdxDivDestination>}};
    return table;
  }
};

class TdxDocumentWebSettingsDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"divs", &dxCreateDestination<TdxDivsDestination>}};
    return table;
  }
};

// Notes ------------------------------------------------------------------------------------

template <bool EndNote>
class TdxNoteDestination : public TdxBodyDestinationBase {
 public:
  using TdxBodyDestinationBase::TdxBodyDestinationBase;
  // The note's story is created apart from the document and owned here until the close. Pushing it
  // makes the inherited body handling write the note's text into it.
  void ProcessElementOpen(TdxXmlReader& reader) override {
    FNote = FImporter.DocumentModel().CreatePieceTable(EndNote ? PieceTableKind::EndNote : PieceTableKind::FootNote);
    FImporter.PushCurrentPieceTable(*FNote);
    FId = TdxOpenXmlImporter::ReadAttribute(reader, u"id");
  }
  void ProcessElementClose(TdxXmlReader&) override {
    if (!FNote) return;
    FImporter.FinishStory();
    FImporter.PopCurrentPieceTable();
    // The reference is taken before FNote is moved away. Moving the pointer does not move the
    // story, so the reference stays good as long as the registration keeps the story alive.
    PieceTable& story = *FNote;
    const int32_t index = EndNote ? FImporter.RegisterEndNote(std::move(FNote), FId)
                                  : FImporter.RegisterFootNote(std::move(FNote), FId);
    // The index is known only after registration, so the marks inserted with -1 are completed
    // here: if the note is registered as 4, each listed run gets 4.
    for (int32_t run : SelfReferenceRuns) story.RunAt(run).ObjectIndex = index;
  }
  // Positions of the note's own marks within its story, added by dxCreateNoteSelfReference. They
  // are indexes, so inserting or removing runs ahead of one before the close would make it point
  // at a different run.
  std::vector<int32_t> SelfReferenceRuns;

 private:
  std::unique_ptr<PieceTable> FNote;
  std::u16string FId;
};

// One template serves both parts. Each instance has its own static table, which knows "endnote" or
// "footnote" but not both.
template <bool EndNote>
class TdxNotesDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{
        {EndNote ? u"endnote" : u"footnote", &dxCreateDestination<TdxNoteDestination<EndNote>>}};
    return table;
  }
};

// Comments are passed over: each one goes to an empty destination, so its text does not reach the
// model.
class TdxCommentsDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"comment", &dxCreateEmptyDestination}};
    return table;
  }
};

}  // namespace

// The note mark inside a note's own text: a note run whose index is set when the note closes.
template <bool EndNote>
TdxDestinationPtr dxCreateNoteSelfReference(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  // Searches the whole stack, since the mark sits several elements deep inside the note, and looks
  // through transparent wrappers by their effective destination. The kind must match: a footnote
  // mark does not attach to an endnote.
  for (const auto& destination : importer.DestinationStack()) {
    auto* note = dynamic_cast<TdxNoteDestination<EndNote>*>(&destination->EffectiveDestination());
    if (!note) continue;
    TdxImportInputPosition& position = importer.Position();
    // The run goes into the current story, which is the note's own while the note is being read.
    // The -1 stands in until the note closes and its index is known.
    note->SelfReferenceRuns.push_back(importer.PieceTable().InsertObjectRun(
        EndNote ? RunKind::EndNote : RunKind::FootNote, -1, position.CharacterPropertiesIndex(), position.CharacterStyleIndex));
    return std::make_shared<TdxEmptyDestination>(importer);
  }
  // Outside a note of this kind there is nothing to refer to, so the element is skipped and no run
  // is inserted.
  return nullptr;
}
// The body of the template is visible in this source file alone, and it relies on a class from the
// unnamed namespace, so both forms are instantiated here for callers elsewhere.
template TdxDestinationPtr dxCreateNoteSelfReference<false>(TdxOpenXmlImporter&, TdxXmlReader&);
template TdxDestinationPtr dxCreateNoteSelfReference<true>(TdxOpenXmlImporter&, TdxXmlReader&);

TdxDestinationPtr dxCreateSectionDestination(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  return std::make_shared<TdxSectionDestination>(importer);
}

// This function and its neighbours are the way in from outside, because the destination classes
// sit in an unnamed namespace. Each returns a fresh destination, so state from one part is not
// carried into the next.
TdxDestinationPtr dxCreateDocumentDestination(TdxOpenXmlImporter& importer) {
  return std::make_shared<TdxDocumentDestination>(importer);
}
TdxDestinationPtr dxCreateSettingsDestination(TdxOpenXmlImporter& importer) {
  return std::make_shared<TdxDocumentSettingsDestination>(importer);
}
TdxDestinationPtr dxCreateWebSettingsDestination(TdxOpenXmlImporter& importer) {
  return std::make_shared<TdxDocumentWebSettingsDestination>(importer);
}
TdxDestinationPtr dxCreateFootNotesDestination(TdxOpenXmlImporter& importer) {
  return std::make_shared<TdxNotesDestination<false>>(importer);
}
TdxDestinationPtr dxCreateEndNotesDestination(TdxOpenXmlImporter& importer) {
  return std::make_shared<TdxNotesDestination<true>>(importer);
}
TdxDestinationPtr dxCreateCommentsDestination(TdxOpenXmlImporter& importer) {
  return std::make_shared<TdxCommentsDestination>(importer);
}

namespace {

// w:altChunk: another document stored in the package, read where the element ends.
class TdxAltChunkDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"altChunkPr", &dxCreateEmptyDestination}};
    return table;
  }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    FRelId = TdxOpenXmlImporter::ReadAttribute(reader, u"id", ns::kRelationships);
  }
  // Insertion waits for the end of the element, when this destination is no longer on the stack
  // and its properties have been passed over. Without a relationship id nothing is inserted.
  void ProcessElementClose(TdxXmlReader&) override {
    if (!FRelId.empty()) FImporter.InsertAltChunk(FRelId);
  }

 private:
  std::u16string FRelId;
};

}  // namespace

// Adds the element to the shared body table at run time, so it must run before a document that
// uses altChunk is read. Set replaces an existing entry where Add would raise an error, so calling
// this twice does no harm.
void dxOpenXmlBuildDocumentTables() {
  dxBodyElementTable().Set(u"altChunk", &dxCreateDestination<TdxAltChunkDestination>);
}
