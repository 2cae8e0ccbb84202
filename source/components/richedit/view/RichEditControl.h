// The word-processing control: a document model shown as pages, edited in
// place, with its ready-made commands (history, clipboard, selection, find
// and replace, character and paragraph formatting, zoom, print, print
// preview and page setup).  Every edit goes through the model's editor, so
// the model stays the one source of truth and the pages are laid out anew
// from it.  Loading and saving files is the owner's (it knows the formats).
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "components/richedit/model/Editing.h"
#include "components/richedit/view/DocumentLayout.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QPrinter;

namespace richedit::view {

// No Q_OBJECT: moc cannot read the C++20 library headers the model needs;
// the notifications are plain callbacks.
class RichEditControl : public QAbstractScrollArea {
 public:
  explicit RichEditControl(QWidget* parent = nullptr);
  ~RichEditControl() override;

  DocumentModel& Model() { return *model_; }
  const DocumentModel& Model() const { return *model_; }
  DocumentEditor& Editor() { return *editor_; }
  void SetImageDecoder(ImageDecoder decoder);
  // Reads the clipboard's HTML form into a document of its own; Paste
  // inserts that document's text with its character formatting.  Without a
  // reader, or when it gives nothing, Paste takes the plain text.
  using HtmlReader = std::function<std::unique_ptr<DocumentModel>(const QByteArray&)>;
  void SetHtmlReader(HtmlReader reader) { htmlReader_ = std::move(reader); }

  // A new document replaces the shown one (empty, or filled by the caller
  // through fill); the history and the selection start anew.  When fill
  // raises, the previous document stays and the error passes on.
  void ReplaceDocument(const std::function<void(DocumentModel&)>& fill = {});
  // Lays the pages out again after the model changed.
  void DocumentChanged();
  DocumentLayout& Layout();

  // The selection as [anchor, caret] log positions; the caret is its end.
  int32_t CaretPosition() const { return caret_; }
  std::pair<int32_t, int32_t> Selection() const;  // ordered
  void SetSelection(int32_t anchor, int32_t caret);

  // Commands.
  void TypeText(const QString& text);
  void Undo();
  void Redo();
  void Cut();
  void Copy();
  void Paste();
  void SelectAll();
  void ToggleBold();
  void ToggleItalic();
  void ToggleUnderline();
  void SetFontName(const QString& name);
  // False for a size that is no number of points from 1 to 1638.
  bool SetFontSize(const QString& points);
  void SetAlignment(ParagraphAlignment alignment);
  // PCRE2 patterns (UTF, case-insensitive).  Find selects the next match
  // after the selection (from the start with fromStart) and false when there
  // is none; Replace replaces the selected match and finds the next one;
  // ReplaceAll gives the number replaced (one undo step).  An invalid
  // pattern finds nothing.
  bool Find(const QString& pattern, bool fromStart = false);
  bool Replace(const QString& pattern, const QString& replacement);
  int ReplaceAll(const QString& pattern, const QString& replacement);
  void SetZoom(double zoom);
  double Zoom() const { return zoom_; }
  // The page (from 0) across the middle of the view.
  int PageInView() const;
  void ZoomIn();
  void ZoomOut();

  // Page settings of every section, one undo step each: the orientation
  // (width and height swap when it changes) and the margins in twips.
  void SetLandscape(bool landscape);
  void SetMargins(const MarginsInfo& margins);
  // The main story's plain text, the words counted as runs between spaces.
  QString PlainText() const;

  // Printing: every page at its section's paper size.  Print asks for the
  // printer first and is false when nothing was printed.
  bool Print(QWidget* owner);
  void PrintPreview(QWidget* owner);
  // Paper and margins of every section, as the dialog gives them back; one
  // undo step.
  bool PageSetup(QWidget* owner);
  void PrintTo(QPrinter& printer);

  // The formatting at the selection's start (of the character before a caret).
  CharacterProperties CaretCharacterProperties() const;

  // The commands by name ("dxRichEditUndo"), for the ribbon.
  QAction* FindAction(const QString& name) const;

  // Called after every edit, save state change and selection change.
  std::function<void()> OnModifiedChanged, OnSelectionChanged;
  void NotifyModifiedChanged() {
    if (OnModifiedChanged) OnModifiedChanged();
  }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // The text of a document of its own at the caret, each run with its
  // formatting and paragraphs kept; false when it holds no text.
  bool InsertDocumentText(const DocumentModel& source);
  // Deletes the selection and runs insert at the caret, as one undo step;
  // insert tells whether it changed anything.
  void ReplaceSelection(const std::function<bool()>& insert);
  void MakeActions();
  void UpdateActions();
  void UpdateScrollRange();
  void EnsureCaretVisible();
  void Edited();
  bool DeleteSelection();
  void MoveCaret(int32_t position, bool extend);
  int32_t LineNeighbour(int direction) const;
  std::optional<int32_t> PositionAtViewport(QPoint point);
  double PageTop(int page) const;  // document pixels at zoom 1, gaps included
  std::optional<std::pair<int32_t, int32_t>> NextMatch(const QString& pattern, int32_t from) const;
  void ApplyCharacters(const std::function<void(CharacterProperties&)>& change);
  void ChangeSections(const std::function<void(PageInfo&, MarginsInfo&)>& change);

  std::unique_ptr<DocumentModel> model_;
  std::unique_ptr<DocumentEditor> editor_;
  std::unique_ptr<DocumentLayout> layout_;
  ImageDecoder decoder_;
  HtmlReader htmlReader_;
  int32_t anchor_ = 0, caret_ = 0;
  double zoom_ = 1.0;
  QHash<QString, QAction*> actions_;
};

}  // namespace richedit::view
