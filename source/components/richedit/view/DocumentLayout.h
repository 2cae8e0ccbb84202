// The pages of a document, laid out with Qt's text layout from the model:
// sections give page size, margins, headers and footers; paragraphs their
// lines (fonts, colours, alignment, indents, spacing, tabs, list numbers);
// tables their rows (grid, merges, borders); pictures their boxes.
//
// Units are layout pixels, 96 per inch (15 twips).  Pages are laid out on
// demand and in order: LayoutUntil(n) stops once n pages are final, so the
// first page of a long document costs only that page.  The layout reads the
// model and never changes it; after an edit the view makes a new one.
#pragma once

#include "components/richedit/model/DocumentModel.h"

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPen>
#include <QRectF>
#include <QTextCharFormat>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QPainter;

namespace richedit::view {

inline constexpr double kTwipsPerPixel = 15.0;

// The character format the layout gives text of these merged properties.
QTextCharFormat CharacterFormat(const CharacterProperties& properties);
// The character shown for one of the text: characters of the Symbol and
// Wingdings fonts (the byte, or F000 + byte) become their Unicode character.
// Without the font, one in the private area is taken for a Word bullet.
char16_t DisplayCharacter(char16_t c);
char16_t DisplayCharacter(char16_t c, std::u16string_view fontName);
// The horizontal alignment of a paragraph's lines.
Qt::Alignment AlignmentOf(ParagraphAlignment alignment);

// Decodes a picture of the document; a null image shows as an empty frame.
using ImageDecoder = std::function<QImage(const OfficeImage&)>;

// A paragraph's text (or the part of it between pictures and breaks) as one
// QTextLayout, with the log position of every character and of its end.
struct TextBlock {
  TextBlock(const QString& text, const QFont& font, const QPaintDevice* device) : layout(text, font, device) {}
  QTextLayout layout;
  std::vector<int32_t> positions;  // layout index -> log position; size = length + 1
  int LayoutIndexOf(int32_t logPosition) const;
};

struct PageItem {
  enum class Kind { Line, Picture, Rule, Fill };
  Kind kind = Kind::Line;
  QRectF rect;  // page coordinates: the line box, picture, fill or rule bounds
  // Line: one line of a text block, drawn with its origin at offset.
  std::shared_ptr<const TextBlock> text;
  int line = 0;
  QPointF offset;
  bool mainStory = true;
  QImage image;   // Picture
  QLineF rule;    // Rule
  QPen pen;       // Rule
  QColor color;   // Fill
};

struct LayoutPage {
  QSizeF size;
  int section = 0;
  int32_t start = -1, end = -1;  // the main-story positions shown
  std::vector<PageItem> items;
};

class DocumentLayout {
 public:
  explicit DocumentLayout(const DocumentModel& model, ImageDecoder decoder = {});
  ~DocumentLayout();
  DocumentLayout(const DocumentLayout&) = delete;
  DocumentLayout& operator=(const DocumentLayout&) = delete;

  // Lays out until count pages are final or the document ends.
  void LayoutUntil(int count);
  void LayoutAll();
  bool Complete() const;
  // The pages laid out so far (at least one once anything was laid out).
  int PageCount() const;
  const LayoutPage& Page(int index) const;

  // The caret box of a main-story position and its page; lays out as far as
  // needed.  None for a position no page shows.
  struct Caret {
    int page;
    QRectF rect;
  };
  std::optional<Caret> CaretAt(int32_t position);
  // The main-story position nearest to a point of a laid-out page.
  std::optional<int32_t> PositionAt(int page, QPointF point) const;

 private:
  struct Flow;
  std::unique_ptr<Flow> flow_;
};

// The font a run with these properties is laid out in (the defaults filled in).
QFont LayoutFont(const CharacterProperties& properties);

// Paints one page at layout scale with its origin at (0, 0): white paper,
// then the items; the selection [start, end) of the main story highlighted.
void PaintPage(QPainter& painter, const LayoutPage& page, int32_t selectionStart = -1, int32_t selectionEnd = -1);

}  // namespace richedit::view
