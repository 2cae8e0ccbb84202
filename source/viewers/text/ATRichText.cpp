/*
 * Converts RTF bytes to a QTextDocument in two passes: the importer fills a DocumentModel, then
 * FillTextDocument walks its paragraphs and runs, making one block per paragraph. Failures thrown
 * as std::exception end in a null result, so a half-filled document does not reach the caller.
 */
#include "viewers/text/ATRichText.h"

#include "components/richedit/model/DocumentModel.h"
#include "components/richedit/view/DocumentLayout.h"
#include "formats/common/Stream.h"
#include "formats/rtf/RtfFormat.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <exception>

namespace atviewer {

using namespace richedit;

namespace {

// The clamp keeps extreme indents and spacing in a file within 2000 pixels either way.
double Px(int32_t twips) { return std::clamp(twips / view::kTwipsPerPixel, -2000.0, 2000.0); }

QTextBlockFormat BlockFormatOf(const ParagraphProperties& p) {
  QTextBlockFormat format;
  format.setAlignment(view::AlignmentOf(p.Alignment));
  double left = Px(p.LeftIndent);
  double first = 0;
  if (p.FirstLineIndentType == FirstLineIndentType::Indented) first = Px(p.FirstLineIndent);
  if (p.FirstLineIndentType == FirstLineIndentType::Hanging) first = -Px(p.FirstLineIndent);
  format.setLeftMargin(std::max(left, 0.0));
  format.setRightMargin(std::max(Px(p.RightIndent), 0.0));
  // A hanging first line may reach back only to the block's own edge: with left 20 and hanging 30,
  // the indent becomes -20, not -30.
  format.setTextIndent(std::max(first, -std::max(left, 0.0)));
  format.setTopMargin(std::max(Px(p.SpacingBefore), 0.0));
  format.setBottomMargin(std::max(Px(p.SpacingAfter), 0.0));
  return format;
}

// The text of one run as shown: line breaks become line separators, page
// and column breaks and other control characters are dropped.
QString ShownText(std::u16string_view chars) {
  QString text;
  text.reserve(qsizetype(chars.size()));
  for (const char16_t c : chars) {
    // A line separator breaks the line without starting a new block, so the paragraph's format
    // still covers both parts.
    if (c == u'\u000B') text += QChar(QChar::LineSeparator);
    else if (c == u'\t' || (c >= 0x20 && c != kObjectMark)) text += QChar(view::DisplayCharacter(c));
  }
  return text;
}

}  // namespace

void FillTextDocument(const DocumentModel& model, QTextDocument& document) {
  document.clear();
  QTextCursor cursor(&document);
  const PieceTable& story = model.MainPieceTable();
  const std::vector<Run>& runs = story.Runs();
  // Nesting depth of field codes, kept across paragraphs because a code may span several. Text
  // shows again only once the outermost code has ended.
  int fieldCode = 0;
  bool firstBlock = true;
  for (const Paragraph& paragraph : story.Paragraphs()) {
    const QTextBlockFormat blockFormat = BlockFormatOf(model.MergedParagraphProperties(paragraph));
    // A cleared document already holds one empty block; inserting another for the first paragraph
    // would leave a blank line on top.
    if (firstBlock) cursor.setBlockFormat(blockFormat);
    else cursor.insertBlock(blockFormat);
    firstBlock = false;
    // Run indexes are cut to the list; a paragraph without runs still yields its empty block.
    const int32_t last = std::min(paragraph.LastRunIndex, int32_t(runs.size()) - 1);
    for (int32_t r = std::max(paragraph.FirstRunIndex, 0); r <= last; ++r) {
      const Run& run = runs[size_t(r)];
      if (run.Kind == RunKind::FieldCodeStart) ++fieldCode;
      else if (run.Kind == RunKind::FieldCodeEnd) fieldCode = std::max(fieldCode - 1, 0);
      if (!IsTextRun(run.Kind) || fieldCode > 0 || model.IsRunHidden(story, run)) continue;
      const QString text = ShownText(story.GetPlainText(run));
      if (text.isEmpty()) continue;
      cursor.insertText(text, view::CharacterFormat(model.MergedCharacterProperties(story, run)));
    }
  }
}

std::unique_ptr<QTextDocument> ReadRtfDocument(const QByteArray& bytes, QString* error) {
  // A static initializer runs once, so the format is registered on the first call only.
  static const bool registered = [] {
    dxRegisterRtfFormat();
    return true;
  }();
  (void)registered;
  try {
    DocumentModel model;
    TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    TdxRtfDocumentImporter importer;
    const std::unique_ptr<IdxImporterOptions> options = importer.SetupLoading();
    importer.LoadDocument(model, stream, *options);
    auto document = std::make_unique<QTextDocument>();
    FillTextDocument(model, *document);
    return document;
  } catch (const std::exception& failure) {
    if (error) *error = QString::fromUtf8(failure.what());
    return nullptr;
  }
}

}  // namespace atviewer
