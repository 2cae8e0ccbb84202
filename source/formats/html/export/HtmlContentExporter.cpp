/*
 * Turns a rich-text document model into a tree of HTML controls below a parent control given by
 * the caller. The base exporter walks the paragraphs, runs and tables; the overrides here create a
 * control for what it meets, add it to Current() and push it on FControlStack so that inner
 * content lands inside, then cut the stack back with PopDownTo. Formatting is collected as CSS and
 * ends up in the control's style or in a registered class. State kept between runs, such as the
 * last text span, the open hyperlink and the open lists, decides whether new content joins an
 * existing element or starts another.
 */
#include "formats/html/export/HtmlExporter.h"
#include "formats/html/export/HtmlPictures.h"

#include "formats/common/Errors.h"
#include "formats/containers/xml/XmlChars.h"
#include "formats/html/HtmlImporter.h"

#include <QString>

#include <algorithm>
#include <cmath>

using namespace richedit;

namespace {

constexpr int32_t kHalfInch = 720;  // twips

// Model units are twips, twenty to a point: 240 gives 12.
double Points(int32_t modelUnits) { return modelUnits / 20.0; }
std::u16string Pt(int32_t modelUnits) { return HtmlFormatNumber(Points(modelUnits)) + u"pt"; }

// Maps a character to the markup that stands for it in HTML text. The table is built on the first
// call and shared by later ones.
const ktv::TdxCharStringDictionary& ReplacementTable() {
  static const ktv::TdxCharStringDictionary table = [] {
    ktv::TdxCharStringDictionary t;
    t[u'&'] = u"&amp;";
    t[u'\x1F'] = u"&shy;";
    const auto& symbols = HtmlSpecialSymbolTable();
    for (const std::u16string& name : symbols.Keys()) {
      char16_t c = 0;
      symbols.TryGetValue(name, c);
      // The ampersand already has its entry, and a name without a character has nothing to map.
      if (name == u"amp" || c == 0) continue;
      // HTML 4 defines no "apos" entity, so the apostrophe is written as a number. The theta
      // symbol U+03D1 is also written by its number, 977.
      if (name == u"apos") t[c] = u"&#39;";
      else if (name == u"thetasy" || c == u'\u03D1') t[c] = u"&#977;";
      else t[c] = u"&" + name + u";";
    }
    // These entries are set after the loop, so they replace whatever the symbol table may have
    // given for the same characters.
    t[u'\x0B'] = u"<br/>";
    t[u'\x0C'] = u" ";
    t[u'\x0E'] = u" ";
    return t;
  }();
  return table;
}

// Compares the address in lower case and without blanks and control characters, because browsers
// drop tabs and line breaks inside an address. "Java Script:x" therefore counts, while a "data:"
// address of another type, such as an image, does not.
bool IsScriptAddress(std::u16string_view address) {
  std::u16string lower;
  for (char16_t c : address)
    if (c > u' ') lower += (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  return lower.starts_with(u"javascript:") || lower.starts_with(u"vbscript:") || lower.starts_with(u"data:text/html");
}

// Local paths become "file:///" addresses, network paths "file://".
std::u16string ToFileAddress(std::u16string address) {
  // Both forms need at least three characters, so a bare "C:" is returned unchanged.
  const bool drive = address.size() > 2 && address[1] == u':' && (address[2] == u'\\' || address[2] == u'/');
  const bool network = address.size() > 2 && address[0] == u'\\' && address[1] == u'\\';
  if (!drive && !network) return address;
  std::replace(address.begin(), address.end(), u'\\', u'/');
  return network ? u"file:" + address : u"file:///" + address;
}

// Fills the numbered placeholders of a note format: 0 is the number's text, 1 the number and 2 the
// note's id, so "[%1:d]" with number 3 gives "[3]". The search goes on behind each inserted value,
// so a value that contains its own placeholder cannot loop.
std::u16string FormatNoteNumber(std::u16string format, const TdxFootNoteExportInfo& info) {
  const std::pair<std::u16string, std::u16string> fields[] = {
      {u"%0:s", info.FNumberText}, {u"%1:s", QString::number(info.FNumber).toStdU16String()},
      {u"%1:d", QString::number(info.FNumber).toStdU16String()}, {u"%2:d", QString::number(info.FId).toStdU16String()}};
  for (const auto& [placeholder, value] : fields)
    for (size_t at = format.find(placeholder); at != std::u16string::npos; at = format.find(placeholder, at + value.size()))
      format.replace(at, placeholder.size(), value);
  return format;
}

// A font name is file data: what could end the declaration, the rule or the
// style element is dropped.
std::u16string CssFontName(std::u16string name) {
  std::erase_if(name, [](char16_t c) {
    return c < u' ' || std::u16string_view(u"<>{};\"'\\").find(c) != std::u16string_view::npos;
  });
  return name;
}

// The parts of a HYPERLINK field code: the address, "\\l" anchor, "\\t"
// target and "\\o" tool tip; nothing for another field.
std::optional<HyperlinkInfo> ParseHyperlinkCode(std::u16string_view code) {
  // Cuts the code at blanks and quotes. HYPERLINK "my page.htm" \l "top" gives four tokens, from
  // which the address "my page.htm" and the anchor "top" are read.
  std::vector<std::u16string> tokens;
  for (size_t i = 0; i < code.size();) {
    if (code[i] <= u' ') {
      ++i;
    } else if (code[i] == u'"') {
      // A quote that is not closed takes the rest of the code as one token.
      const size_t end = code.find(u'"', i + 1);
      tokens.emplace_back(code.substr(i + 1, (end == std::u16string_view::npos ? code.size() : end) - i - 1));
      i = end == std::u16string_view::npos ? code.size() : end + 1;
    } else {
      size_t end = i;
      while (end < code.size() && code[end] > u' ' && code[end] != u'"') ++end;
      tokens.emplace_back(code.substr(i, end - i));
      i = end;
    }
  }
  if (tokens.empty() || QString::fromStdU16String(tokens[0]).compare(u"HYPERLINK", Qt::CaseInsensitive) != 0)
    return std::nullopt;
  HyperlinkInfo info;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::u16string& token = tokens[i];
    // A switch needs a token after it; one at the very end of the code is skipped. Of several
    // plain tokens the first is the address.
    const bool argument = i + 1 < tokens.size();
    if (token == u"\\l" && argument) info.Anchor = tokens[++i];
    else if (token == u"\\t" && argument) info.Target = tokens[++i];
    else if (token == u"\\o" && argument) info.ToolTip = tokens[++i];
    else if (!token.starts_with(u"\\") && info.NavigateUri.empty()) info.NavigateUri = token;
  }
  return info;
}

}  // namespace

TdxHtmlContentExporter::TdxHtmlContentExporter(richedit::DocumentModel* model, std::shared_ptr<TdxHtmlDocumentExporterOptions> options,
                                               const TdxServiceBasedImageRepository& images, IdxScriptContainer& scripts)
    : TdxDocumentModelExporter(model, options), FOptions(std::move(options)), FImages(images), FScripts(scripts) {
  // A value of 96, zero or less leaves FResolution at its initial value.
  if (FOptions->OverrideImageResolution != 96 && FOptions->OverrideImageResolution > 0)
    FResolution = FOptions->OverrideImageResolution;
}

TdxHtmlContentExporter::~TdxHtmlContentExporter() = default;

// The result is a control tree, so only the overload that takes a parent control does any work.
void TdxHtmlContentExporter::Export(TStream&) { throw ENotSupportedException("Export"); }

void TdxHtmlContentExporter::Export(TdxWebControlBase& parent) {
  if (FOptions->FontUnit == TdxHtmlFontUnit::Pixel) throw ENotSupportedException("Not implemented");
  // The parent is the bottom of the stack, which gives Current() a control to return before any
  // paragraph has been opened.
  PushControl(&parent);
  try {
    TdxDocumentModelExporter::Export();
  } catch (...) {
    // The stack holds plain pointers into this export's tree, so it is emptied on failure too;
    // otherwise the next export would start below stale controls.
    FControlStack.clear();
    throw;
  }
  FControlStack.clear();
}

// The control is owned by FObjectsToDelete and handed out as a plain pointer. Adding it to a
// parent only links it, so a control that ends up without a parent is still released with the
// others, and the tree must not be used after that container is gone.
template <class T, class... Args>
T* TdxHtmlContentExporter::Create(Args&&... args) {
  auto control = std::make_unique<T>(std::forward<Args>(args)...);
  T* result = control.get();
  FObjectsToDelete.push_back(std::move(control));
  return result;
}

// Removes the control and everything pushed after it: with root, paragraph and anchor on the
// stack, popping down to the paragraph leaves root. A control that is no longer on the stack
// changes nothing, so closing something twice does no harm.
void TdxHtmlContentExporter::PopDownTo(TdxWebControlBase* control) {
  const auto it = std::find(FControlStack.begin(), FControlStack.end(), control);
  if (it == FControlStack.end()) return;
  FControlStack.erase(it, FControlStack.end());
}

bool TdxHtmlContentExporter::InlineMode() const {
  return FOptions->CssPropertiesExportType == TdxCssPropertiesExportType::Inline;
}

// Inline mode copies each property to the control's own style. Otherwise the whole declaration
// text is registered and the control gets the class name returned for it; an empty style gets no
// class.
void TdxHtmlContentExporter::ApplyStyle(TdxHtmlGenericControl& control, const TdxCssStyleCollection& style) {
  if (InlineMode()) {
    for (const std::u16string& name : style.GetKeys()) control.Style().Add(name, *style.Item(name));
    return;
  }
  const std::u16string text = style.CreateCssStyle();
  if (!text.empty()) control.SetCssClass(FScripts.RegisterCssClass(text));
}

// An inch has 1440 twips, so 720 at a resolution of 96 gives 48 pixels.
int32_t TdxHtmlContentExporter::ToPixels(int32_t modelUnits) const {
  return int32_t(std::lround(double(modelUnits) * FResolution / 1440.0));
}

// Text -------------------------------------------------------------------------------

std::u16string TdxHtmlContentExporter::PreprocessHtmlContentText(std::u16string_view text) {
  ktv::TdxFastCharacterMultiReplacement replacement(FReplacementBuffer);
  std::u16string result = replacement.PerformReplacements(text, ReplacementTable());
  // Tabs are replaced after the escaping, so the marker goes out as markup and "&nbsp;" is not
  // escaped a second time. The search resumes behind the inserted marker, so a marker that itself
  // contains a tab does not loop.
  if (FOptions->TabMarker != u"\t")
    for (size_t at = result.find(u'\t'); at != std::u16string::npos; at = result.find(u'\t', at + FOptions->TabMarker.size()))
      result.replace(at, 1, FOptions->TabMarker);
  return result;
}

// Takes markup that has already been escaped and adds it to the control as a literal. Blanks are
// the only thing changed here, since a browser folds runs of them.
void TdxHtmlContentExporter::AppendText(TdxWebControlBase& control, std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + std::max<size_t>(64, text.size() / 20));
  for (size_t i = 0; i < text.size();) {
    if (text[i] != u' ') {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] == u' ') ++end;
    // One blank after a character of the paragraph stays a blank (a browser keeps it); only
    // blanks a browser would fold away become non-breaking.
    if (end - i == 1 && (i > 0 || FAfterVisibleCharacter)) {
      out += u' ';
    } else {
      // Two blanks in "a  b" become a span with two non-breaking spaces. The mso-spacerun style is
      // Office's own mark for such a run; browsers ignore it.
      out += u"<span style='mso-spacerun:yes'>";
      out.append(end - i, u'\u00A0');
      out += u"</span>";
    }
    i = end;
  }
  // Carried to the next call, so that a blank at the start of a run is judged by the text before
  // it. After a line break a single leading blank would be folded away, so a break does not count
  // as a visible character. Empty text leaves the flag as it was.
  if (!text.empty()) FAfterVisibleCharacter = text.back() != u' ' && !text.ends_with(u"<br/>");
  control.AddChild(Create<TdxHtmlLiteralControl>(std::move(out)));
}

// Reduces the merged formatting to the values that HTML output uses. Unset colours and sizes are
// replaced by fixed ones, so two sets of properties can be compared directly when deciding whether
// text may share a span.
TdxHtmlExporterTextProperties TdxHtmlContentExporter::CreateTextProperties(const CharacterProperties& merged) const {
  TdxHtmlExporterTextProperties p;
  p.FontName = merged.FontName;
  p.Bold = merged.FontBold;
  p.Italic = merged.FontItalic;
  p.ForeColor = IsEmptyColor(merged.ForeColor) ? 0xFF000000u : merged.ForeColor;
  p.BackColor = IsEmptyColor(merged.BackColor) ? kHtmlNoBackground : merged.BackColor;
  p.Underline = merged.FontUnderlineType != UnderlineType::None;
  p.Strikeout = merged.FontStrikeoutType != StrikeoutType::None;
  p.AllCaps = merged.AllCaps;
  p.Script = merged.Script;
  // The size is held in half points, so a missing one becomes 24, that is 12 points.
  p.DoubleFontSize = merged.DoubleFontSize > 0 ? merged.DoubleFontSize : 24;
  return p;
}

TdxHtmlExporterTextProperties TdxHtmlContentExporter::CreateTextProperties(const Run& run) const {
  return CreateTextProperties(DocumentModel().MergedCharacterProperties(PieceTable(), run));
}

// Computed on the first call and kept for the whole export, because it is consulted for nearly all
// formatted text. Changes made to the model's defaults afterwards are not seen.
const CharacterProperties& TdxHtmlContentExporter::DefaultCharacterFormatting() {
  if (!FDefaultCharacterFormatting) {
    const richedit::DocumentModel& model = DocumentModel();
    CharacterProperties properties;
    if (model.CharacterStyles.Count() > 0) properties = model.StyleCharacterProperties(0);
    properties.MergeWith(model.DefaultCharacterProperties);
    FDefaultCharacterFormatting = std::make_unique<CharacterProperties>(properties);
  }
  return *FDefaultCharacterFormatting;
}

// Builds the complete character style and then takes out what equals the document defaults. With
// force nothing is taken out: a span in a list item would otherwise inherit the numbering's font
// and colour, which CreateListLevelControl puts on the item itself.
void TdxHtmlContentExporter::SetTextProperties(TdxHtmlGenericControl& control, const TdxHtmlExporterTextProperties& p,
                                               bool force, bool hyperlink) {
  TdxCssStyleCollection style;
  style.Add(u"color", HtmlColorToCss(p.ForeColor));
  style.Add(u"background-color", HtmlColorToCss(p.BackColor));
  std::u16string family = CssFontName(p.FontName);
  // A word that starts with a digit is not a valid CSS identifier, so a name such as "Bodoni 72"
  // has to be quoted. CssFontName has already removed quotes from the name, so the added pair
  // cannot be closed early.
  for (size_t i = 0; i + 1 < family.size(); ++i)
    if (family[i] <= u' ' && family[i + 1] >= u'0' && family[i + 1] <= u'9') {
      family = u"'" + family + u"'";
      break;
    }
  if (!family.empty()) style.Add(u"font-family", family);
  // Half points again: 21 gives 10.5 points.
  style.Add(u"font-size", HtmlPointsToCss(p.DoubleFontSize / 2.0));
  style.Add(u"font-weight", p.Bold ? u"bold" : u"normal");
  style.Add(u"font-style", p.Italic ? u"italic" : u"normal");
  if (p.Strikeout || p.Underline)
    style.Add(u"text-decoration", std::u16string(p.Strikeout ? u" line-through" : u"") + (p.Underline ? u" underline" : u""));
  if (!FOptions->DefaultCharacterPropertiesExportToCss && !force) {
    // Underline and strikeout are not compared; they are written whenever they are set.
    const TdxHtmlExporterTextProperties d = CreateTextProperties(DefaultCharacterFormatting());
    if (p.BackColor == d.BackColor) style.Remove(u"background-color");
    if (p.DoubleFontSize == d.DoubleFontSize) style.Remove(u"font-size");
    if (p.FontName == d.FontName) style.Remove(u"font-family");
    if (p.Bold == d.Bold) style.Remove(u"font-weight");
    if (p.Italic == d.Italic) style.Remove(u"font-style");
    if (p.ForeColor == d.ForeColor) style.Remove(u"color");
  }
  const bool uppercase = p.AllCaps;
  // Browsers underline links on their own, so a link without underline or strikeout has to say so.
  const bool noDecoration = hyperlink && !p.Underline && !p.Strikeout;
  if (InlineMode()) {
    if (uppercase) style.Add(u"text-transform", u"uppercase");
    if (noDecoration) style.Add(u"text-decoration", u"none");
    for (const std::u16string& name : style.GetKeys()) control.Style().Add(name, *style.Item(name));
    return;
  }
  std::u16string text = style.BuildString();
  if (uppercase) text += u"text-transform:uppercase;";
  if (noDecoration) text += u"text-decoration: none;";
  if (!text.empty()) control.SetCssClass(FScripts.RegisterCssClass(text));
}

// Puts the markup into the last text span when that span is still the current control's last child
// and the formatting is the same, and into a new span otherwise. The markup must already be
// escaped.
void TdxHtmlContentExporter::ExportTextWithProperties(std::u16string_view markup, const TdxHtmlExporterTextProperties& p) {
  TdxWebControlBase* current = Current();
  if (p.Script != CharacterScript::Normal) {
    auto* script = Create<TdxHtmlGenericControl>(p.Script == CharacterScript::Subscript ? TdxHtmlTextWriterTag::Sub
                                                                                         : TdxHtmlTextWriterTag::Sup);
    AppendText(*script, markup);
    auto* span = Create<TdxHtmlGenericControl>(TdxHtmlTextWriterTag::Span);
    span->AddChild(script);
    SetTextProperties(*span, p, dynamic_cast<TdxHtmlGenericControl*>(current) &&
                                    static_cast<TdxHtmlGenericControl*>(current)->TagKey() == int32_t(TdxHtmlTextWriterTag::Li),
                      false);
    current->AddChild(span);
    // Text after a subscript or superscript must not join an earlier span, so the last one is
    // forgotten.
    FLastCreatedTextControl = nullptr;
    return;
  }
  if (FLastCreatedTextControl && current->LastChild() == FLastCreatedTextControl && p == FLastExportedTextProperties) {
    AppendText(*FLastCreatedTextControl, markup);
    return;
  }
  auto* span = Create<TdxHtmlGenericControl>(TdxHtmlTextWriterTag::Span);
  AppendText(*span, markup);
  auto* generic = dynamic_cast<TdxHtmlGenericControl*>(current);
  // Inside a link with the same formatting the span stays bare and takes its look from the anchor.
  const bool inAnchor = dynamic_cast<TdxHtmlAnchor*>(current) && p == FLastExportedHyperLinkTextProperties;
  if (!inAnchor) SetTextProperties(*span, p, generic && generic->TagKey() == int32_t(TdxHtmlTextWriterTag::Li), false);
  current->AddChild(span);
  FLastCreatedTextControl = span;
  FLastExportedTextProperties = p;
}

void TdxHtmlContentExporter::ExportTextRun(const Run& run) {
  const std::u16string text = PreprocessHtmlContentText(PieceTable().GetPlainText(run));
  if (text.empty()) return;
  ExportTextWithProperties(text, CreateTextProperties(run));
}

// Paragraphs --------------------------------------------------------------------------

// A level with no label text (a heading's outline level without numbers)
// gives an ordinary paragraph, not a list item that would show a bullet.
bool TdxHtmlContentExporter::ShouldExportNumbering(const Paragraph& paragraph) const {
  // Both indices are checked before the level is fetched with them; a paragraph that points
  // outside the lists is exported as an ordinary one.
  return paragraph.IsInList() && paragraph.NumberingListIndex < int32_t(DocumentModel().NumberingLists.size()) &&
         paragraph.ListLevelIndex >= 0 && paragraph.ListLevelIndex < kListLevelCount &&
         !DocumentModel()
              .GetListLevel(paragraph.NumberingListIndex, paragraph.ListLevelIndex)
              .ListLevelProperties.DisplayFormatString.empty();
}

// Exports one paragraph as a list item, or as a "p" or heading that holds its numbering as text.
// List elements stay open between list paragraphs, so that neighbouring items share them.
int32_t TdxHtmlContentExporter::ExportParagraph(int32_t paragraphIndex) {
  const Paragraph& paragraph = PieceTable().Paragraphs()[size_t(paragraphIndex)];
  const bool last = paragraphIndex == int32_t(PieceTable().Paragraphs().size()) - 1;
  if (ShouldExportNumbering(paragraph) &&
      FOptions->HtmlNumberingListExportFormat == TdxHtmlNumberingListExportFormat::HtmlFormat) {
    ExportListParagraph(paragraphIndex);
    // No later paragraph will close the lists after the last one, so it is done here. This also
    // holds for the last paragraph of a note or text box.
    if (last) CloseAllLists();
    return paragraphIndex;
  }
  // An ordinary paragraph ends all lists that are open at this point.
  CloseAllLists();
  TdxHtmlGenericControl* control = CreateParagraphControl(paragraph);
  const int32_t saved = FCurrentListLeftIndent;
  FCurrentListLeftIndent = DocumentModel().MergedParagraphProperties(paragraph).LeftIndent;
  Current()->AddChild(control);
  PushControl(control);
  // Numbered paragraphs come here only when numbering is not exported as HTML lists; the number is
  // then written as text in front of the content.
  if (ShouldExportNumbering(paragraph)) {
    const Run& first = PieceTable().Runs()[size_t(paragraph.FirstRunIndex)];
    const ListLevel& level = DocumentModel().GetListLevel(paragraph.NumberingListIndex, paragraph.ListLevelIndex);
    const std::u16string text = GetNumberingListTextWithSeparator(paragraph);
    CharacterProperties properties = DocumentModel().CharacterPropertiesCache[level.CharacterPropertiesIndex];
    // The label takes the level's character properties merged with those of the paragraph's first
    // run.
    properties.MergeWith(DocumentModel().MergedCharacterProperties(PieceTable(), first));
    ExportTextWithProperties(text, CreateTextProperties(properties));
  }
  ExportParagraphContent(paragraphIndex, control);
  FCurrentListLeftIndent = saved;
  return paragraphIndex;
}

// Fills a paragraph control or list item that the caller has already added and pushed, and takes
// it off the stack at the end.
void TdxHtmlContentExporter::ExportParagraphContent(int32_t paragraphIndex, TdxHtmlGenericControl* control) {
  const Paragraph& paragraph = PieceTable().Paragraphs()[size_t(paragraphIndex)];
  // A new block starts a new line, where a browser would drop a leading blank.
  FAfterVisibleCharacter = false;
  // An anchor cannot reach across block elements, so a link that spans paragraphs gets a new
  // anchor in each of them.
  ReopenHyperlink();
  // First and last run are the same when the paragraph holds only its mark. An empty element would
  // collapse in a browser, so a non-breaking space is written to keep the line's height.
  if (paragraph.FirstRunIndex == paragraph.LastRunIndex) {
    // This branch does not call the base ExportParagraph, so the interval boundaries at the mark
    // have to be exported explicitly.
    ExportIntervalBoundaries(paragraph.FirstRunIndex, 0);
    const Run& mark = PieceTable().Runs()[size_t(paragraph.LastRunIndex)];
    TdxHtmlExporterTextProperties p = CreateTextProperties(mark);
    // The space only holds the line open; underline, strikeout or a raised position would make it
    // visible or change its height.
    p.Script = CharacterScript::Normal;
    p.Underline = p.Strikeout = false;
    ExportTextWithProperties(u"<o:p>&nbsp;</o:p>", p);
  } else {
    TdxDocumentModelExporter::ExportParagraph(paragraphIndex);
  }
  // Also removes anchors of links and bookmarks that are still open inside the paragraph.
  PopDownTo(control);
  // Only the anchor is forgotten. The hyperlink's information and its flag stay set, and
  // ReopenHyperlink uses them in the next paragraph.
  FCurrentHyperlinkAnchor = nullptr;
}

// Outline levels 1 to 6 become "h1" to "h6", the only headings HTML has; other levels become "p".
TdxHtmlGenericControl* TdxHtmlContentExporter::CreateParagraphControl(const Paragraph& paragraph) {
  const ParagraphProperties merged = DocumentModel().MergedParagraphProperties(paragraph);
  const int32_t outline = merged.OutlineLevel;
  TdxHtmlGenericControl* control;
  if (!FOptions->IgnoreParagraphOutlineLevel && outline >= 1 && outline <= 6)
    control = Create<TdxHtmlGenericControl>(u"h" + std::u16string(1, char16_t(u'0' + outline)));
  else
    control = Create<TdxHtmlGenericControl>(TdxHtmlTextWriterTag::P);
  TdxCssStyleCollection style;
  // Two collections are filled: the first may become a shared class, while the second is the
  // control's own style and stays on the element in both modes. Only the tab stops go there.
  AddParagraphStyle(style, control->Style(), paragraph, false);
  ApplyStyle(*control, style);
  return control;
}

// Adds the paragraph's formatting as CSS. In a list item the first-line indent and the left margin
// follow other rules, since the browser places the marker and the list element takes part in the
// indentation.
void TdxHtmlContentExporter::AddParagraphStyle(TdxCssStyleCollection& style, TdxCssStyleCollection& own,
                                               const Paragraph& paragraph, bool inList) {
  const richedit::DocumentModel& model = DocumentModel();
  const ParagraphProperties p = model.MergedParagraphProperties(paragraph);
  const TabFormattingInfo& tabs = model.TabsCache[paragraph.TabsIndex];
  std::u16string tabStops;
  for (const TabInfo& tab : tabs.Items) {
    if (tab.Deleted) continue;
    // The tables are indexed by the enumeration's number, so their order must follow it; the
    // clamps keep an unexpected value inside them. A left tab with a dotted leader at 720 gives
    // "left dotted 36pt".
    static const char16_t* alignments[] = {u"left", u"center", u"right", u"decimal"};
    static const char16_t* leaders[] = {u"", u"dotted", u"middot", u"dashed", u"lined", u"heavy", u""};
    std::u16string item = alignments[std::clamp(int(tab.Alignment), 0, 3)];
    const std::u16string leader = leaders[std::clamp(int(tab.Leader), 0, 6)];
    if (!leader.empty()) item += u" " + leader;
    item += std::u16string(u" ") + Pt(tab.Position);
    tabStops += (tabStops.empty() ? u"" : u" ") + item;
  }
  if (!tabStops.empty()) own.Add(u"tab-stops", tabStops);

  static const char16_t* aligns[] = {u"left", u"right", u"center", u"justify"};
  style.Add(u"text-align", aligns[std::clamp(int(p.Alignment), 0, 3)]);
  // A list item writes only a positive first-line indent; a hanging one is left out, as browsers
  // put the marker outside the text anyway.
  if (!inList || (p.FirstLineIndentType == FirstLineIndentType::Indented && p.FirstLineIndent > 0)) {
    int32_t indent = 0;
    if (p.FirstLineIndentType == FirstLineIndentType::Indented) indent = p.FirstLineIndent;
    else if (p.FirstLineIndentType == FirstLineIndentType::Hanging) indent = -p.FirstLineIndent;
    style.Add(u"text-indent", Pt(indent));
  }
  // Contextual spacing is written as no space at all before and after the paragraph.
  const int32_t before = p.ContextualSpacing ? 0 : p.SpacingBefore;
  const int32_t after = p.ContextualSpacing ? 0 : p.SpacingAfter;
  int32_t left = p.LeftIndent;
  // An item of an outermost list gives half an inch of its indent to the list and stops at zero:
  // an indent of 1080 leaves 360, written as 18pt.
  if (inList) left = FListControlNestingLevel <= 1 ? std::max(0, p.LeftIndent - kHalfInch) : p.LeftIndent - FParentListLeftIndent;
  // CSS reads the four values as top, right, bottom and left.
  style.Add(u"margin", Pt(before) + u" " + Pt(p.RightIndent) + u" " + Pt(after) + u" " + Pt(left));
  switch (p.LineSpacingType) {
    case LineSpacingType::Single: break;
    case LineSpacingType::Sesquialteral: style.Add(u"line-height", u"1.5"); break;
    case LineSpacingType::Double: style.Add(u"line-height", u"2"); break;
    case LineSpacingType::Multiple: style.Add(u"line-height", HtmlFormatNumber(p.LineSpacing)); break;
    case LineSpacingType::Exactly:
      // The value carries a second declaration behind the semicolon. Office reads it; browsers
      // ignore the unknown property and use the line height alone.
      style.Add(u"line-height", Pt(int32_t(p.LineSpacing)) + u";mso-line-height-rule:exactly");
      break;
    case LineSpacingType::AtLeast: {
      const CharacterProperties mark =
          model.MergedCharacterProperties(PieceTable(), PieceTable().Runs()[size_t(paragraph.LastRunIndex)]);
      // CSS has no minimum line height, so the size of the paragraph mark decides. With a minimum
      // of 18 points a 12-point mark gets "18pt", while a 20-point mark gets "1", which lets the
      // line grow with the font.
      style.Add(u"line-height", mark.DoubleFontSize / 2.0 < Points(int32_t(p.LineSpacing)) ? Pt(int32_t(p.LineSpacing)) : u"1");
      break;
    }
  }
  if (p.PageBreakBefore) style.Add(u"page-break-before", u"always");
  if (p.BeforeAutoSpacing) style.Add(u"mso-margin-top-alt", u"auto");
  if (p.AfterAutoSpacing) style.Add(u"mso-margin-bottom-alt", u"auto");
  if (p.KeepWithNext) style.Add(u"page-break-after", u"avoid");
  if (p.KeepLinesTogether) style.Add(u"page-break-inside", u"avoid");
  if (!IsEmptyColor(p.BackColor)) style.Add(u"background", HtmlColorToCss(p.BackColor));
}

// Lists -------------------------------------------------------------------------------------

TdxNumberingListWebControl* TdxHtmlContentExporter::CurrentList() const {
  return dynamic_cast<TdxNumberingListWebControl*>(Current());
}

// Brings the open lists to the paragraph's level and list, then adds the item.
// ExportParagraphContent takes the item off the stack again, so the list is on top when the next
// paragraph arrives, and CurrentList relies on that because it looks at the top only.
void TdxHtmlContentExporter::ExportListParagraph(int32_t paragraphIndex) {
  const Paragraph& paragraph = PieceTable().Paragraphs()[size_t(paragraphIndex)];
  const std::vector<int32_t> counters = GetNumberingListCounters().CalculateNextCounters(paragraph);
  const int32_t level = paragraph.ListLevelIndex;
  const int32_t abstract = DocumentModel().NumberingLists[size_t(paragraph.NumberingListIndex)].AbstractNumberingListIndex;
  FCurrentListLeftIndent = DocumentModel().MergedParagraphProperties(paragraph).LeftIndent;
  // When no list is open, the outer levels are opened first: a document that starts at level 2
  // gets lists for levels 0 and 1 around it. With a list still open nothing is added.
  const auto openOuterLevels = [&] {
    if (CurrentList()) return;
    for (int32_t outer = 0; outer < level; ++outer) OpenListLevel(paragraphIndex, outer, counters);
  };
  if (TdxNumberingListWebControl* list = CurrentList(); !list) {
    openOuterLevels();
    OpenListLevel(paragraphIndex, level, counters);
  } else if (list->AbstractListIndex() == abstract) {
    // Going deeper opens one list for the paragraph's own level, even when levels are skipped;
    // going back closes the deeper ones. At the same level the open list is reused.
    if (level > list->CurrentLevelIndex()) OpenListLevel(paragraphIndex, level, counters);
    else if (level < list->CurrentLevelIndex()) CloseListsDownTo(level);
  } else {
    // Items of another abstract list cannot share the open element, so that is closed first,
    // together with deeper ones when the new paragraph lies further out. The level is read before
    // closing, because the list is off the stack afterwards.
    const int32_t closedLevel = list->CurrentLevelIndex();
    CloseListControl();
    if (level < closedLevel && CurrentList()) CloseListsDownTo(level);
    openOuterLevels();
    OpenListLevel(paragraphIndex, level, counters);
  }
  // The last counter is the paragraph's own number; without counters it is taken as 1.
  const int32_t counter = counters.empty() ? 1 : counters.back();
  TdxHtmlGenericControl* item = CreateListLevelControl(paragraph, counter);
  Current()->AddChild(item);
  PushControl(item);
  ExportParagraphContent(paragraphIndex, item);
}

void TdxHtmlContentExporter::OpenListLevel(int32_t paragraphIndex, int32_t level, const std::vector<int32_t>& counters) {
  const Paragraph& paragraph = PieceTable().Paragraphs()[size_t(paragraphIndex)];
  if (TdxNumberingListWebControl* list = CurrentList()) {
    auto* item = dynamic_cast<TdxHtmlGenericControl*>(list->LastChild());
    // A nested list belongs inside the last item of the enclosing one. That item was already taken
    // off the stack, so it is pushed again, and CloseListControl removes it together with the
    // nested list.
    if (item && item->TagKey() == int32_t(TdxHtmlTextWriterTag::Li)) PushControl(item);
  }
  const richedit::DocumentModel& model = DocumentModel();
  const int32_t abstract = model.NumberingLists[size_t(paragraph.NumberingListIndex)].AbstractNumberingListIndex;
  const bool bulletList = abstract >= 0 && abstract < int32_t(model.AbstractNumberingLists.size()) &&
                          model.AbstractNumberingLists[size_t(abstract)].Type() == NumberingType::Bullet;
  // A bullet level of a numbered list is a "ul", and an "ol" names its
  // number format in "type" too: readers that take no item style (LibreOffice)
  // show the level's own labels.
  const NumberingFormat format =
      model.GetListLevel(paragraph.NumberingListIndex, level).ListLevelProperties.Format;
  const bool bullet = bulletList || format == NumberingFormat::Bullet;
  auto* list = Create<TdxNumberingListWebControl>(bullet, abstract, level);
  // Browsers put vertical space around a list, which the document's own paragraph spacing does not
  // include.
  list->Style().Add(u"margin-top", u"0");
  list->Style().Add(u"margin-bottom", u"0");
  if (!bullet) {
    static const std::pair<NumberingFormat, const char16_t*> kTypes[] = {
        {NumberingFormat::UpperLetter, u"A"}, {NumberingFormat::LowerLetter, u"a"},
        {NumberingFormat::UpperRoman, u"I"}, {NumberingFormat::LowerRoman, u"i"}};
    // Formats outside this table, decimal among them, get no "type" and are numbered as the
    // browser does by default.
    for (const auto& [key, type] : kTypes)
      if (format == key) list->Attributes().Set(u"type", type);
  }
  if (ShouldAddNumberingListStartAttribute(paragraphIndex)) {
    // The index is held to the last counter, as an outer level may be opened with fewer counters
    // than levels. With counters 3 and 2, level 0 starts at 3 and level 1 at 2.
    const int32_t counter = counters.empty() ? 1 : counters[size_t(std::min<int32_t>(level, int32_t(counters.size()) - 1))];
    list->Attributes().Set(u"start", QString::number(counter).toStdU16String());
  }
  Current()->AddChild(list);
  PushControl(list);
  // Nesting depth, saved indents and the pushed list have to change together; CloseListControl
  // undoes all three.
  ++FListControlNestingLevel;
  FListLeftIndents.push_back(FCurrentListLeftIndent);
  FParentListLeftIndent = kHalfInch + FCurrentListLeftIndent;
}

// Undoes one OpenListLevel and restores the indents of the enclosing list. It does nothing unless
// a list is on top of the stack, so content pushed above the list has to be popped first.
void TdxHtmlContentExporter::CloseListControl() {
  if (!CurrentList()) return;
  PopControl();
  --FListControlNestingLevel;
  if (!FListLeftIndents.empty()) {
    FCurrentListLeftIndent = FListLeftIndents.back();
    FListLeftIndents.pop_back();
  }
  FParentListLeftIndent = FListLeftIndents.empty() ? 0 : kHalfInch + FListLeftIndents.back();
  auto* item = dynamic_cast<TdxHtmlGenericControl*>(Current());
  // This is the item that OpenListLevel pushed to hold the nested list; without it the enclosing
  // list is on top again. The size check keeps the bottom control, which the caller supplied, on
  // the stack.
  if (item && item->TagKey() == int32_t(TdxHtmlTextWriterTag::Li) && FControlStack.size() > 1) PopControl();
}

// Closes at least one list, so it may be called only when the open list lies deeper than the level
// or is to be closed anyway. With levels 0, 1 and 2 open, going down to 0 closes two and leaves
// the outermost.
void TdxHtmlContentExporter::CloseListsDownTo(int32_t level) {
  do {
    CloseListControl();
  } while (CurrentList() && CurrentList()->CurrentLevelIndex() > level);
}

void TdxHtmlContentExporter::CloseAllLists() {
  if (!CurrentList()) return;
  // This stops at a list of level 0, which the loop below then closes with whatever encloses it.
  CloseListsDownTo(0);
  while (CurrentList()) CloseListControl();
}

// For the first paragraph the level's own start value decides. For later ones the numbering list
// must differ from the previous paragraph's, either at the same level or when coming back from a
// deeper one; neighbours of the same list get no start attribute.
bool TdxHtmlContentExporter::ShouldAddNumberingListStartAttribute(int32_t paragraphIndex) const {
  const auto& paragraphs = PieceTable().Paragraphs();
  const Paragraph& paragraph = paragraphs[size_t(paragraphIndex)];
  if (paragraphIndex == 0)
    return paragraph.IsInList() &&
           DocumentModel().GetListLevelStart(paragraph.NumberingListIndex, paragraph.ListLevelIndex) != 1;
  const Paragraph& previous = paragraphs[size_t(paragraphIndex - 1)];
  const bool listsDiffer = previous.NumberingListIndex != paragraph.NumberingListIndex;
  return (previous.IsInList() && paragraph.ListLevelIndex < previous.ListLevelIndex && listsDiffer) ||
         (listsDiffer && paragraph.ListLevelIndex == previous.ListLevelIndex);
}

// Creates the item with the paragraph's style and the numbering's character formatting on it, as a
// browser draws the marker in the item's own font and colour. Text spans inside therefore write
// their formatting in full.
TdxHtmlGenericControl* TdxHtmlContentExporter::CreateListLevelControl(const Paragraph& paragraph, int32_t counter) {
  const richedit::DocumentModel& model = DocumentModel();
  const ListLevel& level = model.GetListLevel(paragraph.NumberingListIndex, paragraph.ListLevelIndex);
  auto* item = Create<TdxHtmlGenericControl>(TdxHtmlTextWriterTag::Li);
  TdxCssStyleCollection style;
  AddParagraphStyle(style, item->Style(), paragraph, true);
  const std::u16string type = GetHtmlListLevelType(level);
  if (!type.empty()) style.Add(u"list-style-type", type);
  CharacterProperties numbering = model.CharacterPropertiesCache[level.CharacterPropertiesIndex];
  // The level's properties are merged with those of the paragraph mark, which is the last run.
  numbering.MergeWith(model.MergedCharacterProperties(PieceTable(), PieceTable().Runs()[size_t(paragraph.LastRunIndex)]));
  const TdxHtmlExporterTextProperties p = CreateTextProperties(numbering);
  const TdxHtmlExporterTextProperties d = CreateTextProperties(DefaultCharacterFormatting());
  // Defaults are left out only in inline mode; a class lists every property.
  const bool dropDefaults = InlineMode() && !FOptions->DefaultCharacterPropertiesExportToCss;
  // The marker comes from list-style-type and not from a character of the font, so the Symbol font
  // is not needed for it.
  const std::u16string font = CssFontName(p.FontName == u"Symbol" ? u"Arial" : p.FontName);
  if (!font.empty() && !(dropDefaults && p.FontName == d.FontName)) style.Add(u"font-family", font);
  if (!(dropDefaults && p.ForeColor == d.ForeColor)) style.Add(u"color", HtmlColorToCss(p.ForeColor));
  if (!(dropDefaults && p.BackColor == d.BackColor)) style.Add(u"background-color", HtmlColorToCss(p.BackColor));
  if (!(dropDefaults && p.DoubleFontSize == d.DoubleFontSize)) style.Add(u"font-size", HtmlPointsToCss(p.DoubleFontSize / 2.0));
  if (!(dropDefaults && p.Bold == d.Bold)) style.Add(u"font-weight", p.Bold ? u"bold" : u"normal");
  if (!(dropDefaults && p.Italic == d.Italic)) style.Add(u"font-style", p.Italic ? u"italic" : u"normal");
  ApplyStyle(*item, style);
  const int32_t start = model.GetListLevelStart(paragraph.NumberingListIndex, paragraph.ListLevelIndex);
  // Written only where the count stands at a start other than 1: a list that starts at 5 marks its
  // item 5, and the browser counts on from there.
  if (start != 1 && counter == start) item->Attributes().Set(u"value", QString::number(start).toStdU16String());
  return item;
}

// Picks the CSS marker for a level. An empty result means that CSS has no counterpart here, and
// the caller then leaves the property out.
std::u16string TdxHtmlContentExporter::GetHtmlListLevelType(const ListLevel& level) const {
  const ListLevelProperties& p = level.ListLevelProperties;
  bool placeholder = false;
  // The walk over the format string serves only to learn whether it holds a number; a numbered
  // level that shows fixed text alone gets a disc.
  ForEachDisplayFormatPart(p.DisplayFormatString, [](char16_t) {}, [&](int32_t) { placeholder = true; });
  if (!placeholder && p.Format != NumberingFormat::Bullet) return u"disc";
  using F = NumberingFormat;
  switch (p.Format) {
    case F::Decimal: return u"decimal";
    case F::AIUEOHiragana: return u"hiragana";
    case F::AIUEOFullWidthHiragana: return u"katakana";
    case F::Bullet: {
      // The bullet's font decides the shape, not its character: Courier New gives a circle,
      // Wingdings a square and other fonts a disc.
      const std::u16string font = DocumentModel().CharacterPropertiesCache[level.CharacterPropertiesIndex].FontName;
      if (font == u"Courier New") return u"circle";
      if (font == u"Wingdings") return u"square";
      return u"disc";
    }
    case F::DecimalZero: return u"decimal-leading-zero";
    case F::Hebrew1:
    case F::Hebrew2: return u"hebrew";
    case F::Iroha: return u"hiragana-iroha";
    case F::IrohaFullWidth: return u"katakana-iroha";
    case F::LowerLetter: return u"lower-latin";
    case F::LowerRoman: return u"lower-roman";
    case F::UpperLetter: return u"upper-latin";
    case F::UpperRoman: return u"upper-roman";
    default: return u"";
  }
}

// Hyperlinks --------------------------------------------------------------------------------

const Field* TdxHtmlContentExporter::FieldOfRun(const Run& run, int32_t Field::*member) const {
  // The index comes from the run's address, so the run must be an element of this piece table's
  // run list; a copy would give a meaningless number.
  const int32_t index = int32_t(&run - PieceTable().Runs().data());
  const int32_t found = PieceTable().FindFieldByRunIndex(index);
  if (found < 0) return nullptr;
  const Field& field = PieceTable().Fields[size_t(found)];
  // The member names the boundary being asked for, so the field is returned only when the run is
  // exactly that boundary and not merely somewhere inside.
  return field.*member == index ? &field : nullptr;
}

// The field's hyperlink information, or that of its HYPERLINK code.
const HyperlinkInfo* TdxHtmlContentExporter::HyperlinkOf(const Field& field) {
  if (field.Hyperlink) return &*field.Hyperlink;
  const auto it = FParsedHyperlinks.find(&field);
  // Codes that are no hyperlink are remembered as well, so each is parsed once. The stored object
  // itself is returned, which gives the same address for the same field; ExportFieldResultEndRun
  // compares these addresses.
  if (it != FParsedHyperlinks.end()) return it->second ? &*it->second : nullptr;
  std::u16string code;
  // Starts behind the code's first boundary and stops before its second, so only the text between
  // them is read.
  for (int32_t i = field.CodeStartRunIndex + 1; i < field.CodeEndRunIndex && i < int32_t(PieceTable().Runs().size()); ++i)
    if (IsTextRun(PieceTable().Runs()[size_t(i)].Kind)) code += PieceTable().GetPlainText(PieceTable().Runs()[size_t(i)]);
  const auto& parsed = FParsedHyperlinks[&field] = ParseHyperlinkCode(code);
  return parsed ? &*parsed : nullptr;
}

TdxHtmlAnchor* TdxHtmlContentExporter::CreateHyperlinkAnchor(const HyperlinkInfo& info) {
  auto* anchor = Create<TdxHtmlAnchor>();
  std::u16string href;
  // An address "a.htm" with anchor "top" gives "a.htm#top"; an anchor alone gives "#top", a place
  // in the same document. The path is converted before the anchor is added, so backslashes in an
  // anchor name stay.
  if (!info.NavigateUri.empty()) {
    href = ToFileAddress(info.NavigateUri);
    if (!info.Anchor.empty()) href += u"#" + info.Anchor;
  } else if (!info.Anchor.empty()) {
    href = u"#" + info.Anchor;
  }
  // A script address is written inert: the text stays, the address does not.
  if (!href.empty() && !IsScriptAddress(href)) anchor->SetHRef(href);
  if (!info.Target.empty()) anchor->SetTarget(info.Target);
  if (!info.ToolTip.empty()) anchor->SetTitle(info.ToolTip);
  return anchor;
}

void TdxHtmlContentExporter::ExportFieldCodeStartRun(const Run& run) {
  TdxDocumentModelExporter::ExportFieldCodeStartRun(run);
  const Field* field = FieldOfRun(run, &Field::CodeStartRunIndex);
  // The level is read after the base call, so 1 stands for an outermost field. Its start ends a
  // link that is still open, because anchors cannot be nested.
  if (field && FieldLevel() == 1 && FIsHyperlinkContentExporting) CloseHyperlink();
}

// The end of a hyperlink's code is where its visible result begins. The anchor is opened and
// pushed here, so the runs of the result land inside it until ExportFieldResultEndRun closes it.
void TdxHtmlContentExporter::ExportFieldCodeEndRun(const Run& run) {
  TdxDocumentModelExporter::ExportFieldCodeEndRun(run);
  const Field* field = FieldOfRun(run, &Field::CodeEndRunIndex);
  if (!field || FieldLevel() != 0 || !DocumentModel().DocumentCapabilities.HyperlinksAllowed) return;
  const HyperlinkInfo* hyperlink = HyperlinkOf(*field);
  if (!hyperlink) return;
  TdxHtmlExporterTextProperties p = CreateTextProperties(run);
  // A link inside a table of contents is recognised by the enclosing field, whose code begins with
  // "TOC" after blanks and in any case.
  if (FOptions->UnderlineTocHyperlinks && field->Parent >= 0) {
    const Field& parent = PieceTable().Fields[size_t(field->Parent)];
    std::u16string code;
    for (int32_t i = parent.CodeStartRunIndex + 1; i < parent.CodeEndRunIndex; ++i)
      code += PieceTable().GetPlainText(PieceTable().Runs()[size_t(i)]);
    const size_t start = code.find_first_not_of(u' ');
    if (start != std::u16string::npos && QString::fromStdU16String(code.substr(start, 3)).compare(u"TOC", Qt::CaseInsensitive) == 0)
      p.Underline = true;
  }
  TdxHtmlAnchor* anchor = CreateHyperlinkAnchor(*hyperlink);
  SetTextProperties(*anchor, p, false, true);
  // Kept for two uses: text in the link with this formatting gets a bare span, and ReopenHyperlink
  // styles the anchor of the next paragraph with it.
  FLastExportedHyperLinkTextProperties = p;
  // When the text before the link is still the last thing written, the anchor goes into that span
  // and not beside it.
  if (FLastCreatedTextControl && Current()->LastChild() == FLastCreatedTextControl) FLastCreatedTextControl->AddChild(anchor);
  else Current()->AddChild(anchor);
  PushControl(anchor);
  FIsHyperlinkContentExporting = true;
  FCurrentHyperlinkInfo = hyperlink;
  FCurrentHyperlinkAnchor = anchor;
}

void TdxHtmlContentExporter::ExportFieldResultEndRun(const Run& run) {
  const Field* field = FieldOfRun(run, &Field::ResultEndRunIndex);
  // Other fields may end inside a link, so it is closed only when the ending field is the one that
  // opened it.
  if (field && FIsHyperlinkContentExporting && FCurrentHyperlinkInfo == HyperlinkOf(*field)) CloseHyperlink();
}

// Continues a link in a new paragraph with a fresh anchor of the same target and formatting.
// Without an open link nothing happens.
void TdxHtmlContentExporter::ReopenHyperlink() {
  if (!FIsHyperlinkContentExporting || !FCurrentHyperlinkInfo) return;
  TdxHtmlAnchor* anchor = CreateHyperlinkAnchor(*FCurrentHyperlinkInfo);
  SetTextProperties(*anchor, FLastExportedHyperLinkTextProperties, false, true);
  Current()->AddChild(anchor);
  PushControl(anchor);
  FCurrentHyperlinkAnchor = anchor;
}

// The anchor may already be gone from the stack when its paragraph has ended; then only the state
// is cleared, which keeps the next paragraph from reopening the link.
void TdxHtmlContentExporter::CloseHyperlink() {
  if (FCurrentHyperlinkAnchor) PopDownTo(FCurrentHyperlinkAnchor);
  FCurrentHyperlinkAnchor = nullptr;
  FIsHyperlinkContentExporting = false;
  FCurrentHyperlinkInfo = nullptr;
}

// Bookmarks ------------------------------------------------------------------------------------

void TdxHtmlContentExporter::ExportBookmarkStart(const Bookmark& bookmark) {
  if (bookmark.Hidden || !DocumentModel().DocumentCapabilities.BookmarksAllowed) return;
  auto* anchor = Create<TdxHtmlGenericControl>(TdxHtmlTextWriterTag::A);
  // HTML5 dropped "name" on anchors, so the target is an "id" there.
  anchor->Attributes().Set(FOptions->UseHtml5 ? u"id" : u"name", bookmark.Name);
  Current()->AddChild(anchor);
  PushControl(anchor);
  FExportedBookmarks[&bookmark] = anchor;
}

void TdxHtmlContentExporter::ExportBookmarkEnd(const Bookmark& bookmark) {
  const auto it = FExportedBookmarks.find(&bookmark);
  if (it == FExportedBookmarks.end()) return;
  // A bookmark may end where other elements are open, or in a later paragraph. Popping then would
  // close the wrong control, so the anchor is left to the PopDownTo of the element around it and
  // only the entry is removed.
  if (Current() == it->second) PopControl();
  FExportedBookmarks.erase(it);
}

// Notes ------------------------------------------------------------------------------------------

void TdxHtmlContentExporter::ExportFootNoteRun(const Run& run) {
  TdxDocumentModelExporter::ExportFootNoteRun(run);
  if (DocumentModel().DocumentCapabilities.FootNotesAllowed) ExportNoteReference(run, true);
}

void TdxHtmlContentExporter::ExportEndNoteRun(const Run& run) {
  TdxDocumentModelExporter::ExportEndNoteRun(run);
  if (DocumentModel().DocumentCapabilities.EndNotesAllowed) ExportNoteReference(run, false);
}

// Writes a note's number as a link in both directions. In the main text the mark points to the
// prefix with the id and is named with "_GoBack"; in the note's own text the two are swapped, so
// each leads to the other.
void TdxHtmlContentExporter::ExportNoteReference(const Run& run, bool footNote) {
  auto& list = footNote ? FFootNoteExportInfos : FEndNoteExportInfos;
  const std::u16string prefix = footNote ? FOptions->ActualFootNoteNamePrefix() : FOptions->ActualEndNoteNamePrefix();
  auto* anchor = Create<TdxHtmlAnchor>();
  TdxFootNoteExportInfo info;
  if (PieceTable().IsMain()) {
    info = footNote ? CreateFootNoteExportInfo(run) : CreateEndNoteExportInfo(run);
    // The id is the note's place in the list, counted from 0, and is what ties the two marks
    // together.
    info.FId = int32_t(list.size());
    if (!info.FNote) return;
    list.push_back(info);
    anchor->SetHRef(u"#" + prefix + QString::number(info.FId).toStdU16String());
    anchor->SetName(prefix + u"_GoBack" + QString::number(info.FId).toStdU16String());
  } else {
    // The note looks itself up by its piece table. The entry exists only after the main text has
    // been exported, which ExportDocument sees to; without one no mark is written.
    const TdxFootNoteExportInfo* found = FindNoteExportInfo(list, PieceTable());
    if (!found) return;
    info = *found;
    anchor->SetHRef(u"#" + prefix + u"_GoBack" + QString::number(info.FId).toStdU16String());
    anchor->SetName(prefix + QString::number(info.FId).toStdU16String());
  }
  Current()->AddChild(anchor);
  PushControl(anchor);
  const std::u16string format = footNote ? FOptions->ActualFootNoteNumberStringFormat() : FOptions->ActualEndNoteNumberStringFormat();
  // The number is escaped like any other text, since the format string may hold characters that
  // mean something in HTML.
  ExportTextWithProperties(PreprocessHtmlContentText(FormatNoteNumber(format, info)), CreateTextProperties(run));
  PopDownTo(anchor);
  FLastCreatedTextControl = nullptr;
}

// Exports the main text first, which collects the notes it refers to, and then the content of each
// foot note and end note in the order of their marks.
void TdxHtmlContentExporter::ExportDocument() {
  TdxDocumentModelExporter::ExportDocument();
  // A list left open would take in the notes that follow.
  CloseAllLists();
  for (size_t i = 0; i < FFootNoteExportInfos.size(); ++i)
    PerformExportPieceTable(*FFootNoteExportInfos[i].FNote, [this] { ExportPieceTable(); });
  for (size_t i = 0; i < FEndNoteExportInfos.size(); ++i)
    PerformExportPieceTable(*FEndNoteExportInfos[i].FNote, [this] { ExportPieceTable(); });
}

// Tables ----------------------------------------------------------------------------------------------

std::u16string TdxHtmlContentExporter::ConvertWidthUnitToPixels(const WidthUnit& width) const {
  // At a resolution of 96 a width of 1440 gives "96"; 2500 fiftieths of a percent give "50%", with
  // fractions cut off. Callers that must not write "0" check the type first.
  switch (width.Type) {
    case WidthUnitType::ModelUnits: return QString::number(ToPixels(width.Value)).toStdU16String();
    case WidthUnitType::FiftiethsOfPercent: return QString::number(width.Value / 50).toStdU16String() + u"%";
    default: return u"0";
  }
}

// Gives width, colour and style in one value, such as "1.5pt windowtext dashed". The three styles
// without a line give "none", and line styles with no counterpart below become solid.
std::u16string TdxHtmlContentExporter::GetHtmlBorder(const BorderInfo& border) const {
  using S = BorderLineStyle;
  if (border.Style == S::Nil || border.Style == S::None || border.Style == S::Disabled) return u"none";
  // Rounded to a tenth of a point and raised to at least one: 30 twips give 1.5, 10 twips give 1.
  const double points = std::max(1.0, std::round(Points(border.Width) * 10.0) / 10.0);
  std::u16string text = HtmlFormatNumber(points) + u"pt ";
  text += IsEmptyColor(border.BorderColor) ? u"windowtext" : HtmlColorToCss(border.BorderColor);
  switch (border.Style) {
    case S::Double: text += u" double"; break;
    case S::Dotted: text += u" dotted"; break;
    case S::Dashed: text += u" dashed"; break;
    case S::Outset: text += u" outset"; break;
    case S::Inset: text += u" inset"; break;
    default: text += u" solid";
  }
  return text;
}

int32_t TdxHtmlContentExporter::ExportTable(const TdxTableInfo& tableInfo) {
  // The table stands beside the lists before it, not inside their last item.
  CloseAllLists();
  Table& table = tableInfo.Table();
  const TableProperties p = DocumentModel().MergedTableProperties(table);
  auto* control = Create<TdxHtmlGenericControl>(TdxHtmlTextWriterTag::Table);
  auto& attributes = control->Attributes();
  // Borders and padding are written by the cells, so the table's own are switched off.
  attributes.Set(u"border", u"0");
  const int32_t spacing = p.CellSpacing.Type == WidthUnitType::ModelUnits ? p.CellSpacing.Value : 0;
  attributes.Set(u"cellspacing", QString::number(ToPixels(spacing)).toStdU16String());
  attributes.Set(u"cellpadding", u"0");
  if (p.PreferredWidth.Type == WidthUnitType::ModelUnits || p.PreferredWidth.Type == WidthUnitType::FiftiethsOfPercent)
    attributes.Set(u"width", ConvertWidthUnitToPixels(p.PreferredWidth));
  if (p.TableAlignment == TableRowAlignment::Center) attributes.Set(u"align", u"center");
  else if (p.TableAlignment == TableRowAlignment::Right) attributes.Set(u"align", u"right");
  // Without cell spacing neighbouring cells share their border lines; with spacing they have to
  // stay apart.
  if (spacing == 0) control->Style().Add(u"border-collapse", u"collapse");
  TdxCssStyleCollection style;
  if (p.TableIndent.Value != 0) {
    if (p.TableIndent.Type == WidthUnitType::FiftiethsOfPercent)
      style.Add(u"margin-left", HtmlFormatNumber(p.TableIndent.Value / 50) + u"pt");
    else
      style.Add(u"margin-left", Pt(p.TableIndent.Value));
  }
  if (!IsEmptyColor(p.BackgroundColor)) style.Add(u"background-color", HtmlColorToCss(p.BackgroundColor));
  ApplyStyle(*control, style);
  Current()->AddChild(control);
  PushControl(control);
  // The base call comes back through ExportRow and ExportTableCell while the table is on the
  // stack, so the rows are added to it. Its result is passed on unchanged.
  const int32_t end = TdxDocumentModelExporter::ExportTable(tableInfo);
  PopDownTo(control);
  FLastCreatedTextControl = nullptr;
  return end;
}

void TdxHtmlContentExporter::ExportRow(TableRow& row, const TdxTableInfo& tableInfo) {
  auto* control = Create<TdxHtmlGenericControl>(TdxHtmlTextWriterTag::Tr);
  const HeightUnit height = row.Properties().Height;
  // Each height type other than Auto is written the same way, and browsers let a row grow beyond
  // it when its content needs more.
  if (height.Value > 0 && height.Type != HeightUnitType::Auto) control->Style().Add(u"height", Pt(height.Value));
  Current()->AddChild(control);
  PushControl(control);
  TdxDocumentModelExporter::ExportRow(row, tableInfo);
  PopDownTo(control);
}

void TdxHtmlContentExporter::ExportTableCell(TableCell& cell, const TdxTableInfo& tableInfo) {
  const TdxVerticalMergeCellProperties merged = tableInfo.GetMergedCellProperties(cell);
  // A row span of zero marks a cell that continues a vertical merge; the "rowspan" of the cell
  // above already covers it, and another "td" would shift the row.
  if (merged.RowSpan == 0) return;
  const TableCellProperties p = DocumentModel().MergedTableCellProperties(cell);
  const TableProperties t = DocumentModel().MergedTableProperties(tableInfo.Table());
  auto* control = Create<TdxHtmlGenericControl>(TdxHtmlTextWriterTag::Td);
  auto& attributes = control->Attributes();
  if (p.ColumnSpan > 1) attributes.Set(u"colspan", QString::number(p.ColumnSpan).toStdU16String());
  if (merged.RowSpan > 1) attributes.Set(u"rowspan", QString::number(merged.RowSpan).toStdU16String());
  // Browsers centre cell content vertically by default, so only other alignments are written.
  if (p.VerticalAlignment != VerticalAlignment::Center)
    attributes.Set(u"valign", p.VerticalAlignment == VerticalAlignment::Top      ? u"top"
                              : p.VerticalAlignment == VerticalAlignment::Bottom ? u"bottom"
                                                                                 : u"middle");
  const bool hasWidth = p.PreferredWidth.Type == WidthUnitType::ModelUnits || p.PreferredWidth.Type == WidthUnitType::FiftiethsOfPercent;
  if (hasWidth) attributes.Set(u"width", ConvertWidthUnitToPixels(p.PreferredWidth));
  if (p.NoWrap) attributes.Set(u"nowrap", u"");
  TdxCssStyleCollection style;
  // The width is given a second time as CSS, which keeps fractions: 1275 fiftieths are "25%" in
  // the attribute and 25.5% here.
  if (p.PreferredWidth.Type == WidthUnitType::ModelUnits) style.Add(u"width", Pt(p.PreferredWidth.Value));
  else if (p.PreferredWidth.Type == WidthUnitType::FiftiethsOfPercent)
    style.Add(u"width", HtmlFormatNumber(p.PreferredWidth.Value / 50.0) + u"%");
  // The cell's own margin counts first, then the table's; one that is not in model units is passed
  // over, and with neither the padding is 0.
  const auto margin = [&](const WidthUnit& own, const WidthUnit& table) {
    return Pt(own.Type == WidthUnitType::ModelUnits ? own.Value : table.Type == WidthUnitType::ModelUnits ? table.Value : 0);
  };
  style.Add(u"padding", margin(p.CellMargins.Top, t.CellMargins.Top) + u" " + margin(p.CellMargins.Right, t.CellMargins.Right) +
                            u" " + margin(p.CellMargins.Bottom, t.CellMargins.Bottom) + u" " +
                            margin(p.CellMargins.Left, t.CellMargins.Left));
  if (!IsEmptyColor(p.BackgroundColor)) style.Add(u"background-color", HtmlColorToCss(p.BackgroundColor));
  // A side the cell leaves unset takes the table's outer or inside border.
  const TableRow& row = *cell.Row;
  const bool firstRow = row.IndexInTable() == 0, firstCell = cell.IndexInRow() == 0;
  const bool lastCell = cell.IndexInRow() == int32_t(row.Cells.size()) - 1;
  // A merged cell reaches the last row through its span: row index 1 with a span of 2 ends a table
  // of three rows.
  const bool lastRow = row.IndexInTable() + std::max(merged.RowSpan, 1) >= int32_t(tableInfo.Table().Rows.size());
  const auto actual = [&](const BorderInfo& own, const BorderInfo& outer, const BorderInfo& inside, bool edge) {
    // Nil means unset. None is a choice made by the cell, so it stays and hides the table's border
    // on that side.
    if (own.Style != BorderLineStyle::Nil) return own;
    return edge ? outer : inside;
  };
  // A merged cell's lower edge belongs to the merge as a whole, so the border found there replaces
  // the cell's own.
  const BorderInfo bottom = merged.ActualBottomBorder ? *merged.ActualBottomBorder : p.BottomBorder;
  style.Add(u"border-top", GetHtmlBorder(actual(p.TopBorder, t.TopBorder, t.InsideHorizontalBorder, firstRow)));
  style.Add(u"border-right", GetHtmlBorder(actual(p.RightBorder, t.RightBorder, t.InsideVerticalBorder, lastCell)));
  style.Add(u"border-bottom", GetHtmlBorder(actual(bottom, t.BottomBorder, t.InsideHorizontalBorder, lastRow)));
  style.Add(u"border-left", GetHtmlBorder(actual(p.LeftBorder, t.LeftBorder, t.InsideVerticalBorder, firstCell)));
  ApplyStyle(*control, style);
  Current()->AddChild(control);
  PushControl(control);
  FLastCreatedTextControl = nullptr;
  TdxDocumentModelExporter::ExportTableCell(cell, tableInfo);
  // Lists opened in the cell are closed properly before the stack is cut, because PopDownTo alone
  // would leave the nesting depth and the saved indents behind.
  CloseAllLists();
  PopDownTo(control);
  FLastCreatedTextControl = nullptr;
}

// Pictures and floating objects ----------------------------------------------------------------------

void TdxHtmlContentExporter::ApplyImageProperties(TdxWebImageControl& control, const OfficeImage& image, int32_t imageIndex,
                                                  Size32 actualSize) {
  const bool convert = HtmlShouldConvertImage(image.RawFormat);
  const bool fromAddress = image.Bytes.empty() && !image.Uri.empty();
  // A size is written for an image in a web format, except for one that is known by address only
  // and whose size is unknown. An image that needs converting gets one when KeepExternalImageSize
  // is set.
  const bool writeSize = convert ? FOptions->KeepExternalImageSize : !(fromAddress && image.SizeInPixels == Size32{});
  // A tiny picture still gets one pixel each way, since a zero would make it vanish.
  const int32_t width = std::max(1, ToPixels(actualSize.Width)), height = std::max(1, ToPixels(actualSize.Height));
  TdxHtmlPublishedImage published;
  // An image that needs converting is rendered at its final pixel size only when writeSize is
  // false. In the other cases its own bytes are published, or a scaled copy when images are
  // embedded and scaling is on.
  if (!convert || writeSize) {
    if (FOptions->EmbedImages && FOptions->ScaleEmbeddedImages && !convert)
      published = HtmlScaleImage(image, imageIndex, width, height);
    else
      published = {image.RawFormat, image.Bytes, u"i" + QString::number(imageIndex).toStdU16String()};
  } else {
    published = HtmlRenderImage(image, imageIndex, width, height, true);
  }
  // Without bytes the control keeps no address; ExportInlinePictureRun looks at that and leaves
  // the picture out.
  if (!published.Bytes.empty()) control.SetImageUrl(FImages.GetImageSource(published));
  if (FOptions->ExportImageSize == TdxExportImageSize::Always || writeSize) {
    control.Attributes().Set(u"width", QString::number(width).toStdU16String());
    control.Attributes().Set(u"height", QString::number(height).toStdU16String());
  }
}

TdxHtmlGenericControl* TdxHtmlContentExporter::CreateImageControlInternal(const OfficeImage& image, int32_t imageIndex,
                                                                          Size32 actualSize,
                                                                          ShapeHorizontalAlignment floating) {
  auto* control = Create<TdxWebImageControl>();
  control->GenerateEmptyAlternateText = true;
  ApplyImageProperties(*control, image, imageIndex, actualSize);
  if (floating == ShapeHorizontalAlignment::Left) control->Style().Add(u"float", u"left");
  else if (floating == ShapeHorizontalAlignment::Right) control->Style().Add(u"float", u"right");
  return control;
}

void TdxHtmlContentExporter::ExportInlinePictureRun(const Run& run) {
  const richedit::DocumentModel& model = DocumentModel();
  // Runs that refer to a missing picture or image are skipped.
  if (run.ObjectIndex < 0 || run.ObjectIndex >= int32_t(model.InlinePictures.size())) return;
  const InlinePicture& picture = model.InlinePictures[size_t(run.ObjectIndex)];
  if (picture.ImageIndex < 0 || picture.ImageIndex >= model.Images.Count()) return;
  const OfficeImage& image = model.Images[picture.ImageIndex];
  // A picture without a size of its own takes the image's.
  Size32 original = picture.OriginalSize == Size32{} ? image.SizeInTwips() : picture.OriginalSize;
  // The scales are percentages: a width of 1440 at 50 gives 720.
  const Size32 actual{int32_t(std::lround(original.Width * picture.ScaleX / 100.0)),
                      int32_t(std::lround(original.Height * picture.ScaleY / 100.0))};
  TdxHtmlGenericControl* img = CreateImageControlInternal(image, picture.ImageIndex, actual, ShapeHorizontalAlignment::None);
  const bool hasAddress = !static_cast<TdxWebImageControl*>(img)->ImageUrl().empty();
  const TdxHtmlExporterTextProperties p = CreateTextProperties(run);
  // Follows the rule of ExportTextWithProperties: a picture with the formatting of the text before
  // it joins that span.
  if (FLastCreatedTextControl && Current()->LastChild() == FLastCreatedTextControl && p == FLastExportedTextProperties) {
    if (hasAddress) FLastCreatedTextControl->AddChild(img);
    return;
  }
  auto* span = Create<TdxHtmlGenericControl>(TdxHtmlTextWriterTag::Span);
  if (hasAddress) span->AddChild(img);
  const TdxHtmlExporterTextProperties d = CreateTextProperties(DefaultCharacterFormatting());
  // A picture formatted like the document defaults, or like the link around it, needs no style on
  // its span. Such a span is not remembered either, so text after the picture starts its own.
  const bool plain = (p.DoubleFontSize == d.DoubleFontSize && p.FontName == d.FontName && p.Bold == d.Bold &&
                      p.Italic == d.Italic && p.BackColor == d.BackColor && p.ForeColor == d.ForeColor) ||
                     (dynamic_cast<TdxHtmlAnchor*>(Current()) && p == FLastExportedHyperLinkTextProperties);
  Current()->AddChild(span);
  if (plain) return;
  SetTextProperties(*span, p, false, false);
  // From here on the picture's span counts as the last text span, and following text with the same
  // formatting is added to it.
  FLastCreatedTextControl = span;
  FLastExportedTextProperties = p;
}

// Exports a floating object as a "div" whose style is written directly on the element in both CSS
// modes. A text box is filled with its own content, another object with its image.
void TdxHtmlContentExporter::ExportFloatingObjectAnchorRun(const Run& run) {
  const richedit::DocumentModel& model = DocumentModel();
  if (!model.DocumentCapabilities.FloatingObjectsAllowed || run.ObjectIndex < 0 ||
      run.ObjectIndex >= int32_t(model.FloatingObjects.size()))
    return;
  const FloatingObject& object = model.FloatingObjects[size_t(run.ObjectIndex)];
  const FloatingObjectProperties& f = object.Properties;
  auto* div = Create<TdxHtmlGenericControl>(TdxHtmlTextWriterTag::Div);
  auto& style = div->Style();
  // Formats with at most six significant digits: 540 gives "27pt".
  const auto gpt = [](int32_t modelUnits) { return QString::number(Points(modelUnits), 'g').toStdU16String() + u"pt"; };
  const int32_t outline = object.Shape.OutlineWidth;
  if (outline > 0 && !IsEmptyColor(object.Shape.OutlineColor)) {
    style.Add(u"border-width", gpt(outline));
    style.Add(u"border-style", u"solid");
    // The alpha byte is set to full, so the outline is written as an opaque colour.
    style.Add(u"border-color", HtmlColorToCss(object.Shape.OutlineColor | 0xFF000000u));
  }
  if (!IsEmptyColor(object.Shape.FillColor)) style.Add(u"background-color", HtmlColorToCss(object.Shape.FillColor));
  if (std::max({f.TopDistance, f.RightDistance, f.BottomDistance, f.LeftDistance}) >= 1)
    style.Add(u"margin", gpt(f.TopDistance) + u" " + gpt(f.RightDistance) + u" " + gpt(f.BottomDistance) + u" " + gpt(f.LeftDistance));
  int32_t width = f.ActualSize.Width, height = f.ActualSize.Height;
  if (object.IsTextBox) {
    const TextBoxProperties& box = object.TextBox;
    if (std::max({box.TopMargin, box.RightMargin, box.BottomMargin, box.LeftMargin}) > 0)
      style.Add(u"padding", gpt(box.TopMargin) + u" " + gpt(box.RightMargin) + u" " + gpt(box.BottomMargin) + u" " + gpt(box.LeftMargin));
    // A CSS width leaves out padding and border, so both are taken off: 2880 with an outline of 20
    // and margins of 144 on each side leaves 2552.
    width -= 2 * std::max(outline, 0) + box.LeftMargin + box.RightMargin;
    height -= std::max(outline, 0) + box.TopMargin + box.BottomMargin;
  }
  // Margins larger than the box would give a negative size, which CSS does not accept.
  style.Add(u"width", gpt(std::max(width, 0)));
  style.Add(u"height", gpt(std::max(height, 0)));
  // With tight wrapping, or an alignment other than left or right, the "div" stays in the normal
  // flow of the text.
  if (f.TextWrapType != FloatingObjectTextWrapType::Tight) {
    if (f.HorizontalPositionAlignment == ShapeHorizontalAlignment::Left) style.Add(u"float", u"left");
    else if (f.HorizontalPositionAlignment == ShapeHorizontalAlignment::Right) style.Add(u"float", u"right");
  }
  Current()->AddChild(div);
  PushControl(div);
  FLastCreatedTextControl = nullptr;
  if (object.IsTextBox && object.TextBoxContent) {
    // The text box has its own piece table. It is exported while the "div" is on top of the stack,
    // so its paragraphs and tables land inside.
    PerformExportPieceTable(*object.TextBoxContent, [this] { ExportPieceTable(); });
  } else if (object.ImageIndex >= 0 && object.ImageIndex < model.Images.Count()) {
    div->AddChild(CreateImageControlInternal(model.Images[object.ImageIndex], object.ImageIndex, f.ActualSize,
                                             ShapeHorizontalAlignment::None));
  }
  // As at the end of a table cell, the lists of the text box are closed before the stack is cut,
  // so their depth and indents do not carry over to the text around it.
  CloseAllLists();
  PopDownTo(div);
  FLastCreatedTextControl = nullptr;
}
