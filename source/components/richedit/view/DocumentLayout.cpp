/*
 * Turns a document model into pages of positioned items (text lines, pictures, fills, rules),
 * paints them, and maps story positions to points and back. Step enters the next section or lays
 * out more of the main story, and LayoutUntil and LayoutAll repeat it, so pages come on demand. A
 * paragraph or table row first becomes blocks measured from their own top left corner; PlaceUnits
 * then opens columns or pages and Put moves the items to page coordinates. List counters, note
 * numbers and wrap areas change along the way, so units must come in document order.
 */
#include "components/richedit/view/DocumentLayout.h"

#include "components/imaging/metafile/Metafile.h"
#include "components/richedit/model/Numbering.h"
#include "components/richedit/model/SymbolFonts.h"
#include "formats/common/Limits.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace richedit::view {

using limits::kMaxLayoutTableColumns;
using limits::kMaxLayoutTableNesting;

namespace {

// Page sizes and margins a document may state; beyond them the value is cut.
constexpr int32_t kMinPageSide = 720, kMaxPageSide = 31680 * 2;
// Below this width the side margins give way (MarginsOf), so a page keeps a text area whatever its
// margins say.
constexpr int32_t kMinContentWidth = 720;
// Pixels. Lines and the insides of cells are kept at least this wide, so that a huge indent or
// margin still leaves a positive width to break text in.
constexpr double kMinLineWidth = 8.0;
constexpr double kDefaultPointSize = 11.0;
constexpr char16_t kDefaultFontName[] = u"Calibri";
// Twips, used left and right of a cell's text when neither the cell nor the table states a margin
// in model units; top and bottom fall back to 0.
constexpr int32_t kDefaultCellMargin = 108;
// Twips put before or after a paragraph whose spacing is automatic, in place of the stated value.
constexpr int32_t kAutoSpacing = 280;

// Model lengths are twips, 1440 to the inch; the layout works in pixels of 96 to the inch. The
// int64_t parameter lets callers pass sums that would overflow 32 bits.
double Px(int64_t twips) { return double(twips) / kTwipsPerPixel; }

// Masks the alpha byte off, so the colour is opaque even where the model's alpha says otherwise.
// Callers ask IsEmptyColor first, since an empty colour would come out as real black or white.
QColor ToColor(Color c) { return QColor::fromRgb(QRgb(c & 0xFFFFFFu)); }

// The one device every layout measures on: 96 dots per inch, whatever the
// screen, so that what the view, the printer and ktvtool show agree.
QPaintDevice* LayoutDevice() {
  // 3780 dots per metre are 96 dots per inch (3780 times 0.0254 is about 96). The static is made
  // on the first call and lives until the program ends, so the pointer stays valid for its users.
  static QImage device = [] {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    return image;
  }();
  return &device;
}

QFont FontOf(const CharacterProperties& p) {
  QFont font;
  // The conditional copies the name into a temporary, which the reference then keeps alive to the
  // end of the function.
  const std::u16string& name = p.FontName.empty() ? std::u16string(kDefaultFontName) : p.FontName;
  font.setFamilies({QString::fromStdU16String(name)});
  // The model counts half points: 22 is 11 pt. A size of 0 or less means unstated and gives the
  // default. The clamp keeps extreme sizes from Qt, whose setPointSizeF refuses 0 and below.
  const double size = p.DoubleFontSize > 0 ? p.DoubleFontSize / 2.0 : kDefaultPointSize;
  font.setPointSizeF(std::clamp(size, 1.0, 1638.0));
  font.setBold(p.FontBold);
  font.setItalic(p.FontItalic);
  if (p.AllCaps) font.setCapitalization(QFont::AllUppercase);
  else if (p.SmallCaps) font.setCapitalization(QFont::SmallCaps);
  return font;
}

// Qt has fewer underline kinds, so several types share one: weights are lost, and Single,
// ThickSingle and Double fall to the plain underline of the default branch.
QTextCharFormat::UnderlineStyle UnderlineOf(UnderlineType type) {
  switch (type) {
    case UnderlineType::None: return QTextCharFormat::NoUnderline;
    case UnderlineType::Dotted: case UnderlineType::ThickDotted: return QTextCharFormat::DotLine;
    case UnderlineType::Dashed: case UnderlineType::LongDashed: case UnderlineType::ThickDashed:
    case UnderlineType::ThickLongDashed: case UnderlineType::DashSmallGap: return QTextCharFormat::DashUnderline;
    case UnderlineType::DashDotted: case UnderlineType::ThickDashDotted: return QTextCharFormat::DashDotLine;
    case UnderlineType::DashDotDotted: case UnderlineType::ThickDashDotDotted: return QTextCharFormat::DashDotDotLine;
    case UnderlineType::Wave: case UnderlineType::HeavyWave: case UnderlineType::DoubleWave:
      return QTextCharFormat::WaveUnderline;
    default: return QTextCharFormat::SingleUnderline;
  }
}

// Turns merged character properties into Qt's format; ParagraphBlocks compares the results to join
// neighbouring runs that look alike. Empty colours mean automatic: black text, no background, and
// no underline colour set.
QTextCharFormat FormatOf(const CharacterProperties& p) {
  QTextCharFormat format;
  format.setFont(FontOf(p));
  if (p.FontUnderlineType != UnderlineType::None) {
    format.setUnderlineStyle(UnderlineOf(p.FontUnderlineType));
    if (!IsEmptyColor(p.UnderlineColor)) format.setUnderlineColor(ToColor(p.UnderlineColor));
  }
  format.setFontStrikeOut(p.FontStrikeoutType != StrikeoutType::None);
  if (p.Script == CharacterScript::Superscript) format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
  if (p.Script == CharacterScript::Subscript) format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
  format.setForeground(IsEmptyColor(p.ForeColor) ? QColor(Qt::black) : ToColor(p.ForeColor));
  if (!IsEmptyColor(p.BackColor)) format.setBackground(ToColor(p.BackColor));
  return format;
}

// Three styles draw nothing. The answer also decides whether a cell's own border is used or the
// table's takes its place.
bool IsBorder(const BorderInfo& border) {
  return border.Style != BorderLineStyle::None && border.Style != BorderLineStyle::Nil &&
         border.Style != BorderLineStyle::Disabled;
}

// Widths are held to 0.75 to 12 pixels, so a border with width 0 still shows as a thin line.
// Styles other than the dotted and dashed ones tested here come out as one solid line, double and
// art borders among them.
QPen PenOf(const BorderInfo& border) {
  QPen pen(IsEmptyColor(border.BorderColor) ? QColor(Qt::black) : ToColor(border.BorderColor));
  pen.setWidthF(std::clamp(Px(border.Width), 0.75, 12.0));
  if (border.Style == BorderLineStyle::Dotted) pen.setStyle(Qt::DotLine);
  if (border.Style == BorderLineStyle::Dashed || border.Style == BorderLineStyle::DashSmallGap) pen.setStyle(Qt::DashLine);
  return pen;
}

// Only a width in model units counts; anything else yields fallback. Calls nest to build a chain:
// the cell's margin, else the table's, else the default.
int32_t MarginOf(const WidthUnit& unit, int32_t fallback) {
  return unit.Type == WidthUnitType::ModelUnits ? std::clamp(unit.Value, 0, 14400) : fallback;
}

// Symbol-font characters of text in font become Unicode characters, drawn
// in the default font (the symbol fonts are seldom installed).
void ShowSymbols(std::u16string& text, QTextCharFormat& format, std::u16string_view font) {
  // The text and the format change together: once the characters are Unicode ones, the symbol
  // font's name must go, or Qt would draw them with that font where it is installed. Each
  // character is replaced one for one, so indexes into text still match the story.
  const SymbolFont symbolFont = SymbolFontOf(font);
  for (char16_t& c : text) c = SymbolFontCharacter(c, symbolFont);
  if (symbolFont != SymbolFont::None) format.setFontFamilies({QString::fromStdU16String(kDefaultFontName)});
}

// One unit of pagination: a line, a picture or a table row, with its items
// relative to its top left corner.
struct Block {
  // The space the block takes in the flow, spacing before and after included; y moves on by it,
  // whatever the items' own rectangles are.
  double height = 0;
  std::vector<PageItem> items;
  bool breakBefore = false;  // starts a new page
  bool breakAfter = false;   // the next block starts a new page
  bool columnBreakAfter = false;  // the next block starts a new column
  // Floating objects anchored here, each placed from its own origin.
  struct Float {
    // What each coordinate counts from: the block's corner, the page's corner or the page's
    // margins. Across and down are set apart, so a float may keep to the page edge yet follow its
    // paragraph downwards.
    enum class From { Block, Page, Margin };
    From x = From::Block, y = From::Block;
    std::vector<PageItem> items;
    bool behind = false;  // drawn under the text
    QRectF box;           // from its origin, the distances to the text included
    FloatingObjectTextWrapType wrap = FloatingObjectTextWrapType::None;
    FloatingObjectTextWrapSide side = FloatingObjectTextWrapSide::Both;
  };
  std::vector<Float> floats;
  // Note references on this line, in order: footnote texts go to the foot
  // of its page, endnote texts after the last text.
  struct NoteRef {
    bool foot = true;
    int32_t note = -1;      // index in the model's notes
    int32_t number = 0;     // the mark's number
    int32_t position = 0;   // of the reference in the story
    std::u16string mark;
  };
  std::vector<NoteRef> noteRefs;
};

// An item holds its place three times, as rectangle, as drawing offset of its line and as rule.
// All three must shift together, or drawing and hit testing would part ways.
void Move(std::vector<PageItem>& items, QPointF by) {
  for (PageItem& item : items) {
    item.rect.translate(by);
    item.offset += by;
    item.rule.translate(by);
  }
}

}  // namespace

QFont LayoutFont(const CharacterProperties& properties) { return FontOf(properties); }

QTextCharFormat CharacterFormat(const CharacterProperties& properties) { return FormatOf(properties); }

char16_t DisplayCharacter(char16_t c) { return SymbolFontCharacter(c, SymbolFont::None); }

char16_t DisplayCharacter(char16_t c, std::u16string_view fontName) { return SymbolFontCharacter(c, SymbolFontOf(fontName)); }

// Left is the default branch, so an unknown stored value aligns left.
Qt::Alignment AlignmentOf(ParagraphAlignment alignment) {
  switch (alignment) {
    case ParagraphAlignment::Right: return Qt::AlignRight;
    case ParagraphAlignment::Center: return Qt::AlignHCenter;
    case ParagraphAlignment::Justify: return Qt::AlignJustify;
    default: return Qt::AlignLeft;
  }
}

// Maps a story position to an index in the laid out text. The positions must not decrease; equal
// ones occur, as a list number shares the position of the first character. With positions 5 5 5 6
// 7, asking for 6 gives 3, asking for 5 gives 0, and asking for 9 gives 4, the entry for the end
// of the text.
int TextBlock::LayoutIndexOf(int32_t logPosition) const {
  const auto it = std::lower_bound(positions.begin(), positions.end(), logPosition);
  return int(std::min<ptrdiff_t>(it - positions.begin(), ptrdiff_t(positions.size()) - 1));
}

// ---- The flow of blocks onto pages ----

struct DocumentLayout::Flow {
  // Keeps a reference to the model, not a copy: the model must outlive the layout, and the caches
  // below rely on its staying unchanged.
  Flow(const DocumentModel& m, ImageDecoder d) : model(m), decoder(std::move(d)), counters(m) {}

  const DocumentModel& model;
  ImageDecoder decoder;
  NumberingListCounters counters;  // the main story's, in layout order
  std::map<int32_t, QImage> images;

  std::vector<LayoutPage> pages;
  bool complete = false;
  // It is -1 until the first Step enters section 0. SectionAt gives null for it, as for a model
  // without sections, and the geometry below then uses a default page.
  int section = -1;
  int32_t nextParagraph = 0;
  // All on the current page, in pixels: y is where the next block goes, top and bottom bound the
  // text area after header and footer have taken their share, left is the edge of the column being
  // filled.
  double y = 0, top = 0, bottom = 0, left = 0;
  // breakPending starts true so that the first unit opens the first page. A break only sets this
  // flag; the page is made when something comes to stand on it, which keeps a break at the very
  // end from adding an empty page.
  bool pageHasContent = false, breakPending = true;
  int pageInSection = 0;

  // ---- geometry of a section ----
  const Section* SectionAt(int index) const {
    return index >= 0 && index < int(model.Sections.size()) ? &model.Sections[size_t(index)] : nullptr;
  }
  static QSizeF PageSize(const Section* s) {
    // 12240 by 15840 twips, 8.5 by 11 inches, serve when there is no section. Stated sides are cut
    // to 720 to 63360 twips, so the size is positive.
    const int32_t w = s ? std::clamp(s->Page.Width, kMinPageSide, kMaxPageSide) : 12240;
    const int32_t h = s ? std::clamp(s->Page.Height, kMinPageSide, kMaxPageSide) : 15840;
    return {Px(w), Px(h)};
  }
  struct Margins {
    double left, right, top, bottom, header, footer;
  };
  // Negative margins count by their size, and no margin takes more than half the page. If the text
  // area is still too small, both sides are set alike: on a page 816 wide with side margins of
  // 400, only 16 would remain, so each becomes (816 - 48) / 2 = 384. The gutter is added to the
  // left margin in 64 bits, out of reach of overflow.
  static Margins MarginsOf(const Section* s) {
    MarginsInfo m = s ? s->Margins : MarginsInfo{};
    const QSizeF size = PageSize(s);
    auto cut = [](int64_t v, double limit) { return std::clamp(Px(std::abs(v)), 0.0, limit); };
    Margins out{cut(int64_t(m.Left) + m.Gutter, size.width() / 2), cut(m.Right, size.width() / 2), cut(m.Top, size.height() / 2),
                cut(m.Bottom, size.height() / 2), cut(m.HeaderOffset, size.height() / 2),
                cut(m.FooterOffset, size.height() / 2)};
    if (size.width() - out.left - out.right < Px(kMinContentWidth)) out.left = out.right = (size.width() - Px(kMinContentWidth)) / 2;
    if (size.height() - out.top - out.bottom < 48) out.top = out.bottom = (size.height() - 48) / 2;
    return out;
  }
  double ContentWidth(const Section* s) const {
    const Margins m = MarginsOf(s);
    return PageSize(s).width() - m.left - m.right;
  }

  // The columns of a section: left edge (from the left margin) and width.
  struct Column {
    double x, width;
  };
  // Stated widths are followed only if there are enough for the count; otherwise the content is
  // shared evenly: 624 wide, two columns and a space of 48 give columns of 288 at 0 and 336. Even
  // columns narrower than 32 fall back to one. The result is never empty, which ColumnWidth and
  // StartColumns rely on.
  std::vector<Column> ColumnsOf(const Section* s) const {
    const double content = ContentWidth(s);
    const int count = s ? std::clamp(s->Columns.ColumnCount, 1, kMaxColumns) : 1;
    if (count == 1) return {{0, content}};
    std::vector<Column> columns;
    const ColumnsInfo& info = s->Columns;
    if (!info.EqualWidthColumns && int(info.Columns.size()) >= count) {
      double x = 0;
      // Ends early when the stated widths use up the content, so fewer columns than the count may
      // come back.
      for (int c = 0; c < count && x < content; ++c) {
        const double width = std::clamp(Px(info.Columns[size_t(c)].Width), kMinLineWidth, content - x);
        columns.push_back({x, width});
        x += width + std::clamp(Px(info.Columns[size_t(c)].Space), 0.0, content);
      }
      return columns;
    }
    const double space = std::clamp(Px(info.Space), 0.0, content / count);
    const double width = (content - space * (count - 1)) / count;
    if (width < kMinLineWidth * 4) return {{0, content}};
    for (int c = 0; c < count; ++c) columns.push_back({c * (width + space), width});
    return columns;
  }
  static constexpr int kMaxColumns = 45;
  // The column being filled on the current page, and the top and the lowest
  // bottom of the columns since the section (or page) began.
  std::vector<Column> columns{{0, 0}};
  // Index into columns. It must stay below columns.size(), so callers of NextColumn check that
  // another column follows.
  size_t column = 0;
  double pageLeft = 0, columnsTop = 0, columnsBottom = 0;
  double columnLimit = 0;  // a balanced section's column height (0: the page)
  bool columnHasContent = false;

  double ColumnWidth() const { return columns[column].width; }
  // Opens the columns of the current section at height at. This fresh start also forgets the
  // balanced height; StartPage therefore saves that height before the call and puts it back.
  void StartColumns(double at) {
    columns = ColumnsOf(SectionAt(section));
    column = 0;
    left = pageLeft + columns[0].x;
    y = columnsTop = columnsBottom = at;
    columnLimit = 0;
    columnHasContent = false;
  }
  // Goes back up to columnsTop, not to the top of the page, since a continuous section may have
  // begun in the middle of it. The caller makes sure there is a next column.
  void NextColumn() {
    ++column;
    left = pageLeft + columns[column].x;
    y = columnsTop;
    columnHasContent = false;
  }
  // The rules a section asks for between its columns, down to their bottom.
  void CloseColumns() {
    // Works on section and pages.back(), so Step and StartPage call it before they move these on.
    // Rules appear only between columns that were reached, each midway in the gap: with columns at
    // 0 and 336, 288 wide, at 312.
    const Section* s = SectionAt(section);
    if (pages.empty() || !s || !s->Columns.DrawVerticalSeparator || columns.size() < 2) return;
    for (size_t c = 1; c < columns.size() && c <= column; ++c) {
      const double x = pageLeft + (columns[c - 1].x + columns[c - 1].width + columns[c].x) / 2;
      PageItem rule;
      rule.kind = PageItem::Kind::Rule;
      rule.rule = QLineF(x, columnsTop, x, columnsBottom);
      rule.pen = QPen(Qt::black, 0.75);
      rule.rect = QRectF(rule.rule.p1(), rule.rule.p2()).normalized();
      pages.back().items.push_back(std::move(rule));
    }
  }

  // ---- paragraphs ----
  std::pair<int32_t, int32_t> SectionParagraphs(int index) const {
    const int32_t count = int32_t(model.MainPieceTable().Paragraphs().size());
    const Section* s = SectionAt(index);
    if (!s) return {0, count - 1};
    int32_t first = std::clamp(s->FirstParagraphIndex, 0, count - 1);
    int32_t last = std::clamp(s->LastParagraphIndex, first, count - 1);
    // The last section runs to the end of the document whatever index it states, so paragraphs
    // after its stated end are still laid out.
    if (index + 1 == int(model.Sections.size())) last = count - 1;
    return {first, last};
  }

  // Decodes on first use and keeps the result by image index. A failed decode is kept too, as a
  // null image, so such a picture costs one attempt.
  QImage PictureOf(int32_t imageIndex) {
    auto found = images.find(imageIndex);
    if (found != images.end()) return found->second;
    QImage image;
    if (decoder && imageIndex >= 0 && imageIndex < model.Images.Count()) {
      try {
        image = decoder(model.Images[imageIndex]);
      } catch (const std::exception&) {
        image = QImage();
      }
    }
    images.emplace(imageIndex, image);
    return image;
  }

  const OfficeImage* ImageAt(int32_t imageIndex) const {
    return imageIndex >= 0 && imageIndex < model.Images.Count() ? &model.Images[imageIndex] : nullptr;
  }
  bool IsMetafile(int32_t imageIndex) const {
    const OfficeImage* image = ImageAt(imageIndex);
    return image && IEMetafileKindOf(image->Bytes.data(), image->Bytes.size()) != TIEMetafileKind::None;
  }

  // A metafile drawn by the metafile renderer at twice the box's size (sharp
  // at zoom 2 and in print); a null image when it cannot be drawn.
  QImage MetafileOf(int32_t imageIndex, QSizeF box) {
    // The key holds the pixel size as well as the index, since one metafile shown in two sizes is
    // rendered twice rather than scaled. A box of 100 by 50 gives an image of 200 by 100; the
    // clamp keeps both sides between 1 and the renderer's limit.
    const int w = std::clamp(int(std::lround(box.width() * 2)), 1, kIEMetafileMaxSide);
    const int h = std::clamp(int(std::lround(box.height() * 2)), 1, kIEMetafileMaxSide);
    const auto key = std::make_tuple(imageIndex, w, h);
    auto found = metafiles.find(key);
    if (found != metafiles.end()) return found->second;
    // ImageAt gives null for an index out of range: callers must have asked IsMetafile first, as
    // PictureIn does.
    const OfficeImage& office = *ImageAt(imageIndex);
    QImage image = IERenderMetafile(office.Bytes.data(), office.Bytes.size(), w, h);
    metafiles.emplace(key, image);
    return image;
  }
  std::map<std::tuple<int32_t, int, int>, QImage> metafiles;

  // The picture of an image drawn into a box of size.
  QImage PictureIn(int32_t imageIndex, QSizeF size) {
    return IsMetafile(imageIndex) ? MetafileOf(imageIndex, size) : PictureOf(imageIndex);
  }

  // The size in pixels, taken from the first source that gives one: the picture's stated size, the
  // image's own, the metafile's header, the decoded raster, and last a square of 32.
  QSizeF PictureSize(const InlinePicture& picture, const QImage& image, double maxWidth) const {
    Size32 size = picture.OriginalSize;
    if ((size.Width <= 0 || size.Height <= 0) && ImageAt(picture.ImageIndex))
      size = ImageAt(picture.ImageIndex)->SizeInTwips();
    TIEMetafileInfo info;
    const OfficeImage* office = ImageAt(picture.ImageIndex);
    if ((size.Width <= 0 || size.Height <= 0) && IsMetafile(picture.ImageIndex) &&
        IEReadMetafileInfo(office->Bytes.data(), office->Bytes.size(), info) && info.Width > 0 && info.Height > 0)
      size = Size32{int32_t(info.Width * kTwipsPerPixel), int32_t(info.Height * kTwipsPerPixel)};
    double w = Px(size.Width) * std::clamp(double(picture.ScaleX), 1.0, 1000.0) / 100.0;
    double h = Px(size.Height) * std::clamp(double(picture.ScaleY), 1.0, 1000.0) / 100.0;
    if ((w <= 0 || h <= 0) && !image.isNull()) w = image.width(), h = image.height();
    if (w <= 0 || h <= 0) w = h = 32;
    // Too wide a picture is scaled down as a whole: 600 by 400 in a width of 300 becomes 300 by
    // 200. The height has to be worked out before w is overwritten.
    if (w > maxWidth) h *= maxWidth / w, w = maxWidth;
    return {w, std::min(h, 4000.0)};
  }

  // The list of a paragraph (its own, else its style's); -1 when none.
  std::pair<int32_t, int32_t> ListOf(const Paragraph& p) const {
    // Only -1 lets the style's list apply. Any other index outside the lists, such as -2, means no
    // number at all, even if the style has one.
    if (p.NumberingListIndex >= 0 && p.NumberingListIndex < int32_t(model.NumberingLists.size()))
      return {p.NumberingListIndex, std::clamp(p.ListLevelIndex, 0, kListLevelCount - 1)};
    if (p.NumberingListIndex == -1 && p.ParagraphStyleIndex >= 0 && p.ParagraphStyleIndex < model.ParagraphStyles.Count()) {
      const ParagraphStyle& style = model.ParagraphStyles[p.ParagraphStyleIndex];
      if (style.NumberingListIndex >= 0 && style.NumberingListIndex < int32_t(model.NumberingLists.size()))
        return {style.NumberingListIndex, std::clamp(style.ListLevelIndex, 0, kListLevelCount - 1)};
    }
    return {-1, 0};
  }

  // The lines, pictures and breaks of one paragraph, in blocks; from the
  // story position resumeAt on, the rest of one whose first lines are placed.
  std::vector<Block> ParagraphBlocks(const PieceTable& story, int32_t index, double width,
                                     NumberingListCounters& listCounters, int32_t resumeAt = -1) {
    const Paragraph& paragraph = story.Paragraphs()[size_t(index)];
    const auto& runs = story.Runs();
    // Only body paragraphs outside tables wrap, and only while LayUnit has set where they start;
    // paragraphs of cells, notes, headers and text boxes take no notice of floats.
    const bool wrapping = story.IsMain() && !paragraph.Cell && wrapOrigin.has_value();
    // The paragraph's own floats are added for the time of this call and cut off again at its end;
    // PutFloats adds them for good when the block is placed.
    const size_t exclusionsBefore = exclusions.size();
    const int32_t firstRun = std::clamp(paragraph.FirstRunIndex, 0, int32_t(runs.size()) - 1);
    const int32_t lastRun = std::clamp(paragraph.LastRunIndex, firstRun, int32_t(runs.size()) - 1);
    ParagraphProperties props = model.MergedParagraphProperties(paragraph);
    const ParagraphProperties& direct = model.ParagraphPropertiesCache[paragraph.ParagraphPropertiesIndex];
    // True when the first lines of this paragraph are already placed: then the space before, the
    // first-line indent, the floats and a page break before are left out.
    const bool rest = resumeAt > runs[size_t(firstRun)].Start;

    // The number of a list paragraph, in the level's formatting.
    std::u16string listText;
    QTextCharFormat listFormat;
    const auto [list, level] = ListOf(paragraph);
    if (list >= 0) {
      Paragraph listed = paragraph;
      listed.NumberingListIndex = list;
      listed.ListLevelIndex = level;
      // Moves the counters on, so a list paragraph must come through here once per set of
      // counters; laying it out again takes a copy saved before it. This happens even if no text
      // comes of it, as later numbers depend on it.
      const std::vector<int32_t> numbers = listCounters.CalculateNextCounters(listed);
      const ListLevel& listLevel = model.GetListLevel(list, level);
      listText = FormatListText(model, listed, numbers);
      if (!listText.empty()) {
        const char16_t separator = listLevel.ListLevelProperties.Separator;
        if (separator == u'\t' || separator == u' ') listText += separator;
      }
      const ParagraphProperties& levelProps = model.ParagraphPropertiesCache[listLevel.ParagraphPropertiesIndex];
      // An indent comes from the paragraph if it states one itself, else from the list level, and
      // only then from the merged properties.
      if (!direct.UseLeftIndent() && levelProps.UseLeftIndent()) props.SetLeftIndent(levelProps.LeftIndent);
      if (!direct.UseFirstLineIndent() && levelProps.UseFirstLineIndent()) {
        props.SetFirstLineIndent(levelProps.FirstLineIndent);
        props.SetFirstLineIndentType(levelProps.FirstLineIndentType);
      }
      CharacterProperties numberProps = model.CharacterPropertiesCache[listLevel.CharacterPropertiesIndex];
      numberProps.MergeWith(model.MergedCharacterProperties(story, runs[size_t(lastRun)]));
      listFormat = FormatOf(numberProps);
      ShowSymbols(listText, listFormat, numberProps.FontName);
    }

    // Indents may be negative, reaching out by up to the width, while a positive one leaves at
    // least kMinLineWidth.
    const double leftIndent = std::clamp(Px(props.LeftIndent), -width, width - kMinLineWidth);
    const double rightIndent = std::clamp(Px(props.RightIndent), -width, width - kMinLineWidth);
    double firstOffset = 0;
    if (props.FirstLineIndentType == FirstLineIndentType::Indented) firstOffset = Px(props.FirstLineIndent);
    if (props.FirstLineIndentType == FirstLineIndentType::Hanging) firstOffset = -Px(props.FirstLineIndent);
    firstOffset = std::clamp(firstOffset, -width, width);

    QTextOption option;
    option.setAlignment(AlignmentOf(props.Alignment));
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(std::max(Px(model.DocumentProperties.DefaultTabWidth), 4.0));
    // Qt counts tab stops from the line's start, the document from the
    // paragraph's edge: the stops are given from the first line's start.
    const double firstLineX = std::clamp(leftIndent + firstOffset, -width, width - kMinLineWidth);
    QList<QTextOption::Tab> tabs;
    auto addTab = [&](double position, QTextOption::TabType type, QChar delimiter = QChar()) {
      // A left indent of 48 with a hanging 24 starts the first line at 24, so a stop at 96 is
      // handed over as 72 and the one at the indent itself as 24. Stops at or before the line's
      // start are dropped.
      if (position - firstLineX > 0) tabs.append(QTextOption::Tab(position - firstLineX, type, delimiter));
    };
    auto addTabs = [&](int32_t tabsIndex) {
      if (tabsIndex <= 0 || tabsIndex >= model.TabsCache.Count()) return;
      for (const TabInfo& tab : model.TabsCache[tabsIndex].Items) {
        if (tab.Deleted || tab.Position <= 0) continue;
        QTextOption::TabType type = QTextOption::LeftTab;
        if (tab.Alignment == TabAlignment::Center) type = QTextOption::CenterTab;
        if (tab.Alignment == TabAlignment::Right) type = QTextOption::RightTab;
        if (tab.Alignment == TabAlignment::Decimal) type = QTextOption::DelimiterTab;
        addTab(std::min(Px(tab.Position), width * 4), type, QLatin1Char('.'));
      }
    };
    addTabs(paragraph.TabsIndex);
    if (paragraph.ParagraphStyleIndex >= 0 && paragraph.ParagraphStyleIndex < model.ParagraphStyles.Count())
      addTabs(model.ParagraphStyles[paragraph.ParagraphStyleIndex].TabsIndex);
    // A hanging indent is a tab stop of the first line.
    if (firstOffset < 0 && leftIndent > 0) addTab(leftIndent, QTextOption::LeftTab);
    // Stops come from the paragraph, its style and the hanging indent in that order, and must be
    // in order of position before Qt gets them.
    std::sort(tabs.begin(), tabs.end(), [](const QTextOption::Tab& a, const QTextOption::Tab& b) { return a.position < b.position; });
    option.setTabs(tabs);

    const double spaceBefore =
        rest ? 0 : props.BeforeAutoSpacing ? Px(kAutoSpacing) : std::clamp(Px(props.SpacingBefore), 0.0, 1000.0);
    const double spaceAfter = props.AfterAutoSpacing ? Px(kAutoSpacing) : std::clamp(Px(props.SpacingAfter), 0.0, 1000.0);
    // Gives the line height from the natural one: 20 becomes 30 with Sesquialteral and 23 with a
    // Multiple of 1.15. A value that is not finite falls back to the natural height, and the
    // clamps keep a stated value from making a line vanish or fill pages.
    auto spaced = [&](double natural) {
      const double value = props.LineSpacing;
      switch (props.LineSpacingType) {
        case LineSpacingType::Sesquialteral: return natural * 1.5;
        case LineSpacingType::Double: return natural * 2.0;
        case LineSpacingType::Multiple: return natural * (std::isfinite(value) ? std::clamp(double(value), 0.25, 10.0) : 1.0);
        case LineSpacingType::Exactly: return std::isfinite(value) ? std::clamp(Px(int64_t(value)), 1.0, 1000.0) : natural;
        case LineSpacingType::AtLeast:
          return std::max(natural, std::isfinite(value) ? std::clamp(Px(int64_t(value)), 0.0, 1000.0) : 0.0);
        default: return natural;
      }
    };

    std::vector<Block> blocks;
    // The last run's font is the base font of the text layout, so it sets the height of a line
    // without text.
    const QTextCharFormat markFormat = FormatOf(model.MergedCharacterProperties(story, runs[size_t(lastRun)]));
    bool firstLineOfParagraph = !rest;

    // The text gathered since the last picture or break.
    std::u16string text;
    // One story position per character of text, gathered side by side with it; flushText adds one
    // more for the end. PositionAt and CaretAt depend on that match.
    std::vector<int32_t> positions;
    QList<QTextLayout::FormatRange> formats;
    struct InlinePictureRoom {
      int index;  // of its no-break space in the text
      QSizeF size;
      QImage image;
    };
    std::vector<InlinePictureRoom> inlinePictures;
    // With samePosition all the characters stand at one place in the story, as a list number or
    // note mark does; otherwise they count on from position. Characters before resumeAt are
    // dropped here, which is how the rest of a paragraph is laid out without its first lines.
    auto add = [&](std::u16string_view chars, int32_t position, bool samePosition, const QTextCharFormat& format) {
      const int start = int(text.size());
      for (size_t i = 0; i < chars.size(); ++i) {
        const int32_t at = samePosition ? position : position + int32_t(i);
        if (at < resumeAt) continue;
        text += chars[i];
        positions.push_back(at);
      }
      const int length = int(text.size()) - start;
      if (length == 0) return;
      // Joins ranges of equal format that touch, so text split over many runs does not give
      // needless ranges.
      if (!formats.isEmpty() && formats.back().format == format && formats.back().start + formats.back().length == start)
        formats.back().length += length;
      else
        formats.append(QTextLayout::FormatRange{start, length, format});
    };
    // Breaks the gathered text into lines, each a block of its own unless it stands beside the one
    // before, and empties the buffers. The lines share one TextBlock, kept alive by the items that
    // point to it. With force a block is made even without text, for an empty paragraph or a break
    // on an empty line.
    auto flushText = [&](int32_t endPosition, bool force) {
      if (text.empty() && !force) return;
      auto block = std::make_shared<TextBlock>(QString::fromStdU16String(text), markFormat.font(), LayoutDevice());
      // The entry past the last character, so that a caret at the end of the text and the end of a
      // page's range find a position.
      positions.push_back(endPosition);
      block->positions = std::move(positions);
      block->layout.setTextOption(option);
      block->layout.setFormats(formats);
      block->layout.setCacheEnabled(true);
      block->layout.beginLayout();
      double lineY = 0;
      // The part right of a float that text flows round on both sides: the
      // next line goes there, beside the one just placed.
      std::optional<std::pair<double, double>> rightPart;
      double rightPartShift = 0;
      while (true) {
        // Qt hands out lines one by one: the width must be set before the next is created, since
        // it decides how much text the line takes.
        QTextLine line = block->layout.createLine();
        if (!line.isValid()) break;
        const bool besidePrevious = rightPart.has_value() && !blocks.empty();
        double shift = 0;
        if (besidePrevious) {
          line.setLineWidth(rightPart->second);
          line.setPosition(QPointF(rightPart->first, lineY));
          shift = rightPartShift;
          rightPart.reset();
        } else {
          rightPart.reset();
          const double x = leftIndent + (firstLineOfParagraph ? firstOffset : 0);
          const double lineX = std::clamp(x, -width, width - kMinLineWidth);
          const double lineWidth = std::max(width - lineX - rightIndent, kMinLineWidth);
          line.setLineWidth(lineWidth);
          line.setPosition(QPointF(lineX, lineY));
          firstLineOfParagraph = false;
          if (wrapping && !exclusions.empty()) {
            // The lines are not placed yet, so this line's top is reckoned from where the
            // paragraph is to start, the space before it and the blocks so far.
            double above = spaceBefore;
            for (const Block& b : blocks) above += b.height;
            // The height is passed as a function because narrowing the line changes which text,
            // and so which fonts, stand on it.
            shift = WrapLine(line, wrapOrigin->y() + above, wrapOrigin->x(), lineX, lineWidth,
                             [&] { return spaced(line.height()); }, rightPart);
            rightPartShift = shift;
          }
        }
        // A picture on the line makes it as tall as the picture above the baseline.
        double above = line.ascent();
        for (const InlinePictureRoom& picture : inlinePictures)
          if (picture.index >= line.textStart() && picture.index < line.textStart() + line.textLength())
            above = std::max(above, picture.size.height());
        // Extra height for pictures taller than the text: with an ascent of 15 and a picture 100
        // high the line grows by 85 and the baseline sinks by as much. Line spacing applies to the
        // text's height alone.
        const double raise = above - line.ascent();
        const double height = spaced(line.height()) + raise;
        Block b;
        b.height = height + shift;
        for (const InlinePictureRoom& picture : inlinePictures) {
          if (picture.index < line.textStart() || picture.index >= line.textStart() + line.textLength()) continue;
          PageItem item;
          item.kind = PageItem::Kind::Picture;
          item.rect = QRectF(QPointF(line.cursorToX(picture.index), shift + above - picture.size.height()), picture.size);
          item.image = picture.image;
          item.mainStory = story.IsMain();
          b.items.push_back(std::move(item));
        }
        PageItem item;
        item.kind = PageItem::Kind::Line;
        item.text = block;
        item.line = line.lineNumber();
        // In Qt's layout this line stands lineY down, but here it belongs to its own block. The
        // offset takes lineY off again and adds the way past a float and the room for a picture:
        // at lineY 40 with a raise of 85 and no shift it is 45.
        item.offset = QPointF(0, shift + raise - lineY);
        item.rect = QRectF(line.x(), shift, line.width(), height);
        item.mainStory = story.IsMain();
        b.items.push_back(std::move(item));
        // The right part joins the block of the left part, so that pagination cannot separate
        // them; the block is as high as the taller of the two.
        if (besidePrevious) {
          Block& left = blocks.back();
          left.height = std::max(left.height, b.height);
          for (PageItem& i : b.items) left.items.push_back(std::move(i));
        } else {
          blocks.push_back(std::move(b));
        }
        // The natural height, not the spaced one: this only keeps lines apart inside Qt's layout,
        // and the block carries the real height.
        lineY += line.height();
      }
      block->layout.endLayout();
      text.clear();
      positions.clear();
      formats.clear();
      inlinePictures.clear();
    };

    int fieldCode = 0;
    // The number stands at the position of the first run, so for the rest of a paragraph add drops
    // it and no second number appears.
    if (!listText.empty()) add(listText, runs[size_t(firstRun)].Start, true, listFormat);
    // The paragraph's floating objects first: its own lines wrap round them.
    std::vector<Block::Float> own;
    // Done before the run loop also because a text box runs this method again, and its end empties
    // paragraphNoteRefs; references gathered earlier would be lost.
    for (int32_t r = firstRun; r <= lastRun && !rest; ++r) {
      const Run& run = runs[size_t(r)];
      if (run.Kind != RunKind::FloatingObjectAnchor || run.ObjectIndex < 0 ||
          run.ObjectIndex >= int32_t(model.FloatingObjects.size()) || model.IsRunHidden(story, run))
        continue;
      const FloatingObject& object = model.FloatingObjects[size_t(run.ObjectIndex)];
      const bool shown = object.IsTextBox ? object.TextBoxContent && floatDepth < kMaxFloatDepth : object.ImageIndex >= 0;
      if (shown && !object.Properties.Hidden) own.push_back(FloatOf(object, width));
    }
    if (wrapping)
      for (const Block::Float& f : own) AddExclusion(f, *wrapOrigin + QPointF(0, spaceBefore));
    for (int32_t r = firstRun; r <= lastRun; ++r) {
      const Run& run = runs[size_t(r)];
      switch (run.Kind) {
        case RunKind::FieldCodeStart: ++fieldCode; continue;
        // Field codes may nest, so their depth is counted: text shows only at depth 0, which
        // leaves a field's result visible. An end without a start does not push the count below 0.
        case RunKind::FieldCodeEnd: fieldCode = std::max(fieldCode - 1, 0); continue;
        case RunKind::Paragraph: case RunKind::Section: case RunKind::FieldResultEnd: continue;
        default: break;
      }
      if (fieldCode > 0 || model.IsRunHidden(story, run)) continue;
      const CharacterProperties runProps = model.MergedCharacterProperties(story, run);
      QTextCharFormat format = FormatOf(runProps);
      if (run.Kind == RunKind::Text) {
        std::u16string shownText(story.GetPlainText(run));
        ShowSymbols(shownText, format, runProps.FontName);
        const std::u16string_view chars = shownText;
        size_t from = 0;
        // Runs one step past the end, so the last stretch is added too. Control characters other
        // than tab, and the object mark, cut the text and are not shown themselves.
        for (size_t i = 0; i <= chars.size(); ++i) {
          const bool end = i == chars.size();
          const char16_t c = end ? 0 : chars[i];
          const bool special = c == kObjectMark || (c < 0x20 && c != u'\t');
          if (!end && !special) continue;
          add(chars.substr(from, i - from), run.Start + int32_t(from), false, format);
          if (end) break;
          const int32_t at = run.Start + int32_t(i);
          if (c == u'\u000B') {
            // Qt breaks a line at U+2028 inside one text layout, so a soft break needs no new text
            // block and keeps its story position.
            add(u"\u2028", at, true, format);
          } else if ((c == u'\f' || c == u'\u000E') && at >= resumeAt) {
            // Forced, because the break needs a block to carry its flag even if no text stands
            // before it.
            flushText(at, true);
            if (!blocks.empty()) (c == u'\f' ? blocks.back().breakAfter : blocks.back().columnBreakAfter) = true;
          }
          from = i + 1;
        }
      } else if (run.Kind == RunKind::FootNote || run.Kind == RunKind::EndNote) {
        QTextCharFormat note = format;
        note.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        if (run.Start < resumeAt) continue;
        // In the body a reference takes the next number. Inside a note it shows noteMark, which
        // NoteBlocks has set, so the note bears the same mark as the reference to it.
        std::u16string mark = noteMark;
        if (story.IsMain()) {
          mark.clear();
          if (std::optional<Block::NoteRef> ref = NoteReference(run.Kind == RunKind::FootNote, run.ObjectIndex)) {
            ref->position = run.Start;
            mark = ref->mark;
            paragraphNoteRefs.push_back(std::move(*ref));
          }
        }
        add(mark, run.Start, true, note);
      } else if (run.Kind == RunKind::InlinePicture && run.ObjectIndex >= 0 &&
                 run.ObjectIndex < int32_t(model.InlinePictures.size()) && run.Start >= resumeAt) {
        const InlinePicture& picture = model.InlinePictures[size_t(run.ObjectIndex)];
        // A metafile is rendered for the size it is shown in, so its size has to be known first
        // and its picture is made further down.
        const QImage raster = IsMetafile(picture.ImageIndex) ? QImage() : PictureOf(picture.ImageIndex);
        const QSizeF size = PictureSize(picture, raster, std::max(width - leftIndent - rightIndent, kMinLineWidth));
        // The picture stands on the baseline in the room of a no-break
        // space as wide as itself.
        QTextCharFormat room = format;
        room.setVerticalAlignment(QTextCharFormat::AlignNormal);
        room.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        // The spacing is added to the character's own width: a picture 100 wide over a space 4
        // wide needs 96. A picture narrower than the space gets no extra.
        room.setFontLetterSpacing(std::max(size.width() - QFontMetricsF(room.font(), LayoutDevice()).horizontalAdvance(u'\u00A0'), 0.0));
        inlinePictures.push_back({int(text.size()), size, raster.isNull() ? PictureIn(picture.ImageIndex, size) : raster});
        add(u"\u00A0", run.Start, false, room);
      }
    }
    // An empty paragraph still gets one line; one that ends right after a page or column break
    // does not get an empty line more.
    flushText(runs[size_t(lastRun)].Start, blocks.empty() || !text.empty());
    if (!blocks.empty()) {
      Block& first = blocks.front();
      first.height += spaceBefore;
      Move(first.items, QPointF(0, spaceBefore));
      first.breakBefore = props.PageBreakBefore && !rest;
      blocks.back().height += spaceAfter;
      // Floating objects go with the paragraph's first line.
      for (Block::Float& f : own) first.floats.push_back(std::move(f));
    }
    if (wrapping) exclusions.resize(exclusionsBefore);
    AttachNoteRefs(blocks);
    return blocks;
  }
  // ---- floating objects ----
  // The places on the current page that text wraps round: beside them, or
  // (top and bottom) below them.
  struct Exclusion {
    // In page coordinates, with the float's distances to the text already included.
    QRectF rect;
    bool sides;
    FloatingObjectTextWrapSide side = FloatingObjectTextWrapSide::Both;
  };
  std::vector<Exclusion> exclusions;
  // Where the next main-story paragraph starts, when known before it is laid out.
  std::optional<QPointF> wrapOrigin;

  // The wrap box in page coordinates; origin counts only for the axes that start from the block.
  QRectF PageRectOf(const Block::Float& f, QPointF origin, const Margins& m) const {
    using From = Block::Float::From;
    return f.box.translated(f.x == From::Page ? 0 : f.x == From::Margin ? m.left : origin.x(),
                            f.y == From::Page ? 0 : f.y == From::Margin ? m.top : origin.y());
  }
  void AddExclusion(const Block::Float& f, QPointF origin) {
    using W = FloatingObjectTextWrapType;
    // Floats with other wrap types stand over or under the text and leave its lines alone.
    if (f.wrap != W::Square && f.wrap != W::Tight && f.wrap != W::Through && f.wrap != W::TopAndBottom) return;
    exclusions.push_back({PageRectOf(f, origin, MarginsOf(SectionAt(pages.empty() ? 0 : pages.back().section))),
                          f.wrap != W::TopAndBottom, f.side});
  }

  // A line of a paragraph whose top is expected at top (page units; the
  // paragraph's edge at edgeX): narrowed beside what it would overlap, or
  // moved below it; gives how far it moved down. Beside a float that text
  // flows round on both sides the line takes the left part and rightPart
  // (x and width) is where the next line goes.
  double WrapLine(QTextLine& line, double top, double edgeX, double lineX, double lineWidth,
                  const std::function<double()>& height, std::optional<std::pair<double, double>>& rightPart) {
    using S = FloatingObjectTextWrapSide;
    double shift = 0;
    double x0 = lineX, x1 = lineX + lineWidth;
    rightPart.reset();
    // A narrowed or lowered line may run into another float, so the test starts again after every
    // change; the limit of 16 rounds makes sure it ends.
    for (int guard = 0; guard < 16; ++guard) {
      const double h = height();
      const Exclusion* hit = nullptr;
      // A line that reaches less than kWrapOverlap into a float passes it.
      for (const Exclusion& e : exclusions)
        if (e.rect.top() + kWrapOverlap < top + shift + h && e.rect.bottom() > top + shift + kWrapOverlap &&
            e.rect.left() < edgeX + x1 && e.rect.right() > edgeX + x0) {
          hit = &e;
          break;
        }
      if (!hit) break;
      // The room between the line's ends and the float. With the edge at 0, a line from 0 to 600
      // and a float from 200 to 350 leave 200 on the left and 250 on the right; both reach
      // kMinWrapWidth, so the line takes 0 to 200 and rightPart becomes 350 and 250.
      const double leftRoom = hit->rect.left() - edgeX - x0, rightRoom = x1 - (hit->rect.right() - edgeX);
      bool useLeft = leftRoom >= kMinWrapWidth, useRight = rightRoom >= kMinWrapWidth;
      if (hit->side == S::Left) useRight = false;
      if (hit->side == S::Right) useLeft = false;
      // The smaller room is given up; with equal ones the left stays.
      if (hit->side == S::Largest && useLeft && useRight) (leftRoom >= rightRoom ? useRight : useLeft) = false;
      if (!hit->sides || (!useLeft && !useRight)) {
        // No usable side: the line goes below the float at full width again, since a narrowing
        // made further up no longer holds there.
        shift = hit->rect.bottom() - top;
        x0 = lineX, x1 = lineX + lineWidth;
        rightPart.reset();
      } else {
        if (useLeft && useRight) rightPart = std::pair(x1 - rightRoom, rightRoom);
        if (useLeft)
          x1 = x0 + leftRoom;
        else
          x0 = x1 - rightRoom;
      }
      line.setLineWidth(std::max(x1 - x0, kMinLineWidth));
      line.setPosition(QPointF(x0, line.position().y()));
    }
    return shift;
  }
  static constexpr double kWrapOverlap = 1;
  static constexpr double kMinWrapWidth = 48;

  // ---- floating objects ----
  static constexpr int kMaxFloatDepth = 2;
  // Raised while a text box's story is laid out. Once it reaches kMaxFloatDepth, text boxes found
  // inside are left out, so boxes that hold each other cannot recurse without end.
  int floatDepth = 0;  // text boxes being laid out inside each other

  // A picture or a text box (fill, outline and text), with its position from
  // the origin its position types name.
  Block::Float FloatOf(const FloatingObject& object, double columnWidth) {
    const FloatingObjectProperties& p = object.Properties;
    Block::Float shown;
    shown.behind = p.IsBehindDoc;
    // Sides are cut to 1 to 57600 twips, 40 inches, so the box is never empty.
    const QSizeF box(Px(std::clamp(p.ActualSize.Width, 1, 14400 * 4)), Px(std::clamp(p.ActualSize.Height, 1, 14400 * 4)));
    using H = ShapeHorizontalPositionType;
    using V = ShapeVerticalPositionType;
    const Section* s = SectionAt(std::max(section, 0));
    const Margins m = MarginsOf(s);
    const QSizeF page = PageSize(s);
    double areaWidth = columnWidth, x = Px(std::clamp(p.Offset.X, -14400 * 4, 14400 * 4));
    // The position type picks the origin and the width that an alignment is measured in. Types not
    // named here keep the block as origin and the column's width as area.
    switch (p.HorizontalPositionType) {
      case H::Page: case H::LeftMargin: shown.x = Block::Float::From::Page, areaWidth = page.width(); break;
      case H::Margin: case H::InsideMargin: case H::OutsideMargin:
        shown.x = Block::Float::From::Margin, areaWidth = page.width() - m.left - m.right;
        break;
      case H::RightMargin: shown.x = Block::Float::From::Page, x += page.width() - m.right, areaWidth = m.right; break;
      default: break;
    }
    switch (p.HorizontalPositionAlignment) {
      case ShapeHorizontalAlignment::Left: case ShapeHorizontalAlignment::Inside: x = 0; break;
      case ShapeHorizontalAlignment::Center: x = (areaWidth - box.width()) / 2; break;
      case ShapeHorizontalAlignment::Right: case ShapeHorizontalAlignment::Outside: x = areaWidth - box.width(); break;
      default: break;
    }
    double y = Px(std::clamp(p.Offset.Y, -14400 * 4, 14400 * 4)), areaHeight = 0;
    switch (p.VerticalPositionType) {
      case V::Page: case V::TopMargin: shown.y = Block::Float::From::Page, areaHeight = page.height(); break;
      case V::Margin: case V::InsideMargin: case V::OutsideMargin:
        shown.y = Block::Float::From::Margin, areaHeight = page.height() - m.top - m.bottom;
        break;
      case V::BottomMargin: shown.y = Block::Float::From::Page, y += page.height() - m.bottom; break;
      default: break;
    }
    // areaHeight stays 0 for positions that count from the paragraph, the line or the bottom
    // margin; no alignment is applied to them and the offset stands.
    if (areaHeight > 0) {
      if (p.VerticalPositionAlignment == ShapeVerticalAlignment::Top) y = 0;
      if (p.VerticalPositionAlignment == ShapeVerticalAlignment::Center) y = (areaHeight - box.height()) / 2;
      if (p.VerticalPositionAlignment == ShapeVerticalAlignment::Bottom) y = areaHeight - box.height();
    }
    const QRectF rect(QPointF(x, y), box);
    shown.wrap = p.TextWrapType;
    shown.side = p.TextWrapSide;
    // Text keeps these distances from the object; they widen the wrap box only, not what is drawn.
    shown.box = rect.adjusted(-Px(std::clamp(p.LeftDistance, 0, 14400)), -Px(std::clamp(p.TopDistance, 0, 14400)),
                              Px(std::clamp(p.RightDistance, 0, 14400)), Px(std::clamp(p.BottomDistance, 0, 14400)));
    if (!object.IsTextBox) {
      PageItem item;
      item.kind = PageItem::Kind::Picture;
      item.rect = rect;
      item.image = PictureIn(object.ImageIndex, box);
      item.mainStory = false;
      shown.items.push_back(std::move(item));
      return shown;
    }
    // Fill, outline and text are pushed in this order because PaintPage draws the items one after
    // the other.
    if (!IsEmptyColor(object.Shape.FillColor)) {
      PageItem fill;
      fill.kind = PageItem::Kind::Fill;
      fill.rect = rect;
      fill.color = ToColor(object.Shape.FillColor);
      shown.items.push_back(std::move(fill));
    }
    if (!IsEmptyColor(object.Shape.OutlineColor) || object.Shape.OutlineWidth > 0) {
      const QColor color = IsEmptyColor(object.Shape.OutlineColor) ? QColor(Qt::black) : ToColor(object.Shape.OutlineColor);
      const QPen pen(color, std::clamp(Px(object.Shape.OutlineWidth), 0.75, 12.0));
      for (const QLineF& edge : {QLineF(rect.topLeft(), rect.topRight()), QLineF(rect.topRight(), rect.bottomRight()),
                                 QLineF(rect.bottomRight(), rect.bottomLeft()), QLineF(rect.bottomLeft(), rect.topLeft())}) {
        PageItem rule;
        rule.kind = PageItem::Kind::Rule;
        rule.rule = edge;
        rule.pen = pen;
        rule.rect = QRectF(edge.p1(), edge.p2()).normalized();
        shown.items.push_back(std::move(rule));
      }
    }
    const TextBoxProperties& margins = object.TextBox;
    const double innerLeft = std::clamp(Px(margins.LeftMargin), 0.0, box.width() / 2);
    const double innerTop = std::clamp(Px(margins.TopMargin), 0.0, box.height() / 2);
    const double innerWidth = std::max(box.width() - innerLeft - std::clamp(Px(margins.RightMargin), 0.0, box.width() / 2),
                                       kMinLineWidth);
    ++floatDepth;
    double ty = y + innerTop;
    for (Block& b : StoryBlocks(*object.TextBoxContent, innerWidth)) {
      Move(b.items, QPointF(x + innerLeft, ty));
      ty += b.height;
      for (PageItem& item : b.items) shown.items.push_back(std::move(item));
      for (Block::Float& inner : b.floats) {
        // ty has already moved past the block, so its height is taken off again to get the block's
        // own top.
        Move(inner.items, QPointF(x + innerLeft, ty - b.height));
        for (PageItem& item : inner.items) shown.items.push_back(std::move(item));
      }
    }
    --floatDepth;
    return shown;
  }

  // Moves the parts of a float's position that count from its block.
  static void MoveFloat(Block::Float& f, QPointF by) {
    using From = Block::Float::From;
    Move(f.items, QPointF(f.x == From::Block ? by.x() : 0, f.y == From::Block ? by.y() : 0));
  }
  // The floats of a block placed at origin go onto the page.
  void PutFloats(Block& block, QPointF origin, LayoutPage& page) {
    const Margins m = MarginsOf(SectionAt(page.section));
    using From = Block::Float::From;
    for (Block::Float& f : block.floats) {
      AddExclusion(f, origin);
      // Two moves: the first for axes that count from the block, the second for those that count
      // from the margin; an axis that counts from the page needs none.
      MoveFloat(f, origin);
      Move(f.items, QPointF(f.x == From::Page ? 0 : f.x == From::Margin ? m.left : 0, f.y == From::Margin ? m.top : 0));
      // Items at the front of the page are drawn first, so a float that is behind ends up under
      // the text already placed and under what follows.
      auto at = f.behind ? page.items.begin() : page.items.end();
      page.items.insert(at, std::make_move_iterator(f.items.begin()), std::make_move_iterator(f.items.end()));
    }
    block.floats.clear();
  }

  // ---- notes ----
  std::u16string noteMark;  // what a note's own reference shows while its text is laid out
  // These change when a block is placed or when numbering restarts, not while blocks are laid out.
  int32_t footNumber = 0, endNumber = 0;  // the numbers of the last references placed
  // The last numbers given to the references being laid out: they go on
  // from those of the last placed.
  struct NoteNumbering {
    int32_t foot = 0, end = 0;
  };
  // Runs ahead while blocks are laid out, whereas footNumber and endNumber follow when they are
  // placed. When a new page resets those two, NumbersHold sees the difference.
  NoteNumbering numbering;
  void StartNumbering() { numbering = {footNumber, endNumber}; }
  // paragraphNoteRefs collects for one paragraph until AttachNoteRefs hands them to its lines;
  // endNoteRefs waits for the end of the document.
  std::vector<Block::NoteRef> paragraphNoteRefs, endNoteRefs;

  const SectionFootNote& NoteSettings(bool foot) const {
    static const Section fallback;
    const Section* s = SectionAt(section);
    return foot ? (s ? s->FootNote : fallback.FootNote) : (s ? s->EndNote : fallback.EndNote);
  }
  // A main-story reference to a note: the next number, its mark in the
  // section's format; none for a note the document does not hold.
  std::optional<Block::NoteRef> NoteReference(bool foot, int32_t index) {
    const auto& notes = foot ? model.FootNotes : model.EndNotes;
    if (index < 0 || index >= int32_t(notes.size()) || !notes[size_t(index)].Content) return std::nullopt;
    // A reference to a missing note has returned before this line, so it uses up no number.
    const int32_t number = ++(foot ? numbering.foot : numbering.end);
    return Block::NoteRef{foot, index, number, 0, NoteSettings(foot).FormatCounterValue(number)};
  }
  void RestartNoteNumbers(bool sectionStart) {
    // Sets the numbers to one before the start, as they are raised before use: a start of 1 gives
    // 0, and the next reference gets 1. Section 0 sets them whatever the restart type, which is
    // where the first numbers come from.
    const LineNumberingRestart wanted = sectionStart ? LineNumberingRestart::NewSection : LineNumberingRestart::NewPage;
    for (bool foot : {true, false}) {
      const SectionFootNote& settings = NoteSettings(foot);
      if ((sectionStart && section == 0) || settings.NumberingRestartType == wanted)
        (foot ? footNumber : endNumber) = settings.StartingNumber - 1;
    }
  }

  // Each note reference of a paragraph goes with the line that shows it.
  void AttachNoteRefs(std::vector<Block>& blocks) {
    // The owner is the last block that starts at or before the reference: with lines starting at
    // 0, 40 and 80, a reference at 55 goes to the second. A footnote thus follows its own line
    // when the paragraph is split over pages.
    for (Block::NoteRef& ref : paragraphNoteRefs) {
      Block* owner = nullptr;
      for (Block& b : blocks) {
        const std::optional<int32_t> start = StartOf(b);
        if (start && *start <= ref.position) owner = &b;
      }
      if (!owner && !blocks.empty()) owner = &blocks.back();
      if (owner) owner->noteRefs.push_back(std::move(ref));
    }
    paragraphNoteRefs.clear();
  }
  // The story position of the first text a block shows.
  static std::optional<int32_t> StartOf(const Block& block) {
    for (const PageItem& item : block.items) {
      if (item.kind != PageItem::Kind::Line || !item.text || item.text->positions.empty()) continue;
      const int from = item.text->layout.lineAt(item.line).textStart();
      return item.text->positions[size_t(std::clamp(from, 0, int(item.text->positions.size()) - 1))];
    }
    return std::nullopt;
  }
  // The references of a block carry the numbers that follow the last placed.
  bool NumbersHold(const Block& block) const {
    // Counts on local copies, so asking changes nothing. After a page restart footNumber may be 0,
    // and a block still marked 4 fails against 1; PlaceUnits then lays it out again.
    int32_t foot = footNumber, end = endNumber;
    for (const Block::NoteRef& ref : block.noteRefs)
      if (ref.number != ++(ref.foot ? foot : end)) return false;
    return true;
  }
  // Numbers restart on every page in the current section.
  bool RenumbersByPage() const {
    // Only then can a new page alter the numbers, so only then does LayUnit keep the counters that
    // a second layout needs.
    return NoteSettings(true).NumberingRestartType == LineNumberingRestart::NewPage ||
           NoteSettings(false).NumberingRestartType == LineNumberingRestart::NewPage;
  }

  // The blocks of a note's text at width, its own reference showing mark.
  std::vector<Block> NoteBlocks(bool foot, int32_t index, const std::u16string& mark, double width) {
    const auto& notes = foot ? model.FootNotes : model.EndNotes;
    if (index < 0 || index >= int32_t(notes.size()) || !notes[size_t(index)].Content) return {};
    // StoryBlocks has no parameter for the mark, so it travels in this field to ParagraphBlocks
    // and is cleared afterwards.
    noteMark = mark;
    std::vector<Block> blocks = StoryBlocks(*notes[size_t(index)].Content, width);
    noteMark.clear();
    return blocks;
  }

  // The footnote texts of the page being filled, stacked upward from the
  // bottom of its text area below a short rule, under the column of their
  // references.
  struct NoteColumn {
    // These two identify the column; a page can hold several sets when its sections differ in
    // columns.
    double left, width;
    double height = 0;
    std::vector<Block> notes;
  };
  std::vector<NoteColumn> pageNotes;
  static constexpr double kNoteRuleSpace = 12;

  // The notes under the column being filled.
  NoteColumn& CurrentNotes() {
    // Columns are matched by place and width within half a pixel, not by index, because a
    // continuous section can change the columns in the middle of a page. The returned reference
    // holds until another entry is added to pageNotes.
    for (NoteColumn& notes : pageNotes)
      if (std::abs(notes.left - left) < 0.5 && std::abs(notes.width - ColumnWidth()) < 0.5) return notes;
    return pageNotes.emplace_back(NoteColumn{left, ColumnWidth(), 0, {}});
  }
  // The room the notes under the column being filled take, extra more.
  double NotesArea(double extra) const {
    // Notes whose columns overlap this one count, also those of an earlier section with other
    // columns, and the highest of them decides. With 30 of notes and an extra of 20 the area is 30
    // + 20 + 12 = 62; without notes it is 0, not 12.
    double total = 0;
    for (const NoteColumn& notes : pageNotes)
      if (notes.left < left + ColumnWidth() - 0.5 && notes.left + notes.width > left + 0.5)
        total = std::max(total, notes.height);
    total += extra;
    return total > 0 ? total + kNoteRuleSpace : 0;
  }
  void FlushPageNotes() {
    if (pages.empty()) return;
    LayoutPage& page = pages.back();
    for (NoteColumn& notes : pageNotes) {
      // The start is worked out from the total height so that the last note ends at bottom; the
      // rule stands in the gap that kNoteRuleSpace leaves above.
      double ny = bottom - notes.height;
      PageItem rule;
      rule.kind = PageItem::Kind::Rule;
      rule.rule = QLineF(notes.left, ny - kNoteRuleSpace / 2, notes.left + notes.width / 4, ny - kNoteRuleSpace / 2);
      rule.pen = QPen(Qt::black, 0.75);
      rule.rect = QRectF(rule.rule.p1(), rule.rule.p2()).normalized();
      page.items.push_back(std::move(rule));
      for (Block& b : notes.notes) {
        Move(b.items, QPointF(notes.left, ny));
        PutFloats(b, QPointF(notes.left, ny), page);
        ny += b.height;
        for (PageItem& item : b.items) page.items.push_back(std::move(item));
      }
    }
    // Emptied, or the next page would show them again.
    pageNotes.clear();
  }

  // The endnotes after the last text, below a short rule.
  void PlaceEndNotes() {
    if (endNoteRefs.empty()) return;
    const double width = ColumnWidth();
    Block ruleBlock;
    // The rule is a block of its own and goes through Place, so it may start a new column or page
    // like text.
    ruleBlock.height = kNoteRuleSpace;
    PageItem rule;
    rule.kind = PageItem::Kind::Rule;
    rule.rule = QLineF(0, kNoteRuleSpace / 2, width / 4, kNoteRuleSpace / 2);
    rule.pen = QPen(Qt::black, 0.75);
    rule.rect = QRectF(rule.rule.p1(), rule.rule.p2()).normalized();
    ruleBlock.items.push_back(std::move(rule));
    Place(ruleBlock);
    // Moved out first, so that the loop runs over a list that Place cannot change.
    const auto refs = std::move(endNoteRefs);
    endNoteRefs.clear();
    for (const Block::NoteRef& ref : refs)
      for (Block& b : NoteBlocks(false, ref.note, ref.mark, width)) Place(b);
  }

  // ---- tables ----
  // The table directly inside cell (or at the top) that holds paragraph p.
  const Table* TableOf(const Paragraph& p, const TableCell* cell) const {
    if (!p.Cell) return nullptr;
    // Climbs from the paragraph's own table outwards until it finds the one whose parent is cell.
    // With a null cell this is the outermost table; a paragraph that stands in cell itself,
    // outside deeper tables, reaches the top without a match and gives null. The depth check ends
    // a chain of parents that is too long.
    const Table* table = &p.Cell->GetTable();
    for (int depth = 0; table->ParentCell != cell; ++depth) {
      if (!table->ParentCell || depth > kMaxLayoutTableNesting) return nullptr;
      table = &table->ParentCell->GetTable();
    }
    return table;
  }

  // The column edges of a table at a width (twips), and whether they are
  // the grid its rows state (one that is of a size worth following); kept,
  // since the rows of a table are laid out again one by one.
  const std::pair<std::vector<int32_t>, bool>& GridOf(const Table& table, int32_t availableTwips) {
    // The returned reference stays good while nested tables add their grids, as inserting into a
    // std::map moves no element. The table's address is part of the key, so tables must not be
    // moved or freed while the layout lives.
    auto found = grids.find({&table, availableTwips});
    if (found != grids.end()) return found->second;
    std::vector<int32_t> grid;
    bool gridStated = true;
    for (const auto& row : table.Rows) {
      // The columns of a row are summed in 64 bits and held against the limit before the grid is
      // worked out. One row with too many, or with a negative grid value, makes the whole table
      // fall back to even columns.
      int64_t columns = int64_t(std::max(row->Properties().GridBefore, 0)) + std::max(row->Properties().GridAfter, 0);
      for (const auto& cell : row->Cells) columns += std::max(1, cell->Properties().ColumnSpan);
      gridStated = gridStated && row->Properties().GridBefore >= 0 && row->Properties().GridAfter >= 0 &&
                   columns <= kMaxLayoutTableColumns;
    }
    if (gridStated) grid = CalculateTableGrid(table, availableTwips);
    if (grid.size() < 2) {
      // Even columns by the longest row: 9000 twips and 4 cells give the edges 0, 2250, 4500, 6750
      // and 9000. At least one cell is counted, so the grid has two edges or more.
      size_t cells = 1;
      for (const auto& row : table.Rows) cells = std::max(cells, row->Cells.size());
      cells = std::min<size_t>(cells, size_t(kMaxLayoutTableColumns));
      grid.clear();
      for (size_t c = 0; c <= cells; ++c) grid.push_back(int32_t(int64_t(availableTwips) * int64_t(c) / int64_t(cells)));
    }
    return grids.emplace(std::pair(&table, availableTwips), std::pair(std::move(grid), gridStated)).first->second;
  }
  std::map<std::pair<const Table*, int32_t>, std::pair<std::vector<int32_t>, bool>> grids;

  // The rows of a table as blocks; only the one row onlyRow when it is
  // given, and into before (when given) the list counters before each row.
  std::vector<Block> TableBlocks(const PieceTable& story, const Table& table, double width,
                                 NumberingListCounters& listCounters, int depth, std::optional<size_t> onlyRow = {},
                                 std::vector<NumberingListCounters>* before = nullptr) {
    std::vector<Block> blocks;
    const TableProperties tableProps = model.MergedTableProperties(table);
    const int32_t availableTwips = int32_t(width * kTwipsPerPixel);
    const auto& gridOf = GridOf(table, availableTwips);
    const std::vector<int32_t>& grid = gridOf.first;
    const bool gridStated = gridOf.second;
    double indent = tableProps.TableIndent.Type == WidthUnitType::ModelUnits ? Px(tableProps.TableIndent.Value) : 0;
    const double tableWidth = Px(grid.back() - grid.front());
    // Centre and right replace the stated indent. A table wider than the space gets a negative
    // indent when centred and reaches out on both sides.
    if (tableProps.TableAlignment == TableRowAlignment::Center) indent = (width - tableWidth) / 2;
    if (tableProps.TableAlignment == TableRowAlignment::Right) indent = width - tableWidth;
    indent = std::clamp(indent, -width, width);
    const int32_t columnsCount = int32_t(grid.size()) - 1;
    auto gridX = [&](int32_t column) { return indent + Px(grid[size_t(std::clamp(column, 0, columnsCount))] - grid.front()); };

    for (size_t r = onlyRow.value_or(0); r < table.Rows.size() && (!onlyRow || r == *onlyRow); ++r) {
      // Copied before the row moves the counters on, so LayOutAgain can lay this row out by itself
      // with the same list numbers.
      if (before) before->push_back(listCounters);
      const TableRow& row = *table.Rows[r];
      const TableRowProperties& rowProps = row.Properties();
      Block rowBlock;
      struct Placed {
        const TableCell* cell;
        double x0, x1;
        std::vector<PageItem> items;
        double height;
        TableCellProperties props;
        int32_t column;
      };
      std::vector<Placed> placed;
      // Starts after the grid columns the row leaves free; then each cell goes on by its span, and
      // gridX cuts what lies beyond the last edge.
      int32_t column = std::max(rowProps.GridBefore, 0);
      double rowHeight = 0;
      for (const auto& cellPtr : row.Cells) {
        const TableCell& cell = *cellPtr;
        const TableCellProperties cellProps = model.MergedTableCellProperties(cell);
        const int32_t span = std::clamp(cellProps.ColumnSpan, 1, std::max(columnsCount, 1));
        Placed p{&cell, gridX(column), gridX(column + span), {}, 0, cellProps, column};
        column += span;
        const double marginLeft = Px(MarginOf(cellProps.CellMargins.Left, MarginOf(tableProps.CellMargins.Left, kDefaultCellMargin)));
        const double marginRight = Px(MarginOf(cellProps.CellMargins.Right, MarginOf(tableProps.CellMargins.Right, kDefaultCellMargin)));
        const double marginTop = Px(MarginOf(cellProps.CellMargins.Top, MarginOf(tableProps.CellMargins.Top, 0)));
        const double marginBottom = Px(MarginOf(cellProps.CellMargins.Bottom, MarginOf(tableProps.CellMargins.Bottom, 0)));
        const double innerWidth = std::max(p.x1 - p.x0 - marginLeft - marginRight, kMinLineWidth);
        double cy = marginTop;
        // A cell that continues a vertical merge keeps its place for fill and borders, but its
        // text is not laid out and its height is just the margins.
        if (cellProps.VerticalMerging != MergingState::Continue) {
          for (Block& b : RangeBlocks(story, cell.StartParagraphIndex, cell.EndParagraphIndex, innerWidth, &cell,
                                      listCounters, depth + 1)) {
            Move(b.items, QPointF(p.x0 + marginLeft, cy));
            for (Block::Float& f : b.floats) {
              MoveFloat(f, QPointF(p.x0 + marginLeft, cy));
              rowBlock.floats.push_back(std::move(f));
            }
            // The row is placed as a whole, so it takes over the note references of its cells, and
            // their footnotes go with the row's page.
            for (Block::NoteRef& ref : b.noteRefs) rowBlock.noteRefs.push_back(std::move(ref));
            cy += b.height;
            for (PageItem& item : b.items) p.items.push_back(std::move(item));
          }
        }
        p.height = cy + marginBottom;
        rowHeight = std::max(rowHeight, p.height);
        placed.push_back(std::move(p));
      }
      const double stated = Px(std::clamp(rowProps.Height.Value, 0, 14400 * 4));
      // Exact wins over the text's height, Minimum only raises it, and an Exact height of 0 counts
      // as not stated.
      if (rowProps.Height.Type == HeightUnitType::Exact && stated > 0) rowHeight = stated;
      if (rowProps.Height.Type == HeightUnitType::Minimum) rowHeight = std::max(rowHeight, stated);
      rowHeight = std::max(rowHeight, 4.0);

      const bool firstRow = r == 0, lastRow = r + 1 == table.Rows.size();
      for (size_t c = 0; c < placed.size(); ++c) {
        Placed& p = placed[c];
        const QRectF box(p.x0, 0, p.x1 - p.x0, rowHeight);
        // A solid pattern shows its foreground colour; other patterns are drawn as their plain
        // background. If the colour chosen is empty, the table's background is used.
        const Color fill = p.props.Shading == ShadingPattern::Solid && !IsEmptyColor(p.props.ForegroundColor)
                               ? p.props.ForegroundColor
                               : p.props.BackgroundColor;
        const Color back = IsEmptyColor(fill) ? tableProps.BackgroundColor : fill;
        if (!IsEmptyColor(back)) {
          PageItem item;
          item.kind = PageItem::Kind::Fill;
          item.rect = box;
          item.color = ToColor(back);
          rowBlock.items.push_back(std::move(item));
        }
        for (PageItem& item : p.items) rowBlock.items.push_back(std::move(item));
        // A cell merged with the one below draws no border between them.
        bool mergedBelow = false;
        // The cell below is looked up by grid column, not by index, since the next row may have
        // other spans. Without a stated grid that lookup has no ground, and the border is drawn.
        if (!lastRow && gridStated) {
          const TableCell* below = table.CellAtGridColumn(*table.Rows[r + 1], p.column);
          mergedBelow = below && below->Properties().VerticalMerging == MergingState::Continue &&
                        p.props.VerticalMerging != MergingState::None;
        }
        const bool mergedAbove = p.props.VerticalMerging == MergingState::Continue;
        // The cell's own border comes first; without one, the table's outer border at its edge and
        // the inside border between cells. Neighbouring cells both draw the edge they share, one
        // over the other.
        auto border = [&](const BorderInfo& own, const BorderInfo& outer, const BorderInfo& inner, bool edge) {
          return IsBorder(own) ? own : edge ? outer : inner;
        };
        const BorderInfo top = border(p.props.TopBorder, tableProps.TopBorder, tableProps.InsideHorizontalBorder, firstRow);
        const BorderInfo bottom =
            border(p.props.BottomBorder, tableProps.BottomBorder, tableProps.InsideHorizontalBorder, lastRow);
        const BorderInfo leftB = border(p.props.LeftBorder, tableProps.LeftBorder, tableProps.InsideVerticalBorder, c == 0);
        const BorderInfo rightB =
            border(p.props.RightBorder, tableProps.RightBorder, tableProps.InsideVerticalBorder, c + 1 == placed.size());
        auto rule = [&](const BorderInfo& b, QLineF line) {
          if (!IsBorder(b)) return;
          PageItem item;
          item.kind = PageItem::Kind::Rule;
          item.rule = line;
          item.pen = PenOf(b);
          item.rect = QRectF(line.p1(), line.p2()).normalized();
          rowBlock.items.push_back(std::move(item));
        };
        if (!mergedAbove) rule(top, QLineF(box.topLeft(), box.topRight()));
        if (!mergedBelow) rule(bottom, QLineF(box.bottomLeft(), box.bottomRight()));
        rule(leftB, QLineF(box.topLeft(), box.bottomLeft()));
        rule(rightB, QLineF(box.topRight(), box.bottomRight()));
      }
      rowBlock.height = rowHeight;
      blocks.push_back(std::move(rowBlock));
    }
    return blocks;
  }

  // The blocks of paragraphs first..last of a story, inside cell (or at the
  // top); tables directly inside come as their rows.
  std::vector<Block> RangeBlocks(const PieceTable& story, int32_t first, int32_t last, double width, const TableCell* cell,
                                 NumberingListCounters& listCounters, int depth) {
    std::vector<Block> blocks;
    const int32_t count = int32_t(story.Paragraphs().size());
    if (first < 0 || count == 0) return blocks;
    last = std::min(last, count - 1);
    for (int32_t p = first; p <= last;) {
      const int32_t next = AppendUnit(story, p, width, cell, listCounters, depth, blocks);
      // At least one paragraph further each time, so the loop ends whatever AppendUnit returns.
      p = std::max(next, p + 1);
    }
    return blocks;
  }

  // One paragraph, or the table starting at it; the paragraph after it.
  int32_t AppendUnit(const PieceTable& story, int32_t p, double width, const TableCell* cell,
                     NumberingListCounters& listCounters, int depth, std::vector<Block>& out) {
    const Paragraph& paragraph = story.Paragraphs()[size_t(p)];
    // Beyond the nesting limit a table is not laid out as one; its paragraphs then come one after
    // the other across the width.
    const Table* table = depth < kMaxLayoutTableNesting ? TableOf(paragraph, cell) : nullptr;
    std::vector<Block> blocks;
    int32_t next = p + 1;
    if (table) {
      blocks = TableBlocks(story, *table, width, listCounters, depth);
      next = std::max(table->EndParagraphIndex() + 1, p + 1);
    } else {
      blocks = ParagraphBlocks(story, p, width, listCounters);
    }
    for (Block& b : blocks) out.push_back(std::move(b));
    return next;
  }

  // ---- pages ----
  const PieceTable* HeaderFooterOf(int sectionIndex, bool header, int pageInSectionIndex, int pageNumber) const {
    const bool differentFirst = SectionAt(sectionIndex) && SectionAt(sectionIndex)->GeneralSettings.DifferentFirstPage;
    HeaderFooterType type = HeaderFooterType::Odd;
    if (differentFirst && pageInSectionIndex == 0) type = HeaderFooterType::First;
    else if (model.DocumentProperties.DifferentOddAndEvenPages && pageNumber % 2 == 0) type = HeaderFooterType::Even;
    // A missing header or footer is taken from the nearest earlier section that has one of the
    // same type. The first-page type does not inherit: without its own, the first page shows none.
    for (int s = sectionIndex; s >= 0; --s) {
      const Section* section = SectionAt(s);
      if (!section) break;
      const HeaderFooter* found = header ? section->Header(type) : section->Footer(type);
      if (found && found->Content) return found->Content.get();
      if (type == HeaderFooterType::First) return nullptr;
    }
    return nullptr;
  }

  std::vector<Block> StoryBlocks(const PieceTable& story, double width) {
    // Fresh counters: lists in headers, notes and text boxes number on their own and do not
    // disturb the body's.
    NumberingListCounters storyCounters(model);
    return RangeBlocks(story, 0, int32_t(story.Paragraphs().size()) - 1, width, nullptr, storyCounters, 0);
  }

  void StartPage() {
    // The old page is finished first: column rules and footnotes go onto pages.back() and need the
    // old bottom.
    CloseColumns();
    FlushPageNotes();
    exclusions.clear();
    // Not for the first page, whose numbers were set on entering the section.
    if (!pages.empty()) RestartNoteNumbers(false);
    const Section* s = SectionAt(section);
    LayoutPage page;
    page.size = PageSize(s);
    page.section = section;
    const Margins m = MarginsOf(s);
    const double width = ContentWidth(s);
    left = m.left;
    y = m.top;
    bottom = page.size.height() - m.bottom;
    const int number = int(pages.size()) + 1;
    if (const PieceTable* header = HeaderFooterOf(section, true, pageInSection, number)) {
      double hy = m.header;
      for (Block& b : StoryBlocks(*header, width)) {
        Move(b.items, QPointF(left, hy));
        PutFloats(b, QPointF(left, hy), page);
        hy += b.height;
        for (PageItem& item : b.items) page.items.push_back(std::move(item));
      }
      // A high header pushes the text down, but at most to half the page. The footer does the same
      // from the other side, so top never passes bottom.
      y = std::max(y, std::min(hy, page.size.height() / 2));
    }
    top = y;
    if (const PieceTable* footer = HeaderFooterOf(section, false, pageInSection, number)) {
      std::vector<Block> blocks = StoryBlocks(*footer, width);
      double height = 0;
      for (const Block& b : blocks) height += b.height;
      // The footer is placed from the page's lower edge, so its whole height has to be known
      // before its first block gets a place.
      double fy = page.size.height() - m.footer - height;
      bottom = std::min(bottom, std::max(fy, page.size.height() / 2));
      for (Block& b : blocks) {
        Move(b.items, QPointF(left, fy));
        PutFloats(b, QPointF(left, fy), page);
        fy += b.height;
        for (PageItem& item : b.items) page.items.push_back(std::move(item));
      }
    }
    pages.push_back(std::move(page));
    ++pageInSection;
    pageHasContent = false;
    breakPending = false;
    pageLeft = m.left;
    // StartColumns clears the limit, but a balanced section that runs on to a new page still needs
    // it, cut to the room there.
    const double limit = columnLimit;
    StartColumns(y);
    columnLimit = limit > 0 ? std::min(limit, bottom - y) : 0;
  }

  // The texts of the footnotes a block refers to, at the column's width.
  std::vector<Block> NotesOf(const Block& block, double& height) {
    std::vector<Block> notes;
    height = 0;
    const double width = ColumnWidth();
    for (const Block::NoteRef& ref : block.noteRefs) {
      // Endnotes take no room here; they wait for the end of the document.
      if (!ref.foot) continue;
      for (Block& b : NoteBlocks(true, ref.note, ref.mark, width)) {
        height += b.height;
        notes.push_back(std::move(b));
      }
    }
    return notes;
  }

  // A new page or column when the block, with its notes, does not fit.
  void MakeRoom(const Block& block, double notesHeight) {
    // A block counts as not fitting only if something already stands on the page, so one higher
    // than a page goes at the top of an empty one. The hundredth of a pixel absorbs rounding, as
    // the limit may be the exact sum of the blocks.
    const bool full = (columnHasContent || pageHasContent) &&
                      (y + block.height > bottom - NotesArea(notesHeight) ||
                       (columnLimit > 0 && y + block.height > columnsTop + columnLimit + 0.01));
    // At most one step is made. A pending break or a page break before the block comes first;
    // otherwise a full column leads to the next one, and only the last column leads to a new page.
    if (breakPending || (block.breakBefore && pageHasContent) || (full && column + 1 >= columns.size()))
      StartPage();
    else if (full)
      NextColumn();
  }

  // The block and its notes go where the flow stands.
  void Put(Block& block, std::vector<Block>& notes) {
    // A note area never takes more than half the text area.
    for (Block& b : notes) {
      if (NotesArea(b.height) > (bottom - top) / 2) break;
      // Looked up anew for each note, since a new entry may move the others.
      NoteColumn& column = CurrentNotes();
      column.height += b.height;
      column.notes.push_back(std::move(b));
    }
    // From here on the references count as placed: the next layout numbers on from them.
    for (const Block::NoteRef& ref : block.noteRefs) {
      (ref.foot ? footNumber : endNumber) = ref.number;
      if (!ref.foot) endNoteRefs.push_back(ref);
    }
    LayoutPage& page = pages.back();
    Move(block.items, QPointF(left, y));
    for (PageItem& item : block.items) {
      if (item.kind == PageItem::Kind::Line && item.mainStory && item.text && !item.text->positions.empty()) {
        const int from = item.text->layout.lineAt(item.line).textStart();
        const int to = from + item.text->layout.lineAt(item.line).textLength();
        // The page's range runs from the lowest start to the highest end of its body lines. For a
        // line, to is the index after its last character, which exists at the end of the text too
        // because of the extra entry in positions. CaretAt uses the range to skip pages.
        const int32_t start = item.text->positions[size_t(std::clamp(from, 0, int(item.text->positions.size()) - 1))];
        const int32_t end = item.text->positions[size_t(std::clamp(to, 0, int(item.text->positions.size()) - 1))];
        page.start = page.start < 0 ? start : std::min(page.start, start);
        page.end = std::max(page.end, end);
      }
      page.items.push_back(std::move(item));
    }
    PutFloats(block, QPointF(left, y), page);
    y += block.height;
    columnsBottom = std::max(columnsBottom, y);
    pageHasContent = columnHasContent = true;
    if (block.breakAfter) breakPending = true;
    if (block.columnBreakAfter) {
      // With no column left, a column break acts as a page break.
      if (column + 1 < columns.size()) NextColumn();
      else breakPending = true;
    }
  }

  // For blocks that need no renumbering, such as endnotes; PlaceUnits takes the same steps with
  // checks between them.
  void Place(Block& block) {
    double notesHeight = 0;
    std::vector<Block> notes = NotesOf(block, notesHeight);
    MakeRoom(block, notesHeight);
    Put(block, notes);
  }

  // The height for each column of a section whose blocks all fit on the
  // page's rest, each column with the footnotes of its blocks: the lowest
  // that holds them, filled column by column; 0 when they do not fit.
  double BalancedHeight(const std::vector<const Block*>& blocks) {
    if (columns.size() < 2) return 0;
    const double room = bottom - y - NotesArea(0);
    double total = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = *blocks[i];
      // A forced page break between the blocks rules balancing out; one before the first or after
      // the last does not part them.
      if ((i > 0 && b.breakBefore) || (i + 1 < blocks.size() && b.breakAfter)) return 0;
      total += b.height;
      if (total > room * double(columns.size())) return 0;
    }
    std::vector<double> notes;
    for (const Block* b : blocks) NotesOf(*b, notes.emplace_back());
    // Tries a height by filling the columns much as MakeRoom would, footnotes included. A column
    // takes its first block whatever the height, so used > 0 is asked first.
    auto fits = [&](double height) {
      size_t c = 0;
      double used = 0, notesUsed = 0;
      for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = *blocks[i];
        if (used > 0 && used + b.height > std::min(height, bottom - y - NotesArea(notesUsed + notes[i])))
          ++c, used = notesUsed = 0;
        if (c >= columns.size()) return false;
        used += b.height;
        notesUsed += notes[i];
        if (b.columnBreakAfter) ++c, used = notesUsed = 0;
      }
      return true;
    };
    if (room <= 0 || !fits(room)) return 0;
    // The even share is the least height possible, and the whole room is known to fit. Halving
    // between them keeps high as a height that fits, to within half a pixel. With three blocks of
    // 40 in two columns low is 60, which does not fit, and the search closes in on 80 from above.
    double low = total / double(columns.size()), high = room;
    if (fits(low)) return low;
    for (int i = 0; i < 30 && high - low > 0.5; ++i) {
      const double mid = (low + high) / 2;
      (fits(mid) ? high : low) = mid;
    }
    return high;
  }

  // One paragraph or table of the main story, laid out as one piece, with
  // what laying it out again needs.
  struct Unit {
    int32_t paragraph = 0;
    bool table = false;
    bool wraps = false;  // laid out where its text wraps round floats
    // Set only where numbers restart on every page; LayOutAgain does nothing without it.
    std::optional<NumberingListCounters> counters;  // the list counters before it
    std::vector<NumberingListCounters> rowCounters;  // of a table: before each row
    std::vector<Block> blocks;
  };

  int32_t LayUnit(int32_t p, bool wraps, std::vector<Unit>& units) {
    const PieceTable& story = model.MainPieceTable();
    Unit unit;
    unit.paragraph = p;
    const Table* table = TableOf(story.Paragraphs()[size_t(p)], nullptr);
    unit.table = table != nullptr;
    unit.wraps = wraps;
    // Copied before the unit is laid out, as doing so moves the counters on.
    if (RenumbersByPage()) unit.counters.emplace(counters);
    // Wrapping needs the place where the paragraph is to start, which is known here because it is
    // placed next; balanced sections, laid out ahead, pass false.
    if (wraps && !pages.empty()) wrapOrigin = QPointF(left, y);
    int32_t next = p + 1;
    if (table && unit.counters) {
      // The rows are asked for directly, as AppendUnit has no way to hand back the counters before
      // each row.
      unit.blocks = TableBlocks(story, *table, ColumnWidth(), counters, 0, {}, &unit.rowCounters);
      next = table->EndParagraphIndex() + 1;
    } else {
      next = AppendUnit(story, p, ColumnWidth(), nullptr, counters, 0, unit.blocks);
    }
    wrapOrigin.reset();
    units.push_back(std::move(unit));
    return std::max(next, p + 1);
  }

  // Blocks [from, ...) of a unit laid out again, their note references
  // numbered on as numbering stands (of a table the one row from, or with
  // all its rows from on).
  void LayOutAgain(Unit& unit, size_t from, bool all) {
    if (!unit.counters) return;
    const PieceTable& story = model.MainPieceTable();
    if (unit.table) {
      const Table* table = TableOf(story.Paragraphs()[size_t(unit.paragraph)], nullptr);
      for (size_t r = from; table && r < unit.blocks.size() && r < unit.rowCounters.size() && (all || r == from); ++r) {
        // A copy, so that the kept counters can serve again.
        NumberingListCounters listCounters = unit.rowCounters[r];
        std::vector<Block> row = TableBlocks(story, *table, ColumnWidth(), listCounters, 0, r);
        if (!row.empty()) unit.blocks[r] = std::move(row.front());
      }
      return;
    }
    NumberingListCounters listCounters = *unit.counters;
    std::vector<Block> blocks;
    if (unit.wraps) wrapOrigin = QPointF(left, y);
    // The first block still to be placed tells where the rest of the paragraph starts.
    const std::optional<int32_t> start = from < unit.blocks.size() ? StartOf(unit.blocks[from]) : std::nullopt;
    if (from > 0 && start) {
      // The rest of a paragraph: the lines from the block's first on.
      blocks = ParagraphBlocks(story, unit.paragraph, ColumnWidth(), listCounters, *start);
      // Empty blocks stand in for the lines already placed, so that the index from means the same
      // in both lists. They are not copied over.
      blocks.insert(blocks.begin(), from, Block());
    } else {
      blocks = ParagraphBlocks(story, unit.paragraph, ColumnWidth(), listCounters);
    }
    wrapOrigin.reset();
    unit.blocks.resize(std::max(from, blocks.size()));
    for (size_t i = from; i < unit.blocks.size(); ++i) unit.blocks[i] = std::move(blocks[i]);
  }

  // Where numbers restart on every page, a reference the page change gave
  // another number is laid out again with it, and so is the rest of its
  // paragraph (with all, the rest of its table and the units after it).
  void Renumber(std::vector<Unit>& units, size_t u, size_t i, bool all = false) {
    // numbering goes back to the numbers of the blocks placed so far before anything is laid out
    // again.
    StartNumbering();
    LayOutAgain(units[u], i, all);
    for (size_t v = u + 1; all && v < units.size(); ++v) LayOutAgain(units[v], 0, true);
  }

  void PlaceUnits(std::vector<Unit>& units, bool balance) {
    auto tryBalance = [&](size_t u, size_t i) {
      if (!balance || columnLimit > 0) return;
      auto rest = [&] {
        std::vector<const Block*> blocks;
        for (size_t v = u; v < units.size(); ++v)
          for (size_t j = v == u ? i : 0; j < units[v].blocks.size(); ++j) blocks.push_back(&units[v].blocks[j]);
        return blocks;
      };
      // Sets the limit for what is left from block i of unit u on. While the rest does not fit it
      // stays 0, and the columns fill to the end of the page.
      columnLimit = BalancedHeight(rest());
      // Balanced from a later page, the units still bear the numbers they
      // were first given: they are measured again with this page's.
      if (columnLimit > 0 && units[u].counters && (u > 0 || i > 0)) {
        // New marks may change widths and line counts, so the height is measured once more
        // afterwards.
        Renumber(units, u, i, true);
        columnLimit = i < units[u].blocks.size() ? BalancedHeight(rest()) : 0;
      }
    };
    tryBalance(0, 0);
    for (size_t u = 0; u < units.size(); ++u) {
      for (size_t i = 0; i < units[u].blocks.size(); ++i) {
        // The order matters: MakeRoom may open a page, a new page may reset the note numbers, and
        // new numbers may change the block and its notes. The notes are therefore taken again
        // after a new layout, before Put.
        double notesHeight = 0;
        std::vector<Block> notes = NotesOf(units[u].blocks[i], notesHeight);
        const size_t pagesBefore = pages.size();
        MakeRoom(units[u].blocks[i], notesHeight);
        if (units[u].counters && !NumbersHold(units[u].blocks[i])) {
          Renumber(units, u, i);
          // Laying out again can leave fewer blocks than before.
          if (i >= units[u].blocks.size()) break;
          notes = NotesOf(units[u].blocks[i], notesHeight);
        }
        // The last page of balanced columns: what is left, once it fits.
        if (pages.size() != pagesBefore && balance) {
          tryBalance(u, i);
          if (i >= units[u].blocks.size()) break;
          notes = NotesOf(units[u].blocks[i], notesHeight);
        }
        Put(units[u].blocks[i], notes);
      }
    }
    if (balance) columnLimit = 0;
  }

  // Lays out the next paragraph or table of the main story.
  void Step() {
    const int sectionCount = std::max<int>(int(model.Sections.size()), 1);
    // Entering a section and laying out its text are separate steps: this branch returns once the
    // section is set up, and a section with nothing left to lay out is passed by the next step.
    if (section < 0 || nextParagraph > SectionParagraphs(section).second) {
      if (section + 1 >= sectionCount) {
        if (pages.empty()) StartPage();
        PlaceEndNotes();
        // No StartPage follows the last page, so its footnotes are drawn here.
        FlushPageNotes();
        complete = true;
        return;
      }
      // A continuous section goes on on the same page, but only if its page size is the same;
      // otherwise it starts a new page like the others.
      const bool continuous = section >= 0 && SectionAt(section + 1) &&
                              SectionAt(section + 1)->GeneralSettings.StartType == SectionStartType::Continuous &&
                              PageSize(SectionAt(section + 1)) == PageSize(SectionAt(section));
      // Comes before section moves on, as the rules follow the settings of the section just ended.
      CloseColumns();
      ++section;
      RestartNoteNumbers(true);
      nextParagraph = std::max(nextParagraph, SectionParagraphs(section).first);
      if (!continuous) {
        breakPending = true;
        pageInSection = 0;
      } else if (!pages.empty()) {
        // Below the lowest column, since y alone is only the end of the last one filled.
        StartColumns(std::max(y, columnsBottom));
      }
      // Columns that a continuous section ends are balanced.
      const Section* following = SectionAt(section + 1);
      balancePending = ColumnsOf(SectionAt(section)).size() > 1 && following &&
                       following->GeneralSettings.StartType == SectionStartType::Continuous;
      return;
    }
    // The page is opened before laying out, since the column width and the place of floats depend
    // on it.
    if (breakPending) StartPage();
    std::vector<Unit> units;
    StartNumbering();
    const bool balance = balancePending;
    balancePending = false;
    // Balancing needs the whole section at once; otherwise one paragraph or table is laid out and
    // placed per step, which lets LayoutUntil stop early.
    if (balance)
      for (int32_t last = SectionParagraphs(section).second; nextParagraph <= last;)
        nextParagraph = LayUnit(nextParagraph, false, units);
    else
      nextParagraph = LayUnit(nextParagraph, true, units);
    PlaceUnits(units, balance);
  }
  bool balancePending = false;
};

// Nothing is laid out yet; pages come with LayoutUntil, LayoutAll or CaretAt.
DocumentLayout::DocumentLayout(const DocumentModel& model, ImageDecoder decoder)
    : flow_(std::make_unique<Flow>(model, std::move(decoder))) {}

// Defined here because the unique_ptr needs the full type of Flow to destroy it.
DocumentLayout::~DocumentLayout() = default;

// Goes on until the page with index count exists, so there are at least count + 1 pages unless the
// document ends sooner. One step may add several pages.
void DocumentLayout::LayoutUntil(int count) {
  while (!flow_->complete && int(flow_->pages.size()) <= count) flow_->Step();
}

void DocumentLayout::LayoutAll() {
  while (!flow_->complete) flow_->Step();
}

bool DocumentLayout::Complete() const { return flow_->complete; }

int DocumentLayout::PageCount() const { return int(flow_->pages.size()); }

// Throws std::out_of_range for a page not laid out yet. The reference may become invalid when more
// pages are laid out.
const LayoutPage& DocumentLayout::Page(int index) const { return flow_->pages.at(size_t(index)); }

// Lays pages out as it goes, as far as the position needs. A page is searched once the next one
// exists or the document has ended, since until then more lines may come to it.
std::optional<DocumentLayout::Caret> DocumentLayout::CaretAt(int32_t position) {
  for (int page = 0;; ++page) {
    LayoutUntil(page + 1);
    if (page >= PageCount()) return std::nullopt;
    const LayoutPage& laid = Page(page);
    if (laid.start < 0 || position < laid.start || position > laid.end) continue;
    for (const PageItem& item : laid.items) {
      if (item.kind != PageItem::Kind::Line || !item.mainStory || !item.text) continue;
      const TextBlock& block = *item.text;
      const QTextLine line = block.layout.lineAt(item.line);
      const int from = line.textStart(), to = from + line.textLength();
      const int index = block.LayoutIndexOf(position);
      // The index found may belong to a neighbouring position, when the one asked for is hidden or
      // lies in another text block. Only an exact match counts, or the end of the text.
      if (block.positions[size_t(index)] != position && position != block.positions.back()) continue;
      const bool lastLine = item.line + 1 == block.layout.lineCount();
      // A position at a wrap is both the end of one line and the start of the next; it goes to the
      // next, and only the last line takes its own end.
      if (index < from || index > to || (index == to && !lastLine)) continue;
      const double x = line.cursorToX(index);
      return Caret{page, QRectF(item.offset.x() + x, item.offset.y() + line.y(), 1, line.height())};
    }
  }
}

// Picks the line nearest in height, with distance 0 inside it and the earlier item on a tie; then
// x picks the character. It lays nothing out, so a page not reached yet gives no position.
std::optional<int32_t> DocumentLayout::PositionAt(int pageIndex, QPointF point) const {
  if (pageIndex < 0 || pageIndex >= PageCount()) return std::nullopt;
  const PageItem* best = nullptr;
  double bestDistance = 0;
  for (const PageItem& item : Page(pageIndex).items) {
    if (item.kind != PageItem::Kind::Line || !item.mainStory || !item.text) continue;
    const double distance = point.y() < item.rect.top()      ? item.rect.top() - point.y()
                            : point.y() > item.rect.bottom() ? point.y() - item.rect.bottom()
                                                             : 0;
    if (!best || distance < bestDistance) best = &item, bestDistance = distance;
  }
  if (!best) return std::nullopt;
  const TextBlock& block = *best->text;
  const QTextLine line = block.layout.lineAt(best->line);
  // The line is drawn at its offset, so the offset comes off before Qt is asked.
  int index = line.xToCursor(point.x() - best->offset.x());
  index = std::clamp(index, 0, int(block.positions.size()) - 1);
  return block.positions[size_t(index)];
}

// Draws in page coordinates in the order of the items, so fills lie under the text pushed after
// them. An empty or reversed selection range shows no highlight. The painter's state is saved and
// restored for the caller.
void PaintPage(QPainter& painter, const LayoutPage& page, int32_t selectionStart, int32_t selectionEnd) {
  painter.save();
  painter.fillRect(QRectF(QPointF(0, 0), page.size), Qt::white);
  for (const PageItem& item : page.items) {
    switch (item.kind) {
      case PageItem::Kind::Fill: painter.fillRect(item.rect, item.color); break;
      case PageItem::Kind::Rule:
        painter.setPen(item.pen);
        painter.drawLine(item.rule);
        break;
      case PageItem::Kind::Picture:
        if (item.image.isNull()) {
          // A picture that could not be decoded or rendered still shows its place, as a dashed
          // frame.
          painter.setPen(QPen(Qt::gray, 1, Qt::DashLine));
          painter.drawRect(item.rect);
        } else {
          painter.drawImage(item.rect, item.image);
        }
        break;
      case PageItem::Kind::Line: {
        const TextBlock& block = *item.text;
        const QTextLine line = block.layout.lineAt(item.line);
        if (item.mainStory && selectionStart < selectionEnd) {
          const int lineStart = line.textStart(), lineEnd = lineStart + line.textLength();
          // LayoutIndexOf gives an index in the whole text block, so the selection is cut to this
          // line. In right-to-left text x1 may lie right of x2, hence the minimum and the absolute
          // width.
          const int from = std::max(block.LayoutIndexOf(selectionStart), lineStart);
          const int to = std::min(block.LayoutIndexOf(selectionEnd), lineEnd);
          if (to > from) {
            const double x1 = line.cursorToX(from), x2 = line.cursorToX(to);
            painter.fillRect(QRectF(item.offset.x() + std::min(x1, x2), item.offset.y() + line.y(), std::abs(x2 - x1),
                                    line.height()),
                             QColor(0x99, 0xC9, 0xFF));
          }
        }
        // Comes after the highlight, which would otherwise cover the text.
        line.draw(&painter, item.offset);
        break;
      }
    }
  }
  painter.restore();
}

}  // namespace richedit::view
