/*
 * Builds an .xlsx package from a spreadsheet model, part by part. WriteData starts the workbook
 * builder, which keeps its own XML open while it runs the builders of the sheets, external links,
 * shared strings and styles. A builder's Execute gathers the XML in a stream, then registers the
 * part with the writer and stores it. Relationship lists belong to the referring part: running a
 * builder adds an entry to the list, and the referrer then looks up the id to write. Styles,
 * strings and images are collected in the writer, so the parts that list them follow the sheets,
 * and the content types come last.
 */
#include "formats/spreadsheet/xlsx/XLSXWriter.h"

#include "components/spreadsheet/model/NumberFormat.h"
#include "formats/common/Utf8.h"
#include "formats/containers/xml/XmlHelper.h"
#include "formats/spreadsheet/xlsx/PackedReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using ktv::TdxXmlWriter;

namespace {

constexpr char16_t kPackageRelationshipsNamespace[] = u"http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char16_t kContentTypesNamespace[] = u"http://schemas.openxmlformats.org/package/2006/content-types";
constexpr char16_t kCorePropertiesNamespace[] =
    u"http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr char16_t kExternalLinkContentType[] =
    u"application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml";

std::u16string Text(int value) { return dxXLSXAsciiText(std::to_string(value)); }

// Leaves the root element open: the caller adds further attributes and children and must close it
// with its own WriteEndElement.
void WriteRoot(TdxXmlWriter& writer, std::u16string_view name, std::u16string_view ns, bool relationshipsPrefix) {
  writer.WriteStartDocument();
  writer.WriteStartElement({}, name, ns);
  // Binds the prefix "r" at the root, so that the r:id attributes on elements below it need no
  // declaration of their own.
  if (relationshipsPrefix) writer.WriteAttributeString(u"xmlns", u"r", {}, sdxXLSXRelationshipsNamespace);
}

void WriteRelationshipId(TdxXmlWriter& writer, const std::u16string& id) {
  writer.WriteAttributeString(u"r", u"id", sdxXLSXRelationshipsNamespace, id);
}

// "yyyy-mm-ddThh:nn:ss.zzzZ" of a day serial, as stored.
std::u16string W3CDate(double serial) {
  int year = 0, month = 0, day = 0;
  DecodeDateSerial(serial, year, month, day);
  // The fraction of the serial is the time of day: 45000.25 gives 0.25 * 86400000 = 21600000 ms,
  // written as 06:00:00.000.
  int64_t ms = std::llround((serial - std::floor(serial)) * 86400000.0);
  // A fraction just below 1 can round up to a full day. The date is already decoded from the whole
  // part, so the time is held at 23:59:59.999 rather than becoming hour 24. This is also why the
  // hours below need no modulo.
  if (ms >= 86400000) ms = 86399999;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, int(ms / 3600000),
                int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000));
  return dxXLSXAsciiText(text);
}

// --- builders of this unit ------------------------------------------------------------

class TdxXLSXWriterRelationshipsBuilder : public TdxXLSXWriterCustomXMLBuilder {
 public:
  TdxXLSXWriterRelationshipsBuilder(TdxSpreadSheetXLSXWriter& owner, std::u16string fileName, const TdxXLSXRelationships& rels,
                                    bool convert)
      : TdxXLSXWriterCustomXMLBuilder(owner, std::move(fileName), nullptr), rels_(rels), convert_(convert) {}

 protected:
  void ExecuteCore(TdxXmlWriter& writer) override {
    // The folder the part lies in: the folder of the "_rels" folder.
    std::u16string base = TargetFileName();
    // "xl/_rels/workbook.xml.rels" gives the base "xl/", while "_rels/.rels" gives an empty base,
    // the package root.
    size_t slash = base.rfind(u"_rels/");
    base = slash == std::u16string::npos ? std::u16string() : base.substr(0, slash);
    WriteRoot(writer, u"Relationships", kPackageRelationshipsNamespace, false);
    for (const TdxXLSXRelationship& item : rels_.Items()) {
      std::u16string target = item.Target;
      // Registered targets are absolute, so the leading slash goes before the path is made
      // relative: seen from "xl/", "/xl/worksheets/sheet1.xml" becomes "worksheets/sheet1.xml".
      // External targets are kept as they are, since they are not paths inside the package.
      if (convert_ && item.Mode != u"External") target = dxZIPRelativePath(base + u"part", dxZIPRemoveLeadingSlash(target));
      writer.WriteStartElement(u"Relationship");
      writer.WriteAttributeString(u"Id", item.ID);
      writer.WriteAttributeString(u"Type", item.TargetType);
      writer.WriteAttributeString(u"Target", target);
      // Without TargetMode a relationship counts as internal, so an empty mode is left out.
      if (!item.Mode.empty()) writer.WriteAttributeString(u"TargetMode", item.Mode);
      writer.WriteEndElement();
    }
    writer.WriteEndElement();
  }

 private:
  // Borrowed, not copied: the list must outlive the builder. WriteRels meets this because the
  // builder has run by the time it returns.
  const TdxXLSXRelationships& rels_;
  bool convert_;
};

// Writes the string table in the order of the writer's list. A string's position here is the index
// it was given when a sheet added it, so the items must not be sorted, filtered or skipped.
class TdxXLSXWriterSharedStringsBuilder : public TdxXLSXWriterCustomXMLBuilder {
 public:
  using TdxXLSXWriterCustomXMLBuilder::TdxXLSXWriterCustomXMLBuilder;
  std::u16string GetRelationshipType() const override { return sdxXLSXSharedStringsRelationship; }
  std::u16string GetContentType() const override { return sdxXLSXSharedStringsContentType; }

 protected:
  void ExecuteCore(TdxXmlWriter& writer) override {
    const auto& strings = Writer().SharedStrings().List();
    WriteRoot(writer, u"sst", sdxXLSXMainNamespace, false);
    writer.WriteAttributeInteger(u"count", int(strings.size()));
    writer.WriteAttributeInteger(u"uniqueCount", int(strings.size()));
    for (const auto& string : strings) {
      writer.WriteStartElement(u"si");
      // Only a formatted string carries runs and becomes a series of "r" elements; other strings
      // are a single "t".
      if (auto* formatted = dynamic_cast<const TdxSpreadSheetFormattedSharedString*>(string.get()))
        WriteRuns(writer, *formatted);
      else
        TdxSpreadSheetXLSXWriter::WriteTextElement(writer, u"t", string->Value());
      writer.WriteEndElement();
    }
    writer.WriteEndElement();
  }

 private:
  // Runs start at 1-based character positions; text before the first run is a run without properties.
  static void WriteRuns(TdxXmlWriter& writer, const TdxSpreadSheetFormattedSharedString& string) {
    const std::u16string& text = string.Value();
    const auto& runs = string.Runs();
    // Turns a 1-based start into a 0-based offset within the text: 1 gives 0, zero or a negative
    // start also gives 0, and a start past the end gives the text length. The substr calls below
    // therefore cannot go out of range.
    auto start = [&](size_t i) { return std::clamp<size_t>(size_t(std::max(runs[i].StartIndex, 1) - 1), 0, text.size()); };
    auto plainRun = [&](std::u16string_view part) {
      writer.WriteStartElement(u"r");
      TdxSpreadSheetXLSXWriter::WriteTextElement(writer, u"t", part);
      writer.WriteEndElement();
    };
    // Length of the text that no run covers at the front. A first run at position 5 gives 4, so
    // four characters go out as a plain run; a first run at position 1 gives 0 and no plain run.
    // With no runs at all the whole text is written plain, even when it is empty.
    size_t first = runs.empty() ? text.size() : start(0);
    if (first > 0 || runs.empty()) plainRun(std::u16string_view(text).substr(0, first));
    for (size_t i = 0; i < runs.size(); ++i) {
      size_t from = std::max(start(i), i == 0 ? first : start(i - 1));
      // A run ends where the next one starts, and the last ends with the text: "Hello" with runs
      // at 1 and 3 gives "He" and "llo". The maximum keeps the end from falling before the start,
      // which would wrap the unsigned length; two runs with the same start make the earlier one
      // empty.
      size_t to = i + 1 < runs.size() ? std::max(start(i + 1), from) : text.size();
      writer.WriteStartElement(u"r");
      // A run without a font gets no "rPr". The properties have to stand before the text within
      // "r".
      if (runs[i].Font) TdxXLSXWriterStylesBuilder::WriteFont(writer, u"rPr", *runs[i].Font, u"rFont");
      TdxSpreadSheetXLSXWriter::WriteTextElement(writer, u"t", std::u16string_view(text).substr(from, to - from));
      writer.WriteEndElement();
    }
  }
};

// Writes the document properties from the workbook's metadata options. Empty texts and zero dates
// are left out, so an absent element means that the value is not set.
class TdxXLSXWriterMetadataBuilder : public TdxXLSXWriterCustomXMLBuilder {
 public:
  using TdxXLSXWriterCustomXMLBuilder::TdxXLSXWriterCustomXMLBuilder;
  std::u16string GetRelationshipType() const override { return sdxXLSXCorePropertiesRelationship; }
  std::u16string GetContentType() const override { return sdxXLSXCorePropertiesContentType; }

 protected:
  void ExecuteCore(TdxXmlWriter& writer) override {
    static constexpr char16_t dc[] = u"http://purl.org/dc/elements/1.1/";
    static constexpr char16_t dcterms[] = u"http://purl.org/dc/terms/";
    static constexpr char16_t xsi[] = u"http://www.w3.org/2001/XMLSchema-instance";
    const TdxSpreadSheetOptionsMetadata& m = SpreadSheet().OptionsMetadata;
    writer.WriteStartDocument();
    writer.WriteStartElement(u"cp", u"coreProperties", kCorePropertiesNamespace);
    writer.WriteAttributeString(u"xmlns", u"xsi", {}, xsi);
    writer.WriteAttributeString(u"xmlns", u"dcmitype", {}, u"http://purl.org/dc/dcmitype/");
    writer.WriteAttributeString(u"xmlns", u"dcterms", {}, dcterms);
    writer.WriteAttributeString(u"xmlns", u"dc", {}, dc);
    // The prefix and namespace are passed per property because the elements come from two
    // vocabularies, Dublin Core and the package's own core properties.
    auto text = [&](const char16_t* prefix, const char16_t* ns, const char16_t* name, const std::u16string& value) {
      if (!value.empty()) writer.WriteElementString(prefix, name, ns, value);
    };
    text(u"dc", dc, u"title", m.Title);
    text(u"dc", dc, u"subject", m.Subject);
    text(u"dc", dc, u"creator", m.CreatedBy);
    text(u"cp", kCorePropertiesNamespace, u"keywords", m.Keywords);
    text(u"dc", dc, u"description", m.Description);
    text(u"cp", kCorePropertiesNamespace, u"lastModifiedBy", m.LastModifiedBy);
    if (m.LastPrinted != 0) writer.WriteElementString(u"cp", u"lastPrinted", kCorePropertiesNamespace, W3CDate(m.LastPrinted));
    auto date = [&](const char16_t* name, double value) {
      if (value == 0) return;
      writer.WriteStartElement(u"dcterms", name, dcterms);
      // The created and modified dates are Dublin Core terms and must name their W3CDTF type
      // through xsi:type. lastPrinted belongs to the core properties namespace and is written
      // without it.
      writer.WriteAttributeString(u"xsi", u"type", xsi, u"dcterms:W3CDTF");
      writer.WriteString(W3CDate(value));
      writer.WriteEndElement();
    };
    date(u"created", m.Created);
    // Saving modifies the workbook now.
    date(u"modified", SpreadSheetWriterEnvironment().Now());
    writer.WriteEndElement();
  }
};

// Writes one external workbook reference as two parts: the link part, holding just a relationship
// id, and its relationships part, holding the actual target.
class TdxXLSXWriterExternalLinkBuilder : public TdxXLSXWriterCustomXMLBuilder {
 public:
  TdxXLSXWriterExternalLinkBuilder(TdxSpreadSheetXLSXWriter& owner, std::u16string fileName, TdxXLSXRelationships* ownerRels,
                                   std::u16string target)
      : TdxXLSXWriterCustomXMLBuilder(owner, std::move(fileName), ownerRels), target_(std::move(target)) {}
  std::u16string GetRelationshipType() const override { return sdxXLSXExternalLinkRelationship; }
  std::u16string GetContentType() const override { return kExternalLinkContentType; }

 protected:
  void ExecuteCore(TdxXmlWriter& writer) override {
    TdxXLSXRelationships rels;
    // The "External" mode matters twice: it is written as TargetMode, and it makes the
    // relationships builder leave the target unconverted even though WriteRels is called with
    // convert on.
    std::u16string id = rels.AddNew(target_, sdxXLSXExternalLinkPathRelationship, u"External");
    WriteRoot(writer, u"externalLink", sdxXLSXMainNamespace, false);
    writer.WriteStartElement(u"externalBook");
    writer.WriteAttributeString(u"xmlns", u"r", {}, sdxXLSXRelationshipsNamespace);
    WriteRelationshipId(writer, id);
    writer.WriteEndElement();
    Writer().WriteRels(TargetFileNameRels(), rels, true);
    writer.WriteEndElement();
  }

 private:
  std::u16string target_;
};

// Drives most of the package. Its XML stays open in its own stream while the builders it runs
// store their parts, so the sheets reach the package, and the content type list, before the
// workbook part itself. The order of the elements below follows the SpreadsheetML schema and
// should not be changed.
class TdxXLSXWriterWorkbookBuilder : public TdxXLSXWriterCustomXMLBuilder {
 public:
  using TdxXLSXWriterCustomXMLBuilder::TdxXLSXWriterCustomXMLBuilder;
  std::u16string GetRelationshipType() const override { return sdxXLSXOfficeDocumentRelationship; }
  std::u16string GetContentType() const override { return Writer().GetMainContentType(); }

 protected:
  void ExecuteCore(TdxXmlWriter& writer) override {
    TdxSpreadSheet& book = SpreadSheet();
    // Collects the relationships of the workbook. Each Run below adds an entry through
    // RegisterPart, and the list is written once, at the end, when it is complete.
    TdxXLSXRelationships rels;
    WriteRoot(writer, u"workbook", sdxXLSXMainNamespace, true);
    writer.WriteStartElement(u"workbookPr");
    writer.WriteAttributeBoolean(u"date1904", book.OptionsView.DateTimeSystem == TdxSpreadSheetDateTimeSystem::dts1904);
    writer.WriteEndElement();
    if (book.OptionsProtection.Protected) {
      writer.WriteStartElement(u"workbookProtection");
      writer.WriteAttributeBoolean(u"lockStructure", !book.OptionsProtection.AllowChangeStructure);
      TdxSpreadSheetXLSXWriter::WriteProtectionInfo(writer, book.OptionsProtection.ProtectionInfo, u"workbookPassword", u"workbookAlgorithmName",
                          u"workbookHashValue", u"workbookSaltValue", u"workbookSpinCount");
      writer.WriteEndElement();
    }
    writer.WriteStartElement(u"bookViews");
    writer.WriteStartElement(u"workbookView");
    writer.WriteAttributeInteger(u"activeTab", book.ActiveSheetIndex());
    writer.WriteAttributeBoolean(u"showHorizontalScroll", true);
    writer.WriteAttributeBoolean(u"showVerticalScroll", true);
    writer.WriteAttributeBoolean(u"showSheetTabs", true);
    writer.WriteEndElement();
    writer.WriteEndElement();

    bool printNames = false;
    writer.WriteStartElement(u"sheets");
    for (int i = 0; i < book.SheetCount(); ++i) {
      TdxSpreadSheetTableView& sheet = book.Sheet(i);
      const std::u16string part = dxXLSXNumberedName(sdxXLSXWorksheetFileNameTemplate, i + 1);
      // The sheet part is built before its "sheet" element is written, because the relationship id
      // looked up below does not exist until the builder has registered itself.
      Writer().Run(std::make_unique<TdxXLSXWriterWorksheetTableViewBuilder>(Writer(), part, &rels, sheet));
      const auto& source = sheet.OptionsPrint.Source;
      // Print areas and print titles are stored as defined names, so a single sheet with either
      // one requires the "definedNames" element even when the workbook has no names of its own. A
      // first row or column below zero means that nothing is repeated.
      printNames |= source.HasArea() || source.RowsToRepeatFirst >= 0 || source.ColumnsToRepeatFirst >= 0;
      writer.WriteStartElement(u"sheet");
      writer.WriteAttributeString(u"name", sheet.Caption());
      writer.WriteAttributeInteger(u"sheetId", i + 1);
      if (!sheet.Visible()) writer.WriteAttributeString(u"state", u"hidden");
      // The lookup key must match what RegisterPart stores: a slash followed by the part name.
      WriteRelationshipId(writer, rels.GetIdByTarget(u"/" + part));
      writer.WriteEndElement();
      // The two extra steps stand for the shared strings and the styles: three sheets report 20,
      // 40 and 60, then 80 and 100 follow.
      Owner().DoProgress(100 * (i + 1) / (book.SheetCount() + 2));
    }
    writer.WriteEndElement();

    const std::vector<std::u16string>& links = book.ExternalLinks();
    if (!links.empty()) {
      writer.WriteStartElement(u"externalReferences");
      for (size_t i = 0; i < links.size(); ++i) {
        const std::u16string part = dxXLSXNumberedName(u"xl/externalLinks/externalLink%d.xml", int(i) + 1);
        Writer().Run(std::make_unique<TdxXLSXWriterExternalLinkBuilder>(Writer(), part, &rels, links[i]));
        writer.WriteStartElement(u"externalReference");
        WriteRelationshipId(writer, rels.GetIdByTarget(u"/" + part));
        writer.WriteEndElement();
      }
      writer.WriteEndElement();
    }
    if (!book.DefinedNames().empty() || printNames) WriteDefinedNames(writer);

    writer.WriteStartElement(u"calcPr");
    writer.WriteAttributeString(u"refMode", book.OptionsView.R1C1Reference ? u"R1C1" : u"A1");
    if (book.OptionsBehavior.IterativeCalculation) {
      writer.WriteAttributeInteger(u"iterate", 1);
      // 100 is the count that the format assumes when the attribute is missing, so only other
      // values are written.
      if (book.OptionsBehavior.IterativeCalculationMaxCount != 100)
        writer.WriteAttributeInteger(u"iterateCount", book.OptionsBehavior.IterativeCalculationMaxCount);
    }
    writer.WriteEndElement();

    // Shared strings and styles must follow the sheets, as writing the sheets is what fills the
    // writer's lists. An entry added after these builders have run would have an index but no
    // definition in the package.
    Writer().Run(std::make_unique<TdxXLSXWriterSharedStringsBuilder>(Writer(), sdxXLSXSharedStringsFileName, &rels));
    Owner().DoProgress(100 * (book.SheetCount() + 1) / (book.SheetCount() + 2));
    Writer().Run(std::make_unique<TdxXLSXWriterStylesBuilder>(Writer(), sdxXLSXStylesFileName, &rels));
    Owner().DoProgress(100);
    writer.WriteEndElement();
    // Comes after the last Run, so that the list holds the sheets, the external links, the shared
    // strings and the styles.
    Writer().WriteRels(TargetFileNameRels(), rels, true);
  }

 private:
  // Writes the workbook's own names first, then the built-in print names of each sheet. The caller
  // makes sure that there is at least one name to write.
  void WriteDefinedNames(TdxXmlWriter& writer) {
    TdxSpreadSheet& book = SpreadSheet();
    auto name = [&](const std::u16string& caption, int scope, const std::u16string& comment, std::u16string_view reference) {
      writer.WriteStartElement(u"definedName");
      writer.WriteAttributeString(u"name", caption);
      // localSheetId is the zero-based position of the sheet in the workbook, not its sheetId,
      // which starts at 1. A negative scope leaves the attribute out and makes the name valid for
      // the whole workbook.
      if (scope >= 0) writer.WriteAttributeInteger(u"localSheetId", scope);
      if (!comment.empty()) writer.WriteAttributeString(u"comment", comment);
      // The file format stores the reference without the leading equals sign: "=Sheet1!$A$1" is
      // written as "Sheet1!$A$1".
      if (!reference.empty() && reference[0] == u'=') reference.remove_prefix(1);
      writer.WriteString(reference);
      writer.WriteEndElement();
    };
    writer.WriteStartElement(u"definedNames");
    for (const TdxSpreadSheetDefinedName& item : book.DefinedNames()) name(item.Caption, item.Scope, item.Comment, item.Reference);
    for (int i = 0; i < book.SheetCount(); ++i) {
      const TdxSpreadSheetTableView& sheet = book.Sheet(i);
      const auto& source = sheet.OptionsPrint.Source;
      if (source.HasArea()) {
        // Rows are zero-based in the model and one-based in the file, so rows 0 to 9 are written
        // as $1 to $10.
        std::u16string area = std::u16string(u"$") + ColumnName(source.AreaLeft) + u"$" + Text(source.AreaTop + 1) + u":$" +
                              ColumnName(source.AreaRight) + u"$" + Text(source.AreaBottom + 1);
        name(u"_xlnm.Print_Area", i, {}, QuotedSheetName(sheet.Caption()) + u"!" + area);
      }
      if (source.RowsToRepeatFirst >= 0 || source.ColumnsToRepeatFirst >= 0) {
        // Each part of the titles gets the sheet name.
        std::u16string titles;
        std::u16string reference = TdxSpreadSheetPrintAreasHelper::BuildPrintTitlesReference(sheet);
        size_t start = 0;
        // Splits at the commas and puts the sheet name before each piece: for a sheet named Data,
        // "$A:$B,$1:$2" becomes "Data!$A:$B,Data!$1:$2". Empty pieces are dropped, and an empty
        // reference ends the loop on its first pass.
        while (start <= reference.size()) {
          size_t comma = reference.find(u',', start);
          std::u16string part = reference.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start);
          if (!part.empty()) titles += std::u16string(titles.empty() ? u"" : u",") + QuotedSheetName(sheet.Caption()) + u"!" + part;
          if (comma == std::u16string::npos) break;
          start = comma + 1;
        }
        name(u"_xlnm.Print_Titles", i, {}, titles);
      }
    }
    writer.WriteEndElement();
  }

  // Gives the sheet name as it must appear before "!" in a reference. Letters, digits, "_", "."
  // and characters above 0x7F may stand unquoted, unless the name starts with a digit: "2024"
  // becomes '2024', and a name with a space is quoted as well. An empty caption yields just the
  // two quotes.
  static std::u16string QuotedSheetName(const std::u16string& caption) {
    bool plain = !caption.empty() && !(caption[0] >= u'0' && caption[0] <= u'9');
    for (char16_t c : caption)
      if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'.' || c > 0x7F))
        plain = false;
    if (plain) return caption;
    std::u16string quoted = u"'";
    // An apostrophe within the quotes is doubled, so that it does not end the name: It's becomes
    // 'It''s'.
    for (char16_t c : caption) quoted += c == u'\'' ? u"''" : std::u16string(1, c);
    return quoted + u"'";
  }
};

// Writes the content type list: defaults by file extension, then one override per registered part.
// It reads what the other builders have left in the writer, so it must run after them. Its own
// content type is empty and it has no owner list, so it does not register itself.
class TdxXLSXWriterContentTypeBuilder : public TdxXLSXWriterCustomXMLBuilder {
 public:
  using TdxXLSXWriterCustomXMLBuilder::TdxXLSXWriterCustomXMLBuilder;

 protected:
  void ExecuteCore(TdxXmlWriter& writer) override {
    static const std::pair<const char16_t*, const char16_t*> kDefaults[] = {
        {u"png", u"image/png"},
        {u"jpeg", u"image/jpeg"},
        {u"rels", sdxXLSXRelationshipsContentType},
        {u"xml", u"application/xml"},
        {u"vml", u"application/vnd.openxmlformats-officedocument.vmlDrawing"}};
    WriteRoot(writer, u"Types", kContentTypesNamespace, false);
    for (const auto& [extension, type] : kDefaults) {
      writer.WriteStartElement(u"Default");
      writer.WriteAttributeString(u"Extension", extension);
      writer.WriteAttributeString(u"ContentType", type);
      writer.WriteEndElement();
    }
    // WriteImage never records png or jpeg here and records other extensions once, so no extension
    // gets two defaults.
    for (const auto& [extension, type] : Writer().MediaContentTypes()) {
      writer.WriteStartElement(u"Default");
      writer.WriteAttributeString(u"Extension", extension);
      writer.WriteAttributeString(u"ContentType", type);
      writer.WriteEndElement();
    }
    for (const auto& [part, type] : Writer().ContentTypes()) {
      writer.WriteStartElement(u"Override");
      writer.WriteAttributeString(u"PartName", part);
      writer.WriteAttributeString(u"ContentType", type);
      writer.WriteEndElement();
    }
    writer.WriteEndElement();
  }
};

}  // namespace

// --- builder protocol --------------------------------------------------------------------

TdxXLSXWriterCustomXMLBuilder::TdxXLSXWriterCustomXMLBuilder(TdxSpreadSheetXLSXWriter& owner, std::u16string targetFileName,
                                                             TdxXLSXRelationships* ownerRels)
    : SubTask(owner), owner_(owner), targetFileName_(std::move(targetFileName)), ownerRels_(ownerRels) {}

// Shared by all builders. ExecuteCore may run further builders, and those finish completely,
// registration and storing included, before this part is registered.
void TdxXLSXWriterCustomXMLBuilder::Execute() {
  TdxCompressedStream stream(TdxCompressedStream::Level::Default, 1 << 20);
  {
    ktv::TdxXmlWriterSettings settings;
    settings.Encoding = "utf-8";
    settings.Indent = false;
    settings.CheckCharacters = false;
    settings.EncodeInvalidXmlCharAsUCS2 = true;
    // The inner block destroys the XML writer before the stream is used again. Flush and Close
    // come first, so that the stream holds the complete document when WriteFile takes it.
    std::unique_ptr<TdxXmlWriter> writer = TdxXmlWriter::Create(&stream, &settings);
    ExecuteCore(*writer);
    writer->Flush();
    writer->Close();
  }
  // Uses the virtual getters of the derived builder: an empty content type adds no override, and a
  // null owner list adds no relationship.
  owner_.RegisterPart(targetFileName_, GetContentType(), ownerRels_, GetRelationshipType());
  owner_.WriteFile(targetFileName_, stream);
}

// --- writer --------------------------------------------------------------------------------

TdxSpreadSheetXLSXWriter::TdxSpreadSheetXLSXWriter(TdxSpreadSheet& book, TStream& stream)
    : TdxSpreadSheetCustomPackedWriter(book, stream) {
  TdxSpreadSheetCellStyles& styles = book.CellStyles();
  cellStyleDefault_ = styles.DefaultStyle();
  // The format reserves the first two fills, index 0 for none and index 1 for gray125. Both are
  // added before any sheet can add a fill, so that the fills of cells start at index 2.
  fills_.Add(styles.AddBrush({}));
  TdxSpreadSheetBrushHandle gray125;
  gray125.Style = TdxSpreadSheetCellFillStyle::sscfsGray12;
  fills_.Add(styles.AddBrush(gray125));
  // The default style is added first and so gets index 0, the format that a cell without a style
  // index falls back to.
  cellStyles_.Add(cellStyleDefault_);
  cellStyles_.Add(styles.DefaultStyle());
  // Column widths in the file are measured in characters of the default font, so the helper needs
  // that font before a sheet is written.
  columnWidthHelper_.SetFont(*cellStyleDefault_->Font);
}

// May append to the list, so it has to be called before the styles part is written.
int TdxSpreadSheetXLSXWriter::CellStyleIndex(const TdxCellStyleHandle& style) {
  return cellStyles_.Add(style ? style : SpreadSheet().CellStyles().DefaultStyle());
}

// The image bytes go straight into the package, even though the part that refers to them is still
// being built. Later calls with the same image object reuse the stored part and add just a
// relationship; equal bytes in two different objects are stored twice.
std::u16string TdxSpreadSheetXLSXWriter::WriteImage(const TdxSharedImageHandle& image, TdxXLSXRelationships& rels) {
  auto [it, added] = images_.try_emplace(image.get());
  if (added) {
    // The bytes as stored; png and jpeg have their content types among the defaults.
    using F = TdxSpreadSheetImageFormat;
    static const std::pair<F, std::pair<const char16_t*, const char16_t*>> kTypes[] = {
        {F::PNG, {u"png", u"image/png"}},   {F::JPEG, {u"jpeg", u"image/jpeg"}}, {F::GIF, {u"gif", u"image/gif"}},
        {F::BMP, {u"bmp", u"image/bmp"}},   {F::TIFF, {u"tiff", u"image/tiff"}}, {F::EMF, {u"emf", u"image/x-emf"}},
        {F::WMF, {u"wmf", u"image/x-wmf"}}, {F::Unknown, {u"bin", u"application/octet-stream"}}};
    // Starts with the last entry of the table, "bin", which therefore stays in force for a format
    // that the table does not list.
    const auto* type = &kTypes[std::size(kTypes) - 1].second;
    for (const auto& [format, item] : kTypes)
      if (format == image->DataFormat()) type = &item;
    // png and jpeg are already among the fixed defaults of the content type part. Another
    // extension is recorded at its first use: two GIF images add a single entry.
    if (std::u16string_view(type->first) != u"png" && std::u16string_view(type->first) != u"jpeg" &&
        std::none_of(mediaTypes_.begin(), mediaTypes_.end(), [&](const auto& t) { return t.first == type->first; }))
      mediaTypes_.emplace_back(type->first, type->second);
    // The new entry is already in the map, so its size is the one-based number: the first image,
    // if a PNG, becomes "xl/media/image1.png".
    it->second = dxXLSXNumberedName(u"xl/media/image%d.", int(images_.size())) + type->first;
    imagesKept_.push_back(image);
    PackageWriter().AddFile(dxUtf16ToUtf8(it->second), image->Data().data(), int64_t(image->Data().size()));
  }
  return rels.AddNew(u"/" + it->second, sdxXLSXImageRelationship);
}

void TdxXLSXWriterPartBuilder::ExecuteCore(TdxXmlWriter& writer) {
  // The content function adds relationships to this list and writes the returned ids into its XML.
  // The list must be complete when the function returns, as it is written straight afterwards.
  TdxXLSXRelationships rels;
  content_(writer, rels);
  // Targets stay absolute: internal hyperlink targets ("#Sheet1!A1") are no paths.
  if (rels.Count() > 0) Writer().WriteRels(TargetFileNameRels(), rels, false);
}

// The order matters: the workbook and the metadata fill packageRels, which is then written as the
// package's root relationships. The content types follow once nothing more will be registered, and
// the commit closes the sequence.
void TdxSpreadSheetXLSXWriter::WriteData() {
  TdxSpreadSheet& book = SpreadSheet();
  CheckHasVisibleSheet();
  TdxXLSXRelationships packageRels;
  Run(std::make_unique<TdxXLSXWriterWorkbookBuilder>(*this, sdxXLSXWorkbookFileName, &packageRels));
  // Without metadata there is no core properties part at all, and so no modified date either.
  if (book.OptionsMetadata.HasData())
    Run(std::make_unique<TdxXLSXWriterMetadataBuilder>(*this, sdxXLSXCorePropertiesFileName, &packageRels));
  // Nothing refers to the root relationships part, so no list is passed; it gets just its content
  // type.
  RegisterPart(sdxXLSXRelsFileName, sdxXLSXRelationshipsContentType, nullptr, {});
  WriteRels(sdxXLSXRelsFileName, packageRels, true);
  Run(std::make_unique<TdxXLSXWriterContentTypeBuilder>(*this, sdxXLSXContentTypesFileName, nullptr));
  CommitPackage(book.Password);
}

// The slash makes the name absolute, as an override's PartName requires: "xl/workbook.xml" is
// recorded as "/xl/workbook.xml". Lookups through GetIdByTarget must use the same form.
void TdxSpreadSheetXLSXWriter::RegisterPart(const std::u16string& partName, const std::u16string& contentType,
                                            TdxXLSXRelationships* rels, const std::u16string& relationshipType) {
  if (rels) rels->AddNew(u"/" + partName, relationshipType);
  if (!contentType.empty()) contentTypes_.emplace_back(u"/" + partName, contentType);
}

void TdxSpreadSheetXLSXWriter::WriteRels(const std::u16string& fileName, const TdxXLSXRelationships& rels, bool convert) {
  Run(std::make_unique<TdxXLSXWriterRelationshipsBuilder>(*this, fileName, rels, convert));
}

void TdxSpreadSheetXLSXWriter::WriteTextElement(TdxXmlWriter& writer, std::u16string_view name, std::u16string_view text) {
  writer.WriteStartElement(name);
  // Without this attribute a reader may drop spaces at the ends of the text. It has to be written
  // before the text, while the start tag can still take attributes.
  if (ktv::TdxXMLHelper::IsPreserveSpacesNeeded(text)) writer.WriteAttributeString(u"xml", u"space", {}, u"preserve");
  writer.WriteString(ktv::TdxXMLHelper::EncodeString(text, false, true, true));
  writer.WriteEndElement();
}

// The attribute names are parameters because each protected element has its own set; the workbook
// passes names starting with "workbook". The caller must have opened the element and not yet
// written content to it.
void TdxSpreadSheetXLSXWriter::WriteProtectionInfo(TdxXmlWriter& writer, const TdxSpreadSheetProtectionInfo& info, const char16_t* password,
                                const char16_t* algorithm, const char16_t* hash, const char16_t* salt,
                                const char16_t* spinCount) {
  // Standard protection is one short hexadecimal value, while strong protection needs algorithm,
  // hash, salt and spin count together to check a password. For other kinds no attribute is
  // written.
  if (info.kind == TdxSpreadSheetProtectionInfo::Kind::Standard) {
    writer.WriteAttributeString(password, info.KeyWordAsHex());
  } else if (info.kind == TdxSpreadSheetProtectionInfo::Kind::Strong) {
    writer.WriteAttributeString(algorithm, TdxSpreadSheetXLSXHelper::HashAlgorithmToString(info.HashAlgorithm));
    writer.WriteAttributeString(hash, info.HashValue);
    writer.WriteAttributeString(salt, info.SaltValue);
    writer.WriteAttributeInt64(spinCount, info.SpinCount);
  }
}

