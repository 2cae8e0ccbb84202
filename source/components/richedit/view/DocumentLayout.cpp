#include "components/richedit/view/DocumentLayout.h"

#include "components/richedit/model/Numbering.h"
#include "formats/common/Limits.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <map>

namespace richedit::view {

using limits::kMaxLayoutTableColumns;
using limits::kMaxLayoutTableNesting;

namespace {

// Page sizes and margins a document may state; beyond them the value is cut.
constexpr int32_t kMinPageSide = 720, kMaxPageSide = 31680 * 2;
constexpr int32_t kMinContentWidth = 720;
constexpr double kMinLineWidth = 8.0;
constexpr double kDefaultPointSize = 11.0;
constexpr char16_t kDefaultFontName[] = u"Calibri";
constexpr int32_t kDefaultCellMargin = 108;
constexpr int32_t kAutoSpacing = 280;

double Px(int64_t twips) { return double(twips) / kTwipsPerPixel; }

QColor ToColor(Color c) { return QColor::fromRgb(QRgb(c & 0xFFFFFFu)); }

// The one device every layout measures on: 96 dots per inch, whatever the
// screen, so that what the view, the printer and ktvtool show agree.
QPaintDevice* LayoutDevice() {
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
  const std::u16string& name = p.FontName.empty() ? std::u16string(kDefaultFontName) : p.FontName;
  font.setFamilies({QString::fromStdU16String(name)});
  const double size = p.DoubleFontSize > 0 ? p.DoubleFontSize / 2.0 : kDefaultPointSize;
  font.setPointSizeF(std::clamp(size, 1.0, 1638.0));
  font.setBold(p.FontBold);
  font.setItalic(p.FontItalic);
  if (p.AllCaps) font.setCapitalization(QFont::AllUppercase);
  else if (p.SmallCaps) font.setCapitalization(QFont::SmallCaps);
  return font;
}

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

// Symbol-font characters in the private area stand for their low byte.
char16_t DisplayChar(char16_t c) {
  if (c == 0xF0B7) return u'\u2022';
  if (c == 0xF0A7) return u'\u25AA';
  if (c >= 0xF020 && c <= 0xF0FF) return char16_t(c - 0xF000);
  return c;
}

bool IsBorder(const BorderInfo& border) {
  return border.Style != BorderLineStyle::None && border.Style != BorderLineStyle::Nil &&
         border.Style != BorderLineStyle::Disabled;
}

QPen PenOf(const BorderInfo& border) {
  QPen pen(IsEmptyColor(border.BorderColor) ? QColor(Qt::black) : ToColor(border.BorderColor));
  pen.setWidthF(std::clamp(Px(border.Width), 0.75, 12.0));
  if (border.Style == BorderLineStyle::Dotted) pen.setStyle(Qt::DotLine);
  if (border.Style == BorderLineStyle::Dashed || border.Style == BorderLineStyle::DashSmallGap) pen.setStyle(Qt::DashLine);
  return pen;
}

int32_t MarginOf(const WidthUnit& unit, int32_t fallback) {
  return unit.Type == WidthUnitType::ModelUnits ? std::clamp(unit.Value, 0, 14400) : fallback;
}

// One unit of pagination: a line, a picture or a table row, with its items
// relative to its top left corner.
struct Block {
  double height = 0;
  std::vector<PageItem> items;
  bool breakBefore = false;  // starts a new page
  bool breakAfter = false;   // the next block starts a new page
};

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

char16_t DisplayCharacter(char16_t c) { return DisplayChar(c); }

Qt::Alignment AlignmentOf(ParagraphAlignment alignment) {
  switch (alignment) {
    case ParagraphAlignment::Right: return Qt::AlignRight;
    case ParagraphAlignment::Center: return Qt::AlignHCenter;
    case ParagraphAlignment::Justify: return Qt::AlignJustify;
    default: return Qt::AlignLeft;
  }
}

int TextBlock::LayoutIndexOf(int32_t logPosition) const {
  const auto it = std::lower_bound(positions.begin(), positions.end(), logPosition);
  return int(std::min<ptrdiff_t>(it - positions.begin(), ptrdiff_t(positions.size()) - 1));
}

// ---- The flow of blocks onto pages ----

struct DocumentLayout::Flow {
  Flow(const DocumentModel& m, ImageDecoder d) : model(m), decoder(std::move(d)), counters(m) {}

  const DocumentModel& model;
  ImageDecoder decoder;
  NumberingListCounters counters;  // the main story's, in layout order
  std::map<int32_t, QImage> images;

  std::vector<LayoutPage> pages;
  bool complete = false;
  int section = -1;
  int32_t nextParagraph = 0;
  double y = 0, bottom = 0, left = 0;
  bool pageHasContent = false, breakPending = true;
  int pageInSection = 0;

  // ---- geometry of a section ----
  const Section* SectionAt(int index) const {
    return index >= 0 && index < int(model.Sections.size()) ? &model.Sections[size_t(index)] : nullptr;
  }
  static QSizeF PageSize(const Section* s) {
    const int32_t w = s ? std::clamp(s->Page.Width, kMinPageSide, kMaxPageSide) : 12240;
    const int32_t h = s ? std::clamp(s->Page.Height, kMinPageSide, kMaxPageSide) : 15840;
    return {Px(w), Px(h)};
  }
  struct Margins {
    double left, right, top, bottom, header, footer;
  };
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

  // ---- paragraphs ----
  std::pair<int32_t, int32_t> SectionParagraphs(int index) const {
    const int32_t count = int32_t(model.MainPieceTable().Paragraphs().size());
    const Section* s = SectionAt(index);
    if (!s) return {0, count - 1};
    int32_t first = std::clamp(s->FirstParagraphIndex, 0, count - 1);
    int32_t last = std::clamp(s->LastParagraphIndex, first, count - 1);
    if (index + 1 == int(model.Sections.size())) last = count - 1;
    return {first, last};
  }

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

  QSizeF PictureSize(const InlinePicture& picture, const QImage& image, double maxWidth) const {
    Size32 size = picture.OriginalSize;
    if ((size.Width <= 0 || size.Height <= 0) && picture.ImageIndex >= 0 && picture.ImageIndex < model.Images.Count())
      size = model.Images[picture.ImageIndex].SizeInTwips();
    double w = Px(size.Width) * std::clamp(double(picture.ScaleX), 1.0, 1000.0) / 100.0;
    double h = Px(size.Height) * std::clamp(double(picture.ScaleY), 1.0, 1000.0) / 100.0;
    if ((w <= 0 || h <= 0) && !image.isNull()) w = image.width(), h = image.height();
    if (w <= 0 || h <= 0) w = h = 32;
    if (w > maxWidth) h *= maxWidth / w, w = maxWidth;
    return {w, std::min(h, 4000.0)};
  }

  // The list of a paragraph (its own, else its style's); -1 when none.
  std::pair<int32_t, int32_t> ListOf(const Paragraph& p) const {
    if (p.NumberingListIndex >= 0 && p.NumberingListIndex < int32_t(model.NumberingLists.size()))
      return {p.NumberingListIndex, std::clamp(p.ListLevelIndex, 0, kListLevelCount - 1)};
    if (p.NumberingListIndex == -1 && p.ParagraphStyleIndex >= 0 && p.ParagraphStyleIndex < model.ParagraphStyles.Count()) {
      const ParagraphStyle& style = model.ParagraphStyles[p.ParagraphStyleIndex];
      if (style.NumberingListIndex >= 0 && style.NumberingListIndex < int32_t(model.NumberingLists.size()))
        return {style.NumberingListIndex, std::clamp(style.ListLevelIndex, 0, kListLevelCount - 1)};
    }
    return {-1, 0};
  }

  // The lines, pictures and breaks of one paragraph, in blocks.
  std::vector<Block> ParagraphBlocks(const PieceTable& story, int32_t index, double width,
                                     NumberingListCounters& listCounters) {
    const Paragraph& paragraph = story.Paragraphs()[size_t(index)];
    const auto& runs = story.Runs();
    const int32_t firstRun = std::clamp(paragraph.FirstRunIndex, 0, int32_t(runs.size()) - 1);
    const int32_t lastRun = std::clamp(paragraph.LastRunIndex, firstRun, int32_t(runs.size()) - 1);
    ParagraphProperties props = model.MergedParagraphProperties(paragraph);
    const ParagraphProperties& direct = model.ParagraphPropertiesCache[paragraph.ParagraphPropertiesIndex];

    // The number of a list paragraph, in the level's formatting.
    std::u16string listText;
    QTextCharFormat listFormat;
    const auto [list, level] = ListOf(paragraph);
    if (list >= 0) {
      Paragraph listed = paragraph;
      listed.NumberingListIndex = list;
      listed.ListLevelIndex = level;
      const std::vector<int32_t> numbers = listCounters.CalculateNextCounters(listed);
      const ListLevel& listLevel = model.GetListLevel(list, level);
      listText = FormatListText(model, listed, numbers);
      if (!listText.empty()) {
        const char16_t separator = listLevel.ListLevelProperties.Separator;
        if (separator == u'\t' || separator == u' ') listText += separator;
      }
      const ParagraphProperties& levelProps = model.ParagraphPropertiesCache[listLevel.ParagraphPropertiesIndex];
      if (!direct.UseLeftIndent() && levelProps.UseLeftIndent()) props.SetLeftIndent(levelProps.LeftIndent);
      if (!direct.UseFirstLineIndent() && levelProps.UseFirstLineIndent()) {
        props.SetFirstLineIndent(levelProps.FirstLineIndent);
        props.SetFirstLineIndentType(levelProps.FirstLineIndentType);
      }
      CharacterProperties numberProps = model.CharacterPropertiesCache[listLevel.CharacterPropertiesIndex];
      numberProps.MergeWith(model.MergedCharacterProperties(story, runs[size_t(lastRun)]));
      listFormat = FormatOf(numberProps);
    }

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
    QList<QTextOption::Tab> tabs;
    auto addTabs = [&](int32_t tabsIndex) {
      if (tabsIndex <= 0 || tabsIndex >= model.TabsCache.Count()) return;
      for (const TabInfo& tab : model.TabsCache[tabsIndex].Items) {
        if (tab.Deleted || tab.Position <= 0) continue;
        QTextOption::TabType type = QTextOption::LeftTab;
        if (tab.Alignment == TabAlignment::Center) type = QTextOption::CenterTab;
        if (tab.Alignment == TabAlignment::Right) type = QTextOption::RightTab;
        if (tab.Alignment == TabAlignment::Decimal) type = QTextOption::DelimiterTab;
        tabs.append(QTextOption::Tab(std::min(Px(tab.Position), width * 4), type, QLatin1Char('.')));
      }
    };
    addTabs(paragraph.TabsIndex);
    if (paragraph.ParagraphStyleIndex >= 0 && paragraph.ParagraphStyleIndex < model.ParagraphStyles.Count())
      addTabs(model.ParagraphStyles[paragraph.ParagraphStyleIndex].TabsIndex);
    if (!listText.empty() && firstOffset < 0 && leftIndent > 0) tabs.append(QTextOption::Tab(leftIndent, QTextOption::LeftTab));
    std::sort(tabs.begin(), tabs.end(), [](const QTextOption::Tab& a, const QTextOption::Tab& b) { return a.position < b.position; });
    option.setTabs(tabs);

    const double spaceBefore = props.BeforeAutoSpacing ? Px(kAutoSpacing) : std::clamp(Px(props.SpacingBefore), 0.0, 1000.0);
    const double spaceAfter = props.AfterAutoSpacing ? Px(kAutoSpacing) : std::clamp(Px(props.SpacingAfter), 0.0, 1000.0);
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
    const QTextCharFormat markFormat = FormatOf(model.MergedCharacterProperties(story, runs[size_t(lastRun)]));
    bool firstLineOfParagraph = true;

    // The text gathered since the last picture or break.
    std::u16string text;
    std::vector<int32_t> positions;
    QList<QTextLayout::FormatRange> formats;
    auto add = [&](std::u16string_view chars, int32_t position, bool samePosition, const QTextCharFormat& format) {
      if (chars.empty()) return;
      const int start = int(text.size());
      for (size_t i = 0; i < chars.size(); ++i) {
        text += chars[i];
        positions.push_back(samePosition ? position : position + int32_t(i));
      }
      if (!formats.isEmpty() && formats.back().format == format && formats.back().start + formats.back().length == start)
        formats.back().length += int(chars.size());
      else
        formats.append(QTextLayout::FormatRange{start, int(chars.size()), format});
    };
    auto flushText = [&](int32_t endPosition, bool force) {
      if (text.empty() && !force) return;
      auto block = std::make_shared<TextBlock>(QString::fromStdU16String(text), markFormat.font(), LayoutDevice());
      positions.push_back(endPosition);
      block->positions = std::move(positions);
      block->layout.setTextOption(option);
      block->layout.setFormats(formats);
      block->layout.setCacheEnabled(true);
      block->layout.beginLayout();
      double lineY = 0;
      while (true) {
        QTextLine line = block->layout.createLine();
        if (!line.isValid()) break;
        const double x = leftIndent + (firstLineOfParagraph ? firstOffset : 0);
        const double lineX = std::clamp(x, -width, width - kMinLineWidth);
        line.setLineWidth(std::max(width - lineX - rightIndent, kMinLineWidth));
        line.setPosition(QPointF(lineX, lineY));
        firstLineOfParagraph = false;
        const double height = spaced(line.height());
        Block b;
        b.height = height;
        PageItem item;
        item.kind = PageItem::Kind::Line;
        item.text = block;
        item.line = line.lineNumber();
        item.offset = QPointF(0, -lineY);
        item.rect = QRectF(lineX, 0, line.width(), height);
        item.mainStory = story.IsMain();
        b.items.push_back(std::move(item));
        blocks.push_back(std::move(b));
        lineY += line.height();
      }
      block->layout.endLayout();
      text.clear();
      positions.clear();
      formats.clear();
    };

    int fieldCode = 0;
    if (!listText.empty()) add(listText, runs[size_t(firstRun)].Start, true, listFormat);
    for (int32_t r = firstRun; r <= lastRun; ++r) {
      const Run& run = runs[size_t(r)];
      switch (run.Kind) {
        case RunKind::FieldCodeStart: ++fieldCode; continue;
        case RunKind::FieldCodeEnd: fieldCode = std::max(fieldCode - 1, 0); continue;
        case RunKind::Paragraph: case RunKind::Section: case RunKind::FieldResultEnd: continue;
        default: break;
      }
      if (fieldCode > 0 || model.IsRunHidden(story, run)) continue;
      const QTextCharFormat format = FormatOf(model.MergedCharacterProperties(story, run));
      if (run.Kind == RunKind::Text) {
        const std::u16string_view chars = story.GetPlainText(run);
        size_t from = 0;
        for (size_t i = 0; i <= chars.size(); ++i) {
          const bool end = i == chars.size();
          const char16_t c = end ? 0 : chars[i];
          const bool special = c == kObjectMark || (c >= 0xF020 && c <= 0xF0FF) || (c < 0x20 && c != u'\t');
          if (!end && !special) continue;
          add(chars.substr(from, i - from), run.Start + int32_t(from), false, format);
          if (end) break;
          const int32_t at = run.Start + int32_t(i);
          if (c == u'\u000B') {
            add(u"\u2028", at, true, format);
          } else if (c == u'\f' || c == u'\u000E') {
            flushText(at, true);
            if (!blocks.empty()) blocks.back().breakAfter = true;
          } else if (c >= 0xF020 && c <= 0xF0FF) {
            const char16_t shown = DisplayChar(c);
            add(std::u16string_view(&shown, 1), at, true, format);
          }
          from = i + 1;
        }
      } else if (run.Kind == RunKind::FootNote || run.Kind == RunKind::EndNote) {
        QTextCharFormat note = format;
        note.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        add(QString::number(std::max(run.ObjectIndex, 0) + 1).toStdU16String(), run.Start, true, note);
      } else if (run.Kind == RunKind::InlinePicture && run.ObjectIndex >= 0 &&
                 run.ObjectIndex < int32_t(model.InlinePictures.size())) {
        flushText(run.Start, false);
        const InlinePicture& picture = model.InlinePictures[size_t(run.ObjectIndex)];
        const QImage image = PictureOf(picture.ImageIndex);
        const QSizeF size = PictureSize(picture, image, std::max(width - leftIndent - rightIndent, kMinLineWidth));
        double x = leftIndent;
        if (props.Alignment == ParagraphAlignment::Center) x = leftIndent + (width - leftIndent - rightIndent - size.width()) / 2;
        if (props.Alignment == ParagraphAlignment::Right) x = width - rightIndent - size.width();
        Block b;
        b.height = size.height();
        PageItem item;
        item.kind = PageItem::Kind::Picture;
        item.rect = QRectF(QPointF(std::max(x, 0.0), 0), size);
        item.image = image;
        item.mainStory = story.IsMain();
        b.items.push_back(std::move(item));
        blocks.push_back(std::move(b));
        firstLineOfParagraph = false;
      } else if (run.Kind == RunKind::FloatingObjectAnchor && run.ObjectIndex >= 0 &&
                 run.ObjectIndex < int32_t(model.FloatingObjects.size())) {
        const FloatingObject& object = model.FloatingObjects[size_t(run.ObjectIndex)];
        if (object.IsTextBox || object.Properties.Hidden || object.ImageIndex < 0) continue;
        floating.push_back(&object);
      }
    }
    flushText(runs[size_t(lastRun)].Start, blocks.empty() || !text.empty());
    if (!blocks.empty()) {
      Block& first = blocks.front();
      first.height += spaceBefore;
      Move(first.items, QPointF(0, spaceBefore));
      first.breakBefore = props.PageBreakBefore;
      blocks.back().height += spaceAfter;
      // Floating pictures go with the paragraph's first line, at their offset.
      for (const FloatingObject* object : floating) {
        const QImage image = PictureOf(object->ImageIndex);
        const Size32 size = object->Properties.ActualSize;
        QSizeF box(Px(std::clamp(size.Width, 1, 14400 * 4)), Px(std::clamp(size.Height, 1, 14400 * 4)));
        PageItem item;
        item.kind = PageItem::Kind::Picture;
        item.rect = QRectF(QPointF(Px(std::clamp(object->Properties.Offset.X, -14400, 14400 * 4)),
                                   Px(std::clamp(object->Properties.Offset.Y, -14400, 14400 * 4))),
                           box);
        item.image = image;
        item.mainStory = story.IsMain();
        first.items.push_back(std::move(item));
      }
    }
    floating.clear();
    return blocks;
  }
  std::vector<const FloatingObject*> floating;

  // ---- tables ----
  // The table directly inside cell (or at the top) that holds paragraph p.
  const Table* TableOf(const Paragraph& p, const TableCell* cell) const {
    if (!p.Cell) return nullptr;
    const Table* table = &p.Cell->GetTable();
    for (int depth = 0; table->ParentCell != cell; ++depth) {
      if (!table->ParentCell || depth > kMaxLayoutTableNesting) return nullptr;
      table = &table->ParentCell->GetTable();
    }
    return table;
  }

  std::vector<Block> TableBlocks(const PieceTable& story, const Table& table, double width,
                                 NumberingListCounters& listCounters, int depth) {
    std::vector<Block> blocks;
    const TableProperties tableProps = model.MergedTableProperties(table);
    const int32_t availableTwips = int32_t(width * kTwipsPerPixel);
    std::vector<int32_t> grid;
    // The grid the rows state, when it is of a size worth following.
    bool gridStated = true;
    for (const auto& row : table.Rows) {
      int64_t columns = int64_t(std::max(row->Properties().GridBefore, 0)) + std::max(row->Properties().GridAfter, 0);
      for (const auto& cell : row->Cells) columns += std::max(1, cell->Properties().ColumnSpan);
      gridStated = gridStated && row->Properties().GridBefore >= 0 && row->Properties().GridAfter >= 0 &&
                   columns <= kMaxLayoutTableColumns;
    }
    if (gridStated) grid = CalculateTableGrid(table, availableTwips);
    if (grid.size() < 2) {
      size_t cells = 1;
      for (const auto& row : table.Rows) cells = std::max(cells, row->Cells.size());
      cells = std::min<size_t>(cells, size_t(kMaxLayoutTableColumns));
      grid.clear();
      for (size_t c = 0; c <= cells; ++c) grid.push_back(int32_t(int64_t(availableTwips) * int64_t(c) / int64_t(cells)));
    }
    double indent = tableProps.TableIndent.Type == WidthUnitType::ModelUnits ? Px(tableProps.TableIndent.Value) : 0;
    const double tableWidth = Px(grid.back() - grid.front());
    if (tableProps.TableAlignment == TableRowAlignment::Center) indent = (width - tableWidth) / 2;
    if (tableProps.TableAlignment == TableRowAlignment::Right) indent = width - tableWidth;
    indent = std::clamp(indent, -width, width);
    const int32_t columnsCount = int32_t(grid.size()) - 1;
    auto gridX = [&](int32_t column) { return indent + Px(grid[size_t(std::clamp(column, 0, columnsCount))] - grid.front()); };

    for (size_t r = 0; r < table.Rows.size(); ++r) {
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
        if (cellProps.VerticalMerging != MergingState::Continue) {
          for (Block& b : RangeBlocks(story, cell.StartParagraphIndex, cell.EndParagraphIndex, innerWidth, &cell,
                                      listCounters, depth + 1)) {
            Move(b.items, QPointF(p.x0 + marginLeft, cy));
            cy += b.height;
            for (PageItem& item : b.items) p.items.push_back(std::move(item));
          }
        }
        p.height = cy + marginBottom;
        rowHeight = std::max(rowHeight, p.height);
        placed.push_back(std::move(p));
      }
      const double stated = Px(std::clamp(rowProps.Height.Value, 0, 14400 * 4));
      if (rowProps.Height.Type == HeightUnitType::Exact && stated > 0) rowHeight = stated;
      if (rowProps.Height.Type == HeightUnitType::Minimum) rowHeight = std::max(rowHeight, stated);
      rowHeight = std::max(rowHeight, 4.0);

      const bool firstRow = r == 0, lastRow = r + 1 == table.Rows.size();
      for (size_t c = 0; c < placed.size(); ++c) {
        Placed& p = placed[c];
        const QRectF box(p.x0, 0, p.x1 - p.x0, rowHeight);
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
        if (!lastRow && gridStated) {
          const TableCell* below = table.CellAtGridColumn(*table.Rows[r + 1], p.column);
          mergedBelow = below && below->Properties().VerticalMerging == MergingState::Continue &&
                        p.props.VerticalMerging != MergingState::None;
        }
        const bool mergedAbove = p.props.VerticalMerging == MergingState::Continue;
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
      p = std::max(next, p + 1);
    }
    return blocks;
  }

  // One paragraph, or the table starting at it; the paragraph after it.
  int32_t AppendUnit(const PieceTable& story, int32_t p, double width, const TableCell* cell,
                     NumberingListCounters& listCounters, int depth, std::vector<Block>& out) {
    const Paragraph& paragraph = story.Paragraphs()[size_t(p)];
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
    NumberingListCounters storyCounters(model);
    return RangeBlocks(story, 0, int32_t(story.Paragraphs().size()) - 1, width, nullptr, storyCounters, 0);
  }

  void StartPage() {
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
        hy += b.height;
        for (PageItem& item : b.items) page.items.push_back(std::move(item));
      }
      y = std::max(y, std::min(hy, page.size.height() / 2));
    }
    if (const PieceTable* footer = HeaderFooterOf(section, false, pageInSection, number)) {
      std::vector<Block> blocks = StoryBlocks(*footer, width);
      double height = 0;
      for (const Block& b : blocks) height += b.height;
      double fy = page.size.height() - m.footer - height;
      bottom = std::min(bottom, std::max(fy, page.size.height() / 2));
      for (Block& b : blocks) {
        Move(b.items, QPointF(left, fy));
        fy += b.height;
        for (PageItem& item : b.items) page.items.push_back(std::move(item));
      }
    }
    pages.push_back(std::move(page));
    ++pageInSection;
    pageHasContent = false;
    breakPending = false;
  }

  void Place(Block& block) {
    if (breakPending || (block.breakBefore && pageHasContent) || (pageHasContent && y + block.height > bottom))
      StartPage();
    LayoutPage& page = pages.back();
    Move(block.items, QPointF(left, y));
    for (PageItem& item : block.items) {
      if (item.kind == PageItem::Kind::Line && item.mainStory && item.text && !item.text->positions.empty()) {
        const int from = item.text->layout.lineAt(item.line).textStart();
        const int to = from + item.text->layout.lineAt(item.line).textLength();
        const int32_t start = item.text->positions[size_t(std::clamp(from, 0, int(item.text->positions.size()) - 1))];
        const int32_t end = item.text->positions[size_t(std::clamp(to, 0, int(item.text->positions.size()) - 1))];
        page.start = page.start < 0 ? start : std::min(page.start, start);
        page.end = std::max(page.end, end);
      }
      page.items.push_back(std::move(item));
    }
    y += block.height;
    pageHasContent = true;
    if (block.breakAfter) breakPending = true;
  }

  // Lays out the next paragraph or table of the main story.
  void Step() {
    const PieceTable& story = model.MainPieceTable();
    const int sectionCount = std::max<int>(int(model.Sections.size()), 1);
    if (section < 0 || nextParagraph > SectionParagraphs(section).second) {
      if (section + 1 >= sectionCount) {
        if (pages.empty()) StartPage();
        complete = true;
        return;
      }
      const bool continuous = section >= 0 && SectionAt(section + 1) &&
                              SectionAt(section + 1)->GeneralSettings.StartType == SectionStartType::Continuous &&
                              PageSize(SectionAt(section + 1)) == PageSize(SectionAt(section));
      ++section;
      nextParagraph = std::max(nextParagraph, SectionParagraphs(section).first);
      if (!continuous) {
        breakPending = true;
        pageInSection = 0;
      }
      return;
    }
    std::vector<Block> blocks;
    const double width = ContentWidth(SectionAt(section));
    const int32_t next = AppendUnit(story, nextParagraph, width, nullptr, counters, 0, blocks);
    nextParagraph = std::max(next, nextParagraph + 1);
    if (blocks.empty() && breakPending) StartPage();
    for (Block& b : blocks) Place(b);
  }
};

DocumentLayout::DocumentLayout(const DocumentModel& model, ImageDecoder decoder)
    : flow_(std::make_unique<Flow>(model, std::move(decoder))) {}

DocumentLayout::~DocumentLayout() = default;

void DocumentLayout::LayoutUntil(int count) {
  while (!flow_->complete && int(flow_->pages.size()) <= count) flow_->Step();
}

void DocumentLayout::LayoutAll() {
  while (!flow_->complete) flow_->Step();
}

bool DocumentLayout::Complete() const { return flow_->complete; }

int DocumentLayout::PageCount() const { return int(flow_->pages.size()); }

const LayoutPage& DocumentLayout::Page(int index) const { return flow_->pages.at(size_t(index)); }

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
      if (block.positions[size_t(index)] != position && position != block.positions.back()) continue;
      const bool lastLine = item.line + 1 == block.layout.lineCount();
      if (index < from || index > to || (index == to && !lastLine)) continue;
      const double x = line.cursorToX(index);
      return Caret{page, QRectF(item.offset.x() + x, item.offset.y() + line.y(), 1, line.height())};
    }
  }
}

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
  int index = line.xToCursor(point.x() - best->offset.x());
  index = std::clamp(index, 0, int(block.positions.size()) - 1);
  return block.positions[size_t(index)];
}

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
          const int from = std::max(block.LayoutIndexOf(selectionStart), lineStart);
          const int to = std::min(block.LayoutIndexOf(selectionEnd), lineEnd);
          if (to > from) {
            const double x1 = line.cursorToX(from), x2 = line.cursorToX(to);
            painter.fillRect(QRectF(item.offset.x() + std::min(x1, x2), item.offset.y() + line.y(), std::abs(x2 - x1),
                                    line.height()),
                             QColor(0x99, 0xC9, 0xFF));
          }
        }
        line.draw(&painter, item.offset);
        break;
      }
    }
  }
  painter.restore();
}

}  // namespace richedit::view
