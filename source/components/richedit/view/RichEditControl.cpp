/*
 * Drives a scrollable editor view over one document model: keys, mouse and actions change the
 * selection or edit the model through the editor, and the result is laid out and painted again.
 * The selection is two log positions, anchor and caret, shared by editing, searching, painting and
 * the action states. Edits end in Edited, which replaces the layout with a fresh one, clamps the
 * selection and scrolls to the caret. Pages are laid out lazily as scrolling needs them, while
 * printing forces all of them. Zoom is applied only when painting and hit testing, so the layout
 * does not depend on it.
 */
#include "components/richedit/view/RichEditControl.h"

#include "platform/system/Clipboard.h"
#include "platform/system/Dialogs.h"
#include "platform/system/PrintDialog.h"

// Selects the 16-bit PCRE2 API, which fits the UTF-16 units of QString and of the model's text. It
// must be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QAction>
#include <QKeyEvent>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include <tuple>

namespace richedit::view {

namespace {

// The grey space above the pages and after the last one, in viewport pixels. It is not multiplied
// by the zoom.
constexpr double kPageGap = 16.0;
// Seven steps in from 100% give about 4.77; the eighth would give 5.96 and is held at 5.
constexpr double kMinZoom = 0.1, kMaxZoom = 5.0, kZoomStep = 1.25;

// The printable text of a range: paragraph marks as line breaks, objects dropped.
QString PlainTextOf(const PieceTable& story, int32_t from, int32_t to) {
  // A range reaching outside the text is cut to it. Vertical tabs also become line breaks, tabs
  // stay, and other characters below 0x20 are dropped with the objects.
  QString out;
  const std::u16string& text = story.Text();
  for (int32_t i = std::max(from, 0); i < std::min<int32_t>(to, int32_t(text.size())); ++i) {
    const char16_t c = text[size_t(i)];
    if (c == kParagraphMark) out += QLatin1Char('\n');
    else if (c == u'\u000B') out += QLatin1Char('\n');
    else if (c != kObjectMark && (c >= 0x20 || c == u'\t')) out += QChar(c);
  }
  return out;
}

// The margins are zero because a layout page covers the whole sheet, its margins included.
QPageLayout PageLayoutOf(const LayoutPage& page) {
  // Layout pixels are 96 per inch and points 72, hence 0.75: a page of 816 by 1056 pixels becomes
  // 612 by 792 points.
  const double w = page.size.width() * 0.75, h = page.size.height() * 0.75;  // points
  const bool landscape = w > h;
  // QPageSize is given upright, shorter side first, and the orientation turns it. Passing a wide
  // size together with Landscape would turn it twice.
  const QPageSize size(QSizeF(std::min(w, h), std::max(w, h)), QPageSize::Point, QString(), QPageSize::ExactMatch);
  return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                     QPageLayout::Point);
}

// A compiled PCRE2 pattern, freed with it.
struct Pattern {
  // Matching ignores case, and lone surrogates in the text do not make it fail. A pattern that
  // does not compile leaves code null, so callers check both pointers before matching.
  explicit Pattern(const QString& text) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.utf16()), PCRE2_SIZE(text.size()),
                         PCRE2_UTF | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (code) data = pcre2_match_data_create_from_pattern(code, nullptr);
  }
  ~Pattern() {
    if (data) pcre2_match_data_free(data);
    if (code) pcre2_code_free(code);
  }
  // A copy would free the same PCRE2 objects a second time.
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
};

}  // namespace

RichEditControl::RichEditControl(QWidget* parent)
    : QAbstractScrollArea(parent),
      model_(std::make_unique<DocumentModel>()),
      editor_(std::make_unique<DocumentEditor>(*model_)) {
  setObjectName(QStringLiteral("ViewerDocDX"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(20);
  horizontalScrollBar()->setSingleStep(20);
  // The actions must exist before DocumentChanged, which refreshes their states through
  // UpdateActions.
  MakeActions();
  DocumentChanged();
}

RichEditControl::~RichEditControl() = default;

void RichEditControl::SetImageDecoder(ImageDecoder decoder) {
  // The layout receives the decoder when it is constructed, so a new decoder needs a new layout.
  decoder_ = std::move(decoder);
  DocumentChanged();
}

void RichEditControl::ReplaceDocument(const std::function<void(DocumentModel&)>& fill) {
  // The new model is filled before anything of the current document is touched, so if fill throws,
  // the old document stays as it was.
  auto model = std::make_unique<DocumentModel>();
  if (fill) fill(*model);
  // The old layout and editor go before the model they refer to. Until DocumentChanged there is no
  // layout, and resetting the scroll bars below can call UpdateScrollRange, which therefore
  // returns early on a null layout.
  layout_.reset();
  editor_ = std::make_unique<DocumentEditor>(*model);
  model_ = std::move(model);
  anchor_ = caret_ = 0;
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  DocumentChanged();
  NotifyModifiedChanged();
}

// Called after the model or the decoder has changed. The layout comes first because the scroll
// range is measured from its pages.
void RichEditControl::DocumentChanged() {
  layout_ = std::make_unique<DocumentLayout>(*model_, decoder_);
  const int32_t end = model_->MainPieceTable().DocumentEndLogPosition();
  // An undo or a new document can leave the text shorter than the old selection, so both ends are
  // pulled back into it.
  anchor_ = std::clamp(anchor_, 0, end);
  caret_ = std::clamp(caret_, 0, end);
  UpdateScrollRange();
  UpdateActions();
  viewport()->update();
}

DocumentLayout& RichEditControl::Layout() { return *layout_; }

std::pair<int32_t, int32_t> RichEditControl::Selection() const {
  // The anchor lies after the caret when the selection was extended backwards; callers get the
  // ends in text order.
  return {std::min(anchor_, caret_), std::max(anchor_, caret_)};
}

// Positions outside the document are clamped rather than refused.
void RichEditControl::SetSelection(int32_t anchor, int32_t caret) {
  const int32_t end = model_->MainPieceTable().DocumentEndLogPosition();
  anchor_ = std::clamp(anchor, 0, end);
  caret_ = std::clamp(caret, 0, end);
  UpdateActions();
  EnsureCaretVisible();
  viewport()->update();
  if (OnSelectionChanged) OnSelectionChanged();
}

void RichEditControl::MoveCaret(int32_t position, bool extend) {
  // Extending keeps the anchor and moves only the caret; otherwise both land on position and the
  // selection is empty.
  SetSelection(extend ? anchor_ : position, position);
}

// ---- Edits ----

void RichEditControl::Edited() {
  // The layout is rebuilt first, since EnsureCaretVisible asks it where the caret is.
  DocumentChanged();
  EnsureCaretVisible();
  NotifyModifiedChanged();
}

// True means nothing is left selected, also when nothing was selected before. If the editor
// refuses the deletion, the result is false and the selection stays. The caller has to call
// Edited.
bool RichEditControl::DeleteSelection() {
  const auto [from, to] = Selection();
  if (from == to) return true;
  if (!editor_->Delete(from, to - from)) return false;
  anchor_ = caret_ = from;
  return true;
}

// Deletes the selection and runs insert as one undo group. The insert callback puts its text at
// caret_, moves caret_ past it and returns whether it changed anything. It is not run when the
// deletion was refused.
void RichEditControl::ReplaceSelection(const std::function<bool()>& insert) {
  editor_->BeginGroup();
  // Read before DeleteSelection, which collapses the selection. A deletion alone counts as a
  // change even if insert adds nothing.
  bool changed = anchor_ != caret_;
  if (DeleteSelection()) {
    changed = insert() || changed;
    anchor_ = caret_;
  } else {
    changed = false;
  }
  editor_->EndGroup();
  if (changed) Edited();
}

// Line feeds become paragraphs, each taking one position. Typing "a\nb" at position 5 puts "a" at
// 5, the paragraph mark at 6 and "b" at 7, and leaves the caret at 8.
void RichEditControl::TypeText(const QString& typed) {
  ReplaceSelection([&] {
    bool changed = false;
    const QStringList lines = typed.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
      if (i > 0 && editor_->InsertParagraph(caret_)) {
        ++caret_;
        changed = true;
      }
      const std::u16string text = lines[i].toStdU16String();
      // The caret advances only for text the editor accepted, so a refused piece does not shift
      // the ones after it.
      if (!text.empty() && editor_->InsertText(caret_, text)) {
        caret_ += int32_t(text.size());
        changed = true;
      }
    }
    return changed;
  });
}

void RichEditControl::Undo() {
  if (editor_->Undo()) Edited();
}

void RichEditControl::Redo() {
  if (editor_->Redo()) Edited();
}

void RichEditControl::Copy() {
  const auto [from, to] = Selection();
  // With nothing selected the clipboard keeps its content.
  if (from < to) ktv::platform::SetClipboardText(PlainTextOf(model_->MainPieceTable(), from, to));
}

void RichEditControl::Cut() {
  const auto [from, to] = Selection();
  if (from == to) return;
  Copy();
  if (DeleteSelection()) Edited();
}

// Tries the clipboard's HTML first if a reader is set. An exception from the reader, a null result
// or a document without text falls through to the plain text.
void RichEditControl::Paste() {
  if (htmlReader_) {
    const QByteArray html = ktv::platform::ClipboardHtml();
    if (!html.isEmpty()) {
      std::unique_ptr<DocumentModel> pasted;
      try {
        pasted = htmlReader_(html);
      } catch (const std::exception&) {
        pasted.reset();
      }
      if (pasted && InsertDocumentText(*pasted)) return;
    }
  }
  QString text = ktv::platform::ClipboardText();
  // The pair is replaced before the single carriage return; in the other order one Windows line
  // end would become two paragraphs.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  if (!text.isEmpty()) TypeText(text);
}

// Inserts only the text runs of the source and its paragraph breaks, over the selection. It
// returns false, with this document untouched, when the source has no text run with content, and
// Paste then uses the plain text.
bool RichEditControl::InsertDocumentText(const DocumentModel& source) {
  const PieceTable& story = source.MainPieceTable();
  bool any = false;
  for (const Run& run : story.Runs()) any = any || (run.Kind == RunKind::Text && run.Length > 0);
  if (!any) return false;
  ReplaceSelection([&] {
    bool changed = false;
    const auto& paragraphs = story.Paragraphs();
    // Depth of open field codes. Text inside a code is skipped, and counting rather than a flag
    // keeps it skipped when codes are nested.
    int code = 0;
    for (size_t p = 0; p < paragraphs.size(); ++p) {
      if (p > 0 && editor_->InsertParagraph(caret_)) ++caret_, changed = true;
      // The last run of a paragraph is left out because it is the paragraph mark; InsertParagraph
      // above makes the breaks between paragraphs instead.
      for (int32_t r = paragraphs[p].FirstRunIndex; r < paragraphs[p].LastRunIndex; ++r) {
        const Run& run = story.Runs()[size_t(r)];
        if (run.Kind == RunKind::FieldCodeStart) ++code;
        else if (run.Kind == RunKind::FieldCodeEnd) --code;
        if (run.Kind != RunKind::Text || code > 0) continue;
        // The formatting as the source shows it, interned in this document.
        const int32_t index = model_->CharacterPropertiesCache.Intern(source.MergedCharacterProperties(story, run));
        const std::u16string_view text = story.GetPlainText(run);
        if (!text.empty() && editor_->InsertText(caret_, text, index, 0)) {
          caret_ += int32_t(text.size());
          changed = true;
        }
      }
    }
    return changed;
  });
  return true;
}

void RichEditControl::SelectAll() { SetSelection(0, model_->MainPieceTable().DocumentEndLogPosition()); }

// The formatting the toggles and the checked actions go by: that of the first selected character,
// or without a selection of the character before the caret. At position 0 the first character is
// used.
CharacterProperties RichEditControl::CaretCharacterProperties() const {
  const PieceTable& story = model_->MainPieceTable();
  const auto [from, to] = Selection();
  int32_t at = from;
  if (from == to && from > 0) at = from - 1;
  const Run& run = story.Runs()[size_t(story.FindRunIndex(at))];
  return model_->MergedCharacterProperties(story, run);
}

void RichEditControl::ApplyCharacters(const std::function<void(CharacterProperties&)>& change) {
  auto [from, to] = Selection();
  if (from == to) {
    // Without a selection the word at the caret takes the change.
    const std::u16string& text = model_->MainPieceTable().Text();
    // In "one two" with the caret at 5, the start walks back to 4 and the end forward to 7, which
    // covers "two". A caret touching either edge of a word counts as in it.
    auto isWord = [&](int32_t i) { return i >= 0 && i < int32_t(text.size()) && QChar(text[size_t(i)]).isLetterOrNumber(); };
    while (isWord(from - 1)) --from;
    while (isWord(to)) ++to;
    // No letter or digit touches the caret, so there is nothing to change.
    if (from == to) return;
  }
  if (editor_->ApplyCharacterProperties(from, to - from, change)) Edited();
}

void RichEditControl::ToggleBold() {
  // The new state is decided once, from CaretCharacterProperties, and given to the whole range, so
  // a mixed selection becomes uniform.
  const bool bold = !CaretCharacterProperties().FontBold;
  ApplyCharacters([bold](CharacterProperties& p) { p.SetFontBold(bold); });
}

void RichEditControl::ToggleItalic() {
  const bool italic = !CaretCharacterProperties().FontItalic;
  ApplyCharacters([italic](CharacterProperties& p) { p.SetFontItalic(italic); });
}

void RichEditControl::ToggleUnderline() {
  // Any kind of underline counts as on and is removed; switching on gives a single line.
  const UnderlineType type =
      CaretCharacterProperties().FontUnderlineType == UnderlineType::None ? UnderlineType::Single : UnderlineType::None;
  ApplyCharacters([type](CharacterProperties& p) { p.SetFontUnderlineType(type); });
}

void RichEditControl::SetFontName(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return;
  ApplyCharacters([font = trimmed.toStdU16String()](CharacterProperties& p) { p.SetFontName(font); });
}

// Returns false for text that is not a number or lies outside 1 to 1638. True says the size was
// valid, not that any text changed.
bool RichEditControl::SetFontSize(const QString& points) {
  bool number = false;
  const double size = points.trimmed().toDouble(&number);
  if (!number || !std::isfinite(size) || size < 1 || size > 1638) return false;
  // Sizes are stored in half points, rounded to the nearest: 10.5 becomes 21.
  const int32_t halfPoints = int32_t(std::lround(size * 2));
  ApplyCharacters([halfPoints](CharacterProperties& p) { p.SetDoubleFontSize(halfPoints); });
  return true;
}

void RichEditControl::SetAlignment(ParagraphAlignment alignment) {
  const auto [from, to] = Selection();
  // Without a selection this passes a zero-length range at the caret; it is not widened to a word
  // as in ApplyCharacters.
  if (editor_->ApplyParagraphProperties(from, to - from,
                                        [alignment](ParagraphProperties& p) { p.SetAlignment(alignment); }))
    Edited();
}

// ---- Find and replace ----

std::optional<std::pair<int32_t, int32_t>> RichEditControl::NextMatch(const QString& patternText, int32_t from) const {
  // An empty pattern, or one that does not compile, finds nothing.
  if (patternText.isEmpty()) return std::nullopt;
  Pattern pattern(patternText);
  if (!pattern.code || !pattern.data) return std::nullopt;
  const std::u16string& text = model_->MainPieceTable().Text();
  const PCRE2_SIZE length = PCRE2_SIZE(model_->MainPieceTable().DocumentEndLogPosition());
  for (PCRE2_SIZE start = PCRE2_SIZE(std::max(from, 0)); start <= length;) {
    // The whole text is the subject and start only an offset into it, so a lookbehind can still
    // see the characters before start.
    const int rc = pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(text.data()), length, start, 0,
                               pattern.data, nullptr);
    // Negative results cover both no match and matching errors.
    if (rc < 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(pattern.data);
    // The match offsets count UTF-16 units and serve directly as log positions.
    if (ovector[1] > ovector[0]) return std::pair<int32_t, int32_t>{int32_t(ovector[0]), int32_t(ovector[1])};
    start = ovector[0] + 1;  // an empty match selects nothing: look further
  }
  return std::nullopt;
}

bool RichEditControl::Find(const QString& pattern, bool fromStart) {
  // Starts at the end of the selection, so repeating the search moves past the match it selected
  // last. It does not wrap round at the end of the document.
  const auto match = NextMatch(pattern, fromStart ? 0 : Selection().second);
  if (!match) return false;
  SetSelection(match->first, match->second);
  return true;
}

// Replaces only when the selection is exactly a match; otherwise it just moves to the next one.
// The replacement is typed literally, without group references. The result tells whether a further
// match was found and selected.
bool RichEditControl::Replace(const QString& pattern, const QString& replacement) {
  const auto [from, to] = Selection();
  const auto match = NextMatch(pattern, from);
  if (match && match->first == from && match->second == to) {
    SetSelection(from, to);
    TypeText(replacement);
  }
  return Find(pattern);
}

int RichEditControl::ReplaceAll(const QString& pattern, const QString& replacement) {
  int count = 0;
  const std::u16string with = replacement.toStdU16String();
  // One group makes all the replacements a single undo step.
  editor_->BeginGroup();
  for (int32_t from = 0;;) {
    const auto match = NextMatch(pattern, from);
    if (!match) break;
    // Set before the deletion so that a refused one skips this match instead of finding it again
    // forever.
    from = match->second;
    if (!editor_->Delete(match->first, match->second - match->first)) continue;
    if (!with.empty()) editor_->InsertText(match->first, with);
    // Continues after the inserted text, so a replacement that contains the pattern is not matched
    // again: "a" to "aa" in "aba" resumes at 2, finds the last "a" at 3 and ends with a count of
    // 2.
    from = match->first + int32_t(with.size());
    ++count;
  }
  editor_->EndGroup();
  if (count) {
    anchor_ = caret_ = 0;
    Edited();
  }
  return count;
}

// ---- Zoom ----

void RichEditControl::SetZoom(double zoom) {
  // Only the scroll range and the painting depend on the zoom, so the pages need not be laid out
  // again.
  zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
  UpdateScrollRange();
  viewport()->update();
}

void RichEditControl::ZoomIn() { SetZoom(zoom_ * kZoomStep); }
void RichEditControl::ZoomOut() { SetZoom(zoom_ / kZoomStep); }

// ---- Printing ----

void RichEditControl::PrintTo(QPrinter& printer) {
  // PageCount knows only the pages laid out so far; without this, printing would stop where
  // scrolling had stopped.
  layout_->LayoutAll();
  // Puts the origin at the corner of the sheet rather than of the printable area, matching the
  // layout pages.
  printer.setFullPage(true);
  if (layout_->PageCount() == 0) return;
  printer.setPageLayout(PageLayoutOf(layout_->Page(0)));
  QPainter painter;
  if (!painter.begin(&printer)) return;
  for (int i = 0; i < layout_->PageCount(); ++i) {
    if (i > 0) {
      // A changed page layout takes effect with the next page, so it is set before newPage. This
      // lets sections differ in size and orientation.
      printer.setPageLayout(PageLayoutOf(layout_->Page(i)));
      printer.newPage();
    }
    // Without the reset the scale would multiply from page to page.
    painter.resetTransform();
    // From 96 layout pixels per inch to the printer's dots: 6.25 at 600 dpi.
    const double scale = printer.resolution() / 96.0;
    painter.scale(scale, scale);
    PaintPage(painter, layout_->Page(i));
  }
  painter.end();
}

// Returns false when the dialog is cancelled. A null owner makes this control the dialog's parent.
bool RichEditControl::Print(QWidget* owner) {
  QPrinter printer(QPrinter::HighResolution);
  ktv::platform::ScriptablePrintDialog dialog(&printer, owner ? owner : this);
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return false;
  PrintTo(printer);
  return true;
}

void RichEditControl::PrintPreview(QWidget* owner) {
  QPrinter printer(QPrinter::HighResolution);
  QPrintPreviewDialog dialog(&printer, owner ? owner : this);
  dialog.setObjectName(QStringLiteral("PrintPreviewDialog"));
  // The preview can ask for its pages repeatedly, and each request draws the whole document again.
  // Pages already laid out are reused.
  connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { PrintTo(*p); });
  ktv::platform::CurrentDialogs().RunModal(dialog);
}

// Changes page size and margins of all sections as one undoable step. The callback works on
// copies, so the two lists hold the complete state before and after it.
void RichEditControl::ChangeSections(const std::function<void(PageInfo&, MarginsInfo&)>& change) {
  std::vector<std::pair<PageInfo, MarginsInfo>> before, after;
  for (Section& section : model_->Sections) {
    before.emplace_back(section.Page, section.Margins);
    after.push_back(before.back());
    change(after.back().first, after.back().second);
  }
  if (before.empty()) return;
  // Writes one saved list back to the sections. The closures given to the editor hold their lists
  // by value because they outlive this call.
  auto apply = [this](const std::vector<std::pair<PageInfo, MarginsInfo>>& pages) {
    for (size_t i = 0; i < pages.size() && i < model_->Sections.size(); ++i)
      std::tie(model_->Sections[i].Page, model_->Sections[i].Margins) = pages[i];
  };
  editor_->ApplyChange([apply, before] { apply(before); }, [apply, after] { apply(after); });
  Edited();
}

void RichEditControl::SetLandscape(bool landscape) {
  ChangeSections([landscape](PageInfo& page, MarginsInfo&) {
    // Swaps only sections not yet turned the right way: 12240 by 15840 becomes 15840 by 12240 for
    // landscape, and asking again leaves it alone.
    if ((page.Width > page.Height) != landscape) std::swap(page.Width, page.Height);
    page.Landscape = landscape;
  });
}

void RichEditControl::SetMargins(const MarginsInfo& margins) {
  // Only these four distances are taken over; whatever else a section's margins hold stays as it
  // is.
  ChangeSections([&margins](PageInfo&, MarginsInfo& to) {
    to.Left = margins.Left;
    to.Right = margins.Right;
    to.Top = margins.Top;
    to.Bottom = margins.Bottom;
  });
}

QString RichEditControl::PlainText() const {
  const PieceTable& story = model_->MainPieceTable();
  return PlainTextOf(story, 0, story.DocumentEndLogPosition());
}

bool RichEditControl::PageSetup(QWidget* owner) {
  QPrinter printer(QPrinter::HighResolution);
  // The first page is enough to fill the dialog with the current size.
  layout_->LayoutUntil(1);
  if (layout_->PageCount() > 0) printer.setPageLayout(PageLayoutOf(layout_->Page(0)));
  if (!model_->Sections.empty()) {
    const MarginsInfo& m = model_->Sections.front().Margins;
    // Model margins are twips, 20 to a point: 1440 gives 72 points, one inch. They are set after
    // the page layout, whose own margins are zero.
    printer.setPageMargins(QMarginsF(m.Left / 20.0, m.Top / 20.0, m.Right / 20.0, m.Bottom / 20.0), QPageLayout::Point);
  }
  QPageSetupDialog dialog(&printer, owner ? owner : this);
  dialog.setObjectName(QStringLiteral("PageSetupDialog"));
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return false;
  const QPageLayout chosen = printer.pageLayout();
  // The full rectangle already follows the orientation, so a landscape choice is wider than high
  // and needs no swap.
  const QSizeF size = chosen.fullRect(QPageLayout::Point).size();
  const QMarginsF margins = chosen.margins(QPageLayout::Point);
  // The chosen values go to all sections, also those that differed from the first one shown in the
  // dialog.
  ChangeSections([&](PageInfo& page, MarginsInfo& to) {
    page.Width = int32_t(std::lround(size.width() * 20));
    page.Height = int32_t(std::lround(size.height() * 20));
    page.Landscape = chosen.orientation() == QPageLayout::Landscape;
    page.PaperKind = 0;
    page.ValidatePaperKind();
    to.Left = int32_t(std::lround(margins.left() * 20));
    to.Right = int32_t(std::lround(margins.right() * 20));
    to.Top = int32_t(std::lround(margins.top() * 20));
    to.Bottom = int32_t(std::lround(margins.bottom() * 20));
  });
  return true;
}

// ---- Actions ----

void RichEditControl::MakeActions() {
  // Creates an action owned by this control and files it under its object name, the key that
  // FindAction and UpdateActions use.
  auto add = [this](const char* name, const QString& text, std::function<void()> run, bool checkable = false) {
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [run] { run(); });
    actions_.insert(QLatin1String(name), action);
  };
  add("dxRichEditUndo", QStringLiteral("Undo"), [this] { Undo(); });
  add("dxRichEditRedo", QStringLiteral("Redo"), [this] { Redo(); });
  add("dxRichEditCut", QStringLiteral("Cut"), [this] { Cut(); });
  add("dxRichEditCopy", QStringLiteral("Copy"), [this] { Copy(); });
  add("dxRichEditPaste", QStringLiteral("Paste"), [this] { Paste(); });
  add("dxRichEditSelectAll", QStringLiteral("Select all"), [this] { SelectAll(); });
  add("dxRichEditBold", QStringLiteral("Bold"), [this] { ToggleBold(); }, true);
  add("dxRichEditItalic", QStringLiteral("Italic"), [this] { ToggleItalic(); }, true);
  add("dxRichEditUnderline", QStringLiteral("Underline"), [this] { ToggleUnderline(); }, true);
  add("dxRichEditAlignLeft", QStringLiteral("Align left"), [this] { SetAlignment(ParagraphAlignment::Left); });
  add("dxRichEditAlignCenter", QStringLiteral("Center"), [this] { SetAlignment(ParagraphAlignment::Center); });
  add("dxRichEditAlignRight", QStringLiteral("Align right"), [this] { SetAlignment(ParagraphAlignment::Right); });
  add("dxRichEditAlignJustify", QStringLiteral("Justify"), [this] { SetAlignment(ParagraphAlignment::Justify); });
  add("dxRichEditZoomIn", QStringLiteral("Zoom in"), [this] { ZoomIn(); });
  add("dxRichEditZoomOut", QStringLiteral("Zoom out"), [this] { ZoomOut(); });
  add("dxRichEditZoom100", QStringLiteral("100%"), [this] { SetZoom(1.0); });
  add("dxRichEditPrint", QStringLiteral("Print"), [this] { Print(window()); });
  add("dxRichEditPrintPreview", QStringLiteral("Print preview"), [this] { PrintPreview(window()); });
  add("dxRichEditPageSetup", QStringLiteral("Page setup"), [this] { PageSetup(window()); });
}

// Null for an unknown name.
QAction* RichEditControl::FindAction(const QString& name) const { return actions_.value(name, nullptr); }

void RichEditControl::UpdateActions() {
  // The names below must match those in MakeActions, since looking up an unknown one yields a null
  // pointer.
  if (actions_.isEmpty() || !editor_) return;
  actions_["dxRichEditUndo"]->setEnabled(editor_->CanUndo());
  actions_["dxRichEditRedo"]->setEnabled(editor_->CanRedo());
  const bool selected = anchor_ != caret_;
  actions_["dxRichEditCut"]->setEnabled(selected);
  actions_["dxRichEditCopy"]->setEnabled(selected);
  const CharacterProperties props = CaretCharacterProperties();
  // Setting the check mark does not emit triggered, so this cannot start the toggle itself.
  actions_["dxRichEditBold"]->setChecked(props.FontBold);
  actions_["dxRichEditItalic"]->setChecked(props.FontItalic);
  actions_["dxRichEditUnderline"]->setChecked(props.FontUnderlineType != UnderlineType::None);
}

// ---- Geometry, painting and input ----

double RichEditControl::PageTop(int page) const {
  double top = kPageGap;
  for (int i = 0; i < page && i < layout_->PageCount(); ++i) top += layout_->Page(i).size.height() * zoom_ + kPageGap;
  return top;
}

// The page under the middle of the viewport, with the border between two pages halfway through
// their gap. With pages 1056 high at 100% that border is at 1080, so a middle of 1100 gives page
// 1.
int RichEditControl::PageInView() const {
  if (!layout_) return 0;
  const double middle = verticalScrollBar()->value() + viewport()->height() / 2.0;
  int page = 0;
  double top = kPageGap;
  for (int i = 0; i + 1 < layout_->PageCount(); ++i) {
    top += layout_->Page(i).size.height() * zoom_ + kPageGap;
    if (top - kPageGap / 2.0 > middle) break;
    page = i + 1;
  }
  return page;
}

void RichEditControl::UpdateScrollRange() {
  if (!layout_) return;
  const int visibleBottom = verticalScrollBar()->value() + viewport()->height();
  // Keeps a full viewport of pages ready below the visible part. At the top of an 800 pixel
  // viewport with pages 1056 high, it goes on while the content ends before 1600: one page ends at
  // 1088, two at 2160, so two are laid out.
  while (!layout_->Complete() && PageTop(layout_->PageCount()) < visibleBottom + viewport()->height())
    layout_->LayoutUntil(layout_->PageCount() + 1);
  double width = 0;
  for (int i = 0; i < layout_->PageCount(); ++i) width = std::max(width, layout_->Page(i).size.width() * zoom_);
  double height = PageTop(layout_->PageCount());
  // While pages are still missing, one more page height is added, so the user can scroll on and
  // thereby cause the next pages to be laid out.
  if (!layout_->Complete() && layout_->PageCount() > 0) height += layout_->Page(layout_->PageCount() - 1).size.height() * zoom_;
  verticalScrollBar()->setPageStep(viewport()->height());
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setRange(0, std::max(0, int(height) - viewport()->height()));
  horizontalScrollBar()->setRange(0, std::max(0, int(width + 2 * kPageGap) - viewport()->width()));
}

void RichEditControl::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), QColor(0xA0, 0xA0, 0xA0));
  const double scrollY = verticalScrollBar()->value(), scrollX = horizontalScrollBar()->value();
  const auto [from, to] = Selection();
  // The caret shows only with focus and an empty selection. CaretAt may lay out further pages, so
  // it runs before the loop over them.
  const std::optional<DocumentLayout::Caret> caret = hasFocus() && from == to ? layout_->CaretAt(caret_) : std::nullopt;
  for (int i = 0; i < layout_->PageCount(); ++i) {
    const LayoutPage& page = layout_->Page(i);
    const double top = PageTop(i) - scrollY;
    // Pages come in order downwards, so none after this one can be visible either.
    if (top > viewport()->height()) break;
    if (top + page.size.height() * zoom_ < 0) continue;
    // Centres the page, or keeps it one gap from the edge when it is too wide. PositionAtViewport
    // repeats this formula; if the two differ, clicks land beside the text.
    const double left = std::max(kPageGap, (viewport()->width() - page.size.width() * zoom_) / 2) - scrollX;
    painter.save();
    painter.translate(left, top);
    painter.scale(zoom_, zoom_);
    PaintPage(painter, page, from, to);
    if (caret && caret->page == i) painter.fillRect(caret->rect.adjusted(0, 0, 0.5, 0), Qt::black);
    painter.restore();
  }
}

// Undoes the scrolling, centring and zoom of paintEvent to reach page coordinates.
std::optional<int32_t> RichEditControl::PositionAtViewport(QPoint point) {
  const double y = point.y() + verticalScrollBar()->value(), x = point.x() + horizontalScrollBar()->value();
  for (int i = 0; i < layout_->PageCount(); ++i) {
    const LayoutPage& page = layout_->Page(i);
    const double top = PageTop(i), bottom = top + page.size.height() * zoom_;
    // The gap below a page belongs to that page, and the last page takes everything beneath it.
    // Points above the first page go to the first.
    if (y > bottom + kPageGap && i + 1 < layout_->PageCount()) continue;
    const double left = std::max(kPageGap, (viewport()->width() - page.size.width() * zoom_) / 2);
    return layout_->PositionAt(i, QPointF((x - left) / zoom_, (y - top) / zoom_));
  }
  return std::nullopt;
}

int32_t RichEditControl::LineNeighbour(int direction) const {
  const std::optional<DocumentLayout::Caret> caret = layout_->CaretAt(caret_);
  if (!caret) return caret_;
  // Aims two layout pixels outside the caret box at the same horizontal place; PositionAt then
  // picks the nearest position there. If it finds none, the caret stays.
  const QPointF target(caret->rect.center().x(),
                       direction < 0 ? caret->rect.top() - 2 : caret->rect.bottom() + 2);
  const LayoutPage& page = layout_->Page(caret->page);
  int pageIndex = caret->page;
  QPointF point = target;
  if (target.y() < 0 && pageIndex > 0) {
    --pageIndex;
    point.setY(layout_->Page(pageIndex).size.height());
  } else if (target.y() > page.size.height() && pageIndex + 1 < layout_->PageCount()) {
    ++pageIndex;
    point.setY(0);
  }
  const std::optional<int32_t> found = layout_->PositionAt(pageIndex, point);
  return found ? *found : caret_;
}

void RichEditControl::EnsureCaretVisible() {
  UpdateScrollRange();
  const std::optional<DocumentLayout::Caret> caret = layout_->CaretAt(caret_);
  if (!caret) return;
  // CaretAt may have laid out more pages. The range has to grow with them, or the scroll bar would
  // cut the value set below.
  UpdateScrollRange();
  const double top = PageTop(caret->page) + caret->rect.top() * zoom_;
  const double bottom = PageTop(caret->page) + caret->rect.bottom() * zoom_;
  QScrollBar* bar = verticalScrollBar();
  // Scrolls only if the caret is out of view, and then leaves 8 pixels between it and the edge.
  if (top < bar->value()) bar->setValue(int(top) - 8);
  else if (bottom > bar->value() + viewport()->height()) bar->setValue(int(bottom) - viewport()->height() + 8);
}

// Typed characters are text here, never a window's shortcut.
bool RichEditControl::event(QEvent* event) {
  // Qt asks here before it tries shortcuts; accepting makes the key arrive as an ordinary key
  // press. Combinations with Ctrl or Alt are left to the base class.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void RichEditControl::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const int32_t end = model_->MainPieceTable().DocumentEndLogPosition();
  // The standard sequences are tested before the single keys, because some share a key with them:
  // on Windows Shift+Delete means Cut and must not reach the Delete case.
  if (event->matches(QKeySequence::Undo)) return Undo();
  if (event->matches(QKeySequence::Redo)) return Redo();
  if (event->matches(QKeySequence::Copy)) return Copy();
  if (event->matches(QKeySequence::Cut)) return Cut();
  if (event->matches(QKeySequence::Paste)) return Paste();
  if (event->matches(QKeySequence::SelectAll)) return SelectAll();
  if (event->matches(QKeySequence::Bold)) return ToggleBold();
  if (event->matches(QKeySequence::Italic)) return ToggleItalic();
  if (event->matches(QKeySequence::Underline)) return ToggleUnderline();
  switch (event->key()) {
    case Qt::Key_Left: return MoveCaret(std::max(caret_ - 1, 0), shift);
    case Qt::Key_Right: return MoveCaret(std::min(caret_ + 1, end), shift);
    case Qt::Key_Up: return MoveCaret(LineNeighbour(-1), shift);
    case Qt::Key_Down: return MoveCaret(LineNeighbour(1), shift);
    case Qt::Key_Home: {
      const PieceTable& story = model_->MainPieceTable();
      const Run& run = story.Runs()[size_t(story.FindRunIndex(caret_))];
      const Paragraph& p = story.Paragraphs()[size_t(run.ParagraphIndex)];
      // Home goes to the start of the paragraph, not of the displayed line, and with Ctrl to the
      // start of the document.
      return MoveCaret(event->modifiers() & Qt::ControlModifier ? 0 : story.Runs()[size_t(p.FirstRunIndex)].Start, shift);
    }
    case Qt::Key_End: {
      const PieceTable& story = model_->MainPieceTable();
      const Run& run = story.Runs()[size_t(story.FindRunIndex(caret_))];
      const Paragraph& p = story.Paragraphs()[size_t(run.ParagraphIndex)];
      // The last run is the paragraph mark, so its start is the place just after the paragraph's
      // text.
      return MoveCaret(event->modifiers() & Qt::ControlModifier ? end : story.Runs()[size_t(p.LastRunIndex)].Start, shift);
    }
    case Qt::Key_Return:
    // The key's own text would be a carriage return, while TypeText splits at line feeds.
    case Qt::Key_Enter: return TypeText(QStringLiteral("\n"));
    case Qt::Key_Backspace:
      if (anchor_ == caret_) {
        if (caret_ == 0) return;
        // If the editor refuses to delete the character, the caret just steps back over it.
        if (!editor_->Delete(caret_ - 1, 1)) return MoveCaret(caret_ - 1, false);
        // The deletion does not move the caret, so both ends are set here, before Edited lays out
        // and scrolls.
        anchor_ = --caret_;
        return Edited();
      }
      if (DeleteSelection()) Edited();
      return;
    case Qt::Key_Delete:
      if (anchor_ == caret_) {
        // At the document end there is nothing to delete. The caret keeps its position, as the
        // text after it closes up.
        if (caret_ < end && editor_->Delete(caret_, 1)) Edited();
        return;
      }
      if (DeleteSelection()) Edited();
      return;
    default: break;
  }
  const QString text = event->text();
  // Tab is named separately because it does not count as printable.
  if (!text.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
      (text.front().isPrint() || text.front() == QLatin1Char('\t'))) {
    TypeText(text);
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void RichEditControl::mousePressEvent(QMouseEvent* event) {
  setFocus();
  // Other buttons take the focus but leave the selection alone.
  if (event->button() != Qt::LeftButton) return;
  if (const std::optional<int32_t> position = PositionAtViewport(event->position().toPoint()))
    MoveCaret(*position, event->modifiers() & Qt::ShiftModifier);
}

void RichEditControl::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  // Dragging keeps the anchor set by the press and moves the caret, which also scrolls the view
  // when the caret leaves it.
  if (const std::optional<int32_t> position = PositionAtViewport(event->position().toPoint())) MoveCaret(*position, true);
}

void RichEditControl::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

void RichEditControl::scrollContentsBy(int, int) {
  // Each scroll first lays out the pages coming near, then repaints the whole viewport instead of
  // shifting its old content.
  UpdateScrollRange();
  viewport()->update();
}

}  // namespace richedit::view
