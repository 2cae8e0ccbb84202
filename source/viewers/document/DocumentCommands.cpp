// The document viewer's commands on the document tabs: the file tab's save,
// print, preview and page setup; the home tab's history, clipboard, font,
// paragraph, find and replace groups (a narrow window folds the replace
// group before the find group); the insert tab's tables, pictures, links,
// bookmarks, date and symbols; the page layout tab's orientation, margins,
// columns and breaks; the view tab's zoom.  Items without an action
// of the control are enabled by the rules at the end.
#include "viewers/document/DocumentViewerComponent.h"

#include "components/ribbon/Ribbon.h"
#include "components/richedit/model/PictureFormat.h"
#include "components/richedit/view/RichEditControl.h"
#include "platform/system/Dialogs.h"

#include "formats/common/Limits.h"

#include <QDate>
#include <QFile>
#include <QFont>
#include <QRegularExpression>

namespace ktv::docview {

namespace {

using Kind = TdxBarItemKind;

// Items bound to the control's actions name them; the rest are bound below.
const TdxRibbonCommandRow kCommandRows[] = {
    {"dxRibbonTabFileDoc", "Save", Kind::LargeButton, "TabFileDoc_ButtonSave", "Save", nullptr},
    {"dxRibbonTabFileDoc", "Save", Kind::LargeButton, "TabFileDoc_ButtonSaveAs", "Save as", nullptr},
    {"dxRibbonTabFileDoc", "Print", Kind::LargeButton, "TabFileDoc_ButtonPrint", "Print", "dxRichEditPrint"},
    {"dxRibbonTabFileDoc", "Print", Kind::LargeButton, "TabFileDoc_ButtonPrintPreview", "Print preview",
     "dxRichEditPrintPreview"},
    {"dxRibbonTabFileDoc", "Print", Kind::LargeButton, "TabFileDoc_ButtonPageSetup", "Page setup",
     "dxRichEditPageSetup"},
    {"dxRibbonTabHomeDoc", "History", Kind::Button, "TabHomeDoc_Undo", "Undo", "dxRichEditUndo"},
    {"dxRibbonTabHomeDoc", "History", Kind::Button, "TabHomeDoc_Redo", "Redo", "dxRichEditRedo"},
    {"dxRibbonTabHomeDoc", "Clipboard", Kind::LargeButton, "TabHomeDoc_Paste", "Paste", "dxRichEditPaste"},
    {"dxRibbonTabHomeDoc", "Clipboard", Kind::Button, "TabHomeDoc_Cut", "Cut", "dxRichEditCut"},
    {"dxRibbonTabHomeDoc", "Clipboard", Kind::Button, "TabHomeDoc_Copy", "Copy", "dxRichEditCopy"},
    {"dxRibbonTabHomeDoc", "Clipboard", Kind::Button, "TabHomeDoc_SelectAll", "Select all", "dxRichEditSelectAll"},
    {"dxRibbonTabHomeDoc", "Font", Kind::Edit, "TabHomeDoc_FontName", "Font", nullptr},
    {"dxRibbonTabHomeDoc", "Font", Kind::Edit, "TabHomeDoc_FontSize", "Size", nullptr},
    {"dxRibbonTabHomeDoc", "Font", Kind::Button, "TabHomeDoc_Bold", "Bold", "dxRichEditBold"},
    {"dxRibbonTabHomeDoc", "Font", Kind::Button, "TabHomeDoc_Italic", "Italic", "dxRichEditItalic"},
    {"dxRibbonTabHomeDoc", "Font", Kind::Button, "TabHomeDoc_Underline", "Underline", "dxRichEditUnderline"},
    {"dxRibbonTabHomeDoc", "Paragraph", Kind::Button, "TabHomeDoc_AlignLeft", "Align left", "dxRichEditAlignLeft"},
    {"dxRibbonTabHomeDoc", "Paragraph", Kind::Button, "TabHomeDoc_AlignCenter", "Center", "dxRichEditAlignCenter"},
    {"dxRibbonTabHomeDoc", "Paragraph", Kind::Button, "TabHomeDoc_AlignRight", "Align right", "dxRichEditAlignRight"},
    {"dxRibbonTabHomeDoc", "Paragraph", Kind::Button, "TabHomeDoc_AlignJustify", "Justify", "dxRichEditAlignJustify"},
    {"dxRibbonTabHomeDoc", "Editing", Kind::Edit, "TabHomeDoc_FindText", "Find", nullptr},
    {"dxRibbonTabHomeDoc", "Editing", Kind::Button, "TabHomeDoc_FindNext", "Find next", nullptr},
    {"dxRibbonTabHomeDoc", "Replace", Kind::Edit, "TabHomeDoc_ReplaceText", "Replace with", nullptr},
    {"dxRibbonTabHomeDoc", "Replace", Kind::Button, "TabHomeDoc_Replace", "Replace", nullptr},
    {"dxRibbonTabHomeDoc", "Replace", Kind::Button, "TabHomeDoc_ReplaceAll", "Replace all", nullptr},
    {"dxRibbonTabInsertDoc", "Tables", Kind::SubItem, "TabInsertDoc_Table", "Table", nullptr},
    {"dxRibbonTabInsertDoc", "Illustrations", Kind::LargeButton, "TabInsertDoc_Picture", "Picture", nullptr},
    {"dxRibbonTabInsertDoc", "Links", Kind::Edit, "TabInsertDoc_LinkAddress", "Address", nullptr},
    {"dxRibbonTabInsertDoc", "Links", Kind::Button, "TabInsertDoc_Hyperlink", "Link", nullptr},
    {"dxRibbonTabInsertDoc", "Links", Kind::Edit, "TabInsertDoc_BookmarkName", "Bookmark name", nullptr},
    {"dxRibbonTabInsertDoc", "Links", Kind::Button, "TabInsertDoc_Bookmark", "Bookmark", nullptr},
    {"dxRibbonTabInsertDoc", "Text", Kind::LargeButton, "TabInsertDoc_DateTime", "Date", nullptr},
    {"dxRibbonTabInsertDoc", "Symbols", Kind::SubItem, "TabInsertDoc_Symbol", "Symbol", nullptr},
    {"dxRibbonTabPageLayoutDoc", "Page Setup", Kind::LargeButton, "TabPageLayoutDoc_Portrait", "Portrait", nullptr},
    {"dxRibbonTabPageLayoutDoc", "Page Setup", Kind::LargeButton, "TabPageLayoutDoc_Landscape", "Landscape", nullptr},
    {"dxRibbonTabPageLayoutDoc", "Page Setup", Kind::SubItem, "TabPageLayoutDoc_Margins", "Margins", nullptr},
    {"dxRibbonTabPageLayoutDoc", "Page Setup", Kind::SubItem, "TabPageLayoutDoc_Columns", "Columns", nullptr},
    {"dxRibbonTabPageLayoutDoc", "Page Setup", Kind::SubItem, "TabPageLayoutDoc_Breaks", "Breaks", nullptr},
    {"dxRibbonTabPageLayoutDoc", "Page Setup", Kind::LargeButton, "TabPageLayoutDoc_PageSetup", "Page setup",
     "dxRichEditPageSetup"},
    {"dxRibbonTabReviewDoc", "Proofing", Kind::LargeButton, "TabReviewDoc_WordCount", "Word count", nullptr},
    {"dxRibbonTabViewDoc", "Zoom", Kind::Button, "TabViewDoc_ZoomOut", "Zoom out", "dxRichEditZoomOut"},
    {"dxRibbonTabViewDoc", "Zoom", Kind::Button, "TabViewDoc_Zoom100", "100%", "dxRichEditZoom100"},
    {"dxRibbonTabViewDoc", "Zoom", Kind::Button, "TabViewDoc_ZoomIn", "Zoom in", "dxRichEditZoomIn"},
};

// Icon-theme names of the commands (freedesktop names).
const std::pair<const char*, const char*> kIcons[] = {
    {"TabFileDoc_ButtonSave", "document-save"}, {"TabFileDoc_ButtonSaveAs", "document-save-as"},
    {"TabFileDoc_ButtonPrint", "document-print"}, {"TabFileDoc_ButtonPrintPreview", "document-print-preview"},
    {"TabFileDoc_ButtonPageSetup", "document-page-setup"}, {"TabHomeDoc_Undo", "edit-undo"},
    {"TabHomeDoc_Redo", "edit-redo"}, {"TabHomeDoc_Paste", "edit-paste"}, {"TabHomeDoc_Cut", "edit-cut"},
    {"TabHomeDoc_Copy", "edit-copy"}, {"TabHomeDoc_SelectAll", "edit-select-all"},
    {"TabHomeDoc_Bold", "format-text-bold"}, {"TabHomeDoc_Italic", "format-text-italic"},
    {"TabHomeDoc_Underline", "format-text-underline"}, {"TabHomeDoc_AlignLeft", "format-justify-left"},
    {"TabHomeDoc_AlignCenter", "format-justify-center"}, {"TabHomeDoc_AlignRight", "format-justify-right"},
    {"TabHomeDoc_AlignJustify", "format-justify-fill"}, {"TabHomeDoc_FindNext", "edit-find"},
    {"TabHomeDoc_Replace", "edit-find-replace"}, {"TabHomeDoc_ReplaceAll", "edit-find-replace"},
    {"TabInsertDoc_Table", "x-office-spreadsheet"}, {"TabInsertDoc_Picture", "insert-image"},
    {"TabInsertDoc_Hyperlink", "insert-link"}, {"TabInsertDoc_Bookmark", "bookmark-new"},
    {"TabPageLayoutDoc_Columns", "view-dual-symbolic"}, {"TabPageLayoutDoc_Breaks", "view-continuous-symbolic"},
    {"TabInsertDoc_DateTime", "x-office-calendar"}, {"TabInsertDoc_Symbol", "insert-text"},
    {"TabPageLayoutDoc_Portrait", "x-office-document"}, {"TabPageLayoutDoc_Landscape", "object-rotate-right"},
    {"TabPageLayoutDoc_Margins", "document-page-setup"}, {"TabPageLayoutDoc_PageSetup", "document-page-setup"},
    {"TabReviewDoc_WordCount", "accessories-text-editor"}, {"TabViewDoc_ZoomOut", "zoom-out"},
    {"TabViewDoc_Zoom100", "zoom-original"}, {"TabViewDoc_ZoomIn", "zoom-in"},
};

// Runs handler with the item's text when Enter is pressed in it.
void OnEnter(TdxBarItem* item, std::function<void(const QString&)> handler) {
  // The key is zeroed before the handler runs, so Enter counts as used up even when the handler
  // does nothing; other keys keep their value. The text is read at the press, not when the handler
  // is bound.
  item->SetOnKeyDown([item, handler](int& key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
    key = 0;
    handler(item->Text());
  });
}

// The bytes of a picture file a document can hold, or none.
std::optional<std::vector<uint8_t>> ReadPictureFile(const QString& path) {
  QFile file(path);
  // The size is tested before anything is read, so a file over the limit costs no memory. An empty
  // file is no failure here: it gives an empty list.
  if (!file.open(QIODevice::ReadOnly) || file.size() > limits::kMaxInMemoryBytes) return std::nullopt;
  const QByteArray bytes = file.readAll();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The width between the margins of the section holding the position, twips.
int32_t TextWidthAt(const richedit::DocumentModel& model, int32_t position) {
  const richedit::PieceTable& story = model.MainPieceTable();
  const int32_t paragraph = story.Runs()[size_t(story.FindRunIndex(position))].ParagraphIndex;
  // Relies on the sections standing in story order: the first whose last paragraph is not before
  // ours holds it, so with sections ending at paragraphs 4 and 9, paragraph 6 is in the second. A
  // page 12240 wide with side margins of 1440 gives 9360. The floor of 1440, one inch, keeps wide
  // margins from leaving no width or a negative one.
  for (const richedit::Section& section : model.Sections)
    if (section.LastParagraphIndex >= paragraph)
      return std::max(section.Page.Width - section.Margins.Left - section.Margins.Right, 1440);
  return 8640;
}

// The selection holds text of one paragraph only (a link's text).
bool SelectionIsPlainText(const richedit::view::RichEditControl& control) {
  const auto [from, to] = control.Selection();
  // A bare caret counts as plain text, because the link command then shows the address itself as
  // the text.
  if (from == to) return true;
  const richedit::PieceTable& story = control.Model().MainPieceTable();
  // The end of the selection is exclusive, so the last run tested is the one holding to - 1: for 5
  // to 10 that is the run with position 9. Testing up to to itself could refuse a selection
  // because of the run after it.
  for (int32_t r = story.FindRunIndex(from); r <= story.FindRunIndex(to - 1); ++r)
    if (story.Runs()[size_t(r)].Kind != richedit::RunKind::Text) return false;
  return true;
}

}  // namespace

// Works in a fixed order: the table's items first, then icons and handlers, then the insert
// commands with their rules, and last a first refresh of font boxes and enabled states. The ribbon
// is expected to have the file and home tabs, whose items are used directly; items of the other
// tabs may be absent.
void ViewerDocDX::AddCommands(TdxRibbon& ribbon) {
  // Only the first call counts, whichever ribbon it gets. A second pass would add the subitems
  // again and wrap the control's notifications once more, so showFont would run twice for each
  // change.
  if (commandsAdded_) return;
  commandsAdded_ = true;
  richedit::view::RichEditControl* control = control_;
  ribbon.BeginUpdate();
  for (const TdxRibbonCommandRow& row : kCommandRows) {
    TdxBarItem* item = AddRibbonCommand(ribbon, row);
    // Rows whose action is null get their handlers further down, looked up by name, so a name
    // changed in the table has to change there and in kIcons too.
    if (item && row.action) item->SetAction(control->FindAction(QLatin1String(row.action)));
  }
  auto item = [&ribbon](const char* name) { return ribbon.FindItem(QLatin1String(name)); };
  for (const auto& [name, icon] : kIcons)
    if (TdxBarItem* found = item(name)) found->SetIconName(QLatin1String(icon));
  item("TabFileDoc_ButtonSave")->SetOnClick([this, control] { Save(control->window()); });
  item("TabFileDoc_ButtonSaveAs")->SetOnClick([this, control] { SaveAs(control->window()); });
  OnEnter(item("TabHomeDoc_FontName"), [control](const QString& text) { control->SetFontName(text); });
  OnEnter(item("TabHomeDoc_FontSize"), [control](const QString& text) { control->SetFontSize(text); });
  // The boxes' own widths keep the home tab's groups open on a usual screen.
  for (const auto& [name, width] : {std::pair{"TabHomeDoc_FontName", 130}, std::pair{"TabHomeDoc_FontSize", 44},
                                    std::pair{"TabHomeDoc_FindText", 130}, std::pair{"TabHomeDoc_ReplaceText", 130}})
    item(name)->SetWidth(width);
  TdxBarItem* find = item("TabHomeDoc_FindText");
  TdxBarItem* replace = item("TabHomeDoc_ReplaceText");
  OnEnter(find, [control](const QString& text) { control->Find(text, true); });
  // The empty handler is there for what OnEnter does itself: Enter in this box is used up without
  // replacing anything.
  OnEnter(replace, [](const QString&) {});
  // The buttons read the boxes when clicked, so they also work with text that was typed but not
  // confirmed by Enter.
  item("TabHomeDoc_FindNext")->SetOnClick([control, find] { control->Find(find->Text()); });
  item("TabHomeDoc_Replace")->SetOnClick([control, find, replace] { control->Replace(find->Text(), replace->Text()); });
  item("TabHomeDoc_ReplaceAll")->SetOnClick([control, find, replace] { control->ReplaceAll(find->Text(), replace->Text()); });
  // Items of tabs the ribbon has (a ribbon may hold only some of them).
  auto bind = [&item](const char* name, std::function<void()> handler) {
    if (TdxBarItem* found = item(name)) found->SetOnClick(std::move(handler));
  };
  bind("TabInsertDoc_DateTime", [control] { control->TypeText(QDate::currentDate().toString(Qt::ISODate)); });
  const std::pair<const char*, char16_t> symbols[] = {{"Copyright", u'\u00A9'}, {"Registered", u'\u00AE'},
                                                      {"Trade mark", u'\u2122'}, {"Euro", u'\u20AC'},
                                                      {"Section", u'\u00A7'}, {"Degree", u'\u00B0'},
                                                      {"Em dash", u'\u2014'}};
  TdxBarItem* symbol = item("TabInsertDoc_Symbol");
  // Blanks are dropped from the caption to make the item's name, so Trade mark becomes
  // TabInsertDoc_Symbol_Trademark, while the label shows the character, two blanks and the
  // caption. Each handler keeps its own copy of the character, as the array is gone when a click
  // comes.
  for (const auto& [caption, character] : symbols)
    if (symbol)
      symbol->AddSubItem(Kind::Button, QStringLiteral("TabInsertDoc_Symbol_") + QString(QLatin1String(caption)).remove(' '),
                       QString(QChar(character)) + QStringLiteral("  ") + QLatin1String(caption))
        ->SetOnClick([control, character] { control->TypeText(QString(QChar(character))); });
  // Has to run before showFont is first called below, because it fills rules_, which
  // UpdateCommands then goes through.
  AddInsertCommands(ribbon);
  bind("TabPageLayoutDoc_Portrait", [control] { control->SetLandscape(false); });
  bind("TabPageLayoutDoc_Landscape", [control] { control->SetLandscape(true); });
  TdxBarItem* margins = item("TabPageLayoutDoc_Margins");
  // Twips: Normal one inch, Narrow half an inch, Wide two inches at the sides.
  const std::pair<const char*, richedit::MarginsInfo> presets[] = {
      {"Normal", {1440, 1440, 1440, 1440}}, {"Narrow", {720, 720, 720, 720}}, {"Wide", {2880, 2880, 1440, 1440}}};
  // The first two values of a preset are the side margins, as Wide shows. Each handler takes a
  // copy, since the array ends with this function.
  for (const auto& [caption, preset] : presets)
    if (margins)
      margins->AddSubItem(Kind::Button, QStringLiteral("TabPageLayoutDoc_Margins") + QLatin1String(caption), QLatin1String(caption))
        ->SetOnClick([control, preset = preset] { control->SetMargins(preset); });
  bind("TabReviewDoc_WordCount", [control] {
    const QString text = control->PlainText();
    // Empty pieces are skipped, so leading or doubled blanks add no words: two blanks, "ab", a
    // line break and "c" give 2 words and 3 characters. Characters are counted as UTF-16 units, so
    // one outside the basic plane, such as an emoji, counts as two.
    const int words = int(text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size());
    int characters = 0;
    for (QChar c : text) characters += !c.isSpace();
    ktv::platform::CurrentDialogs().MessageBox(control->window(), QStringLiteral("Word count"),
                                               QStringLiteral("Words: %1\nCharacters (no spaces): %2").arg(words).arg(characters),
                                               ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Information);
  });
  // The font boxes show the font at the caret, after every move and edit.
  TdxBarItem* fontName = item("TabHomeDoc_FontName");
  TdxBarItem* fontSize = item("TabHomeDoc_FontSize");
  // Fills both boxes and then tests the rules again, so one call brings the ribbon in step with
  // the caret. Text typed in a font box but not entered is overwritten by the next call.
  auto showFont = [this, control, fontName, fontSize] {
    const QFont font = richedit::view::LayoutFont(control->CaretCharacterProperties());
    fontName->SetText(font.families().value(0));
    fontSize->SetText(QString::number(font.pointSizeF()));
    UpdateCommands();
  };
  // Each notification has a single slot, so the handler already there is kept in before and called
  // first; assigning without it would cut off whoever set it. The slot may be empty, hence the
  // test. The new handlers hold this and the two font items, which must still exist whenever the
  // control notifies.
  for (std::function<void()>* notify : {&control->OnSelectionChanged, &control->OnModifiedChanged})
    *notify = [before = *notify, showFont] {
      if (before) before();
      showFont();
    };
  // Without this first call the boxes would not show the font and the rules would stay untested
  // until the caret moves or the modified state changes.
  showFont();
  ribbon.EndUpdate();
}

// The commands here share one pattern: a handler changes the document through the control and then
// tells the control, while a rule put into rules_ says when the item is enabled. Items the ribbon
// lacks are skipped. Handlers hold copies of the lambdas below, because they run after this
// function has returned.
void ViewerDocDX::AddInsertCommands(TdxRibbon& ribbon) {
  richedit::view::RichEditControl* control = control_;
  auto item = [&ribbon](const char* name) { return ribbon.FindItem(QLatin1String(name)); };
  // An edit of the model at the caret; the caret goes after what it added.
  auto edit = [control](const std::function<bool(richedit::DocumentEditor&, int32_t)>& change, int32_t caretMove = 0) {
    const int32_t at = control->Selection().first;
    // A refused change returns before the control hears of it, with the selection as it was.
    // Otherwise the control is told of the change first and the caret is set next, since at +
    // caretMove may lie in text that was not there before: at 12 with a move of 1 gives 13.
    if (!change(control->Editor(), at)) return false;
    control->DocumentChanged();
    control->SetSelection(at + caretMove, at + caretMove);
    control->NotifyModifiedChanged();
    return true;
  };
  auto inTable = [control] { return control->Editor().InTable(control->Selection().first); };
  auto rule = [this](TdxBarItem* target, std::function<bool()> enabled) {
    // A target the ribbon lacks gets no rule, which is why UpdateCommands can use its pointers
    // without a test.
    if (target) rules_.emplace_back(target, std::move(enabled));
  };
  auto always = [] { return true; };
  auto notInTable = [inTable] { return !inTable(); };

  if (TdxBarItem* table = item("TabInsertDoc_Table")) {
    rule(table, notInTable);
    for (int size = 2; size <= 5; ++size) {
      TdxBarItem* sub = table->AddSubItem(Kind::Button, QStringLiteral("TabInsertDoc_Table_%1x%1").arg(size),
                                          QStringLiteral("%1 x %1").arg(size));
      // The caret goes into the first cell, at the start of the paragraph the table stands before.
      sub->SetOnClick([control, edit, size] {
        // The way back to the paragraph's start is worked out before the insert, because the new
        // table adds runs and paragraphs and these references may not survive that. With a
        // paragraph starting at 20 and the caret at 27 the move is -7, and edit sets the caret to
        // 27 - 7 = 20.
        const int32_t at = control->Selection().first;
        const richedit::PieceTable& story = control->Model().MainPieceTable();
        const richedit::Paragraph& paragraph = story.Paragraphs()[size_t(story.Runs()[size_t(story.FindRunIndex(at))].ParagraphIndex)];
        const int32_t start = story.Runs()[size_t(paragraph.FirstRunIndex)].Start;
        edit([control, size](richedit::DocumentEditor& editor, int32_t position) {
          return editor.InsertTable(position, size, size, TextWidthAt(control->Model(), position));
        }, start - at);
      });
      rule(sub, notInTable);
    }
  }
  if (TdxBarItem* picture = item("TabInsertDoc_Picture")) {
    rule(picture, always);
    picture->SetOnClick([control, edit] {
      const std::optional<QString> path = ktv::platform::CurrentDialogs().AskOpenFile(
          control->window(), QStringLiteral("Insert picture"), QString(),
          QStringLiteral("Pictures (*.png *.jpg *.jpeg *.gif *.bmp *.tif *.tiff);;All files (*)"), "PictureDialog");
      if (!path || path->isEmpty()) return;
      richedit::OfficeImage image;
      // A file that cannot be read or is too large leaves Bytes empty; DecodeDocumentPicture gives
      // a null image for that, so it ends in the same message as an unknown format.
      if (std::optional<std::vector<uint8_t>> bytes = ReadPictureFile(*path)) image.Bytes = std::move(*bytes);
      using F = richedit::OfficeImageFormat;
      image.RawFormat = richedit::SniffOfficeImageFormat(image.Bytes, {F::Png, F::Jpeg, F::Gif, F::Bmp, F::Tiff});
      // A recognised format is not enough: the bytes also have to decode, so a file with only a
      // valid beginning is refused when the decoder gives up on it.
      const QImage decoded = image.RawFormat == F::None ? QImage() : DecodeDocumentPicture(image);
      if (decoded.isNull()) {
        ktv::platform::CurrentDialogs().MessageBox(
            control->window(), QStringLiteral("Insert picture"),
            QStringLiteral("%1 is not a PNG, JPEG, GIF, BMP or TIFF picture.").arg(*path), ktv::platform::BoxButtons::Ok,
            ktv::platform::BoxIcon::Error);
        return;
      }
      // The decoded image serves only to test the bytes and to give the size; the document
      // receives the file's own bytes.
      image.SizeInPixels = {decoded.width(), decoded.height()};
      // The move of 1 puts the caret behind the picture. The image can be held by reference and
      // moved from, because edit runs the function once, before it returns.
      edit([&image](richedit::DocumentEditor& editor, int32_t at) { return editor.InsertInlinePicture(at, std::move(image)); }, 1);
    });
  }
  TdxBarItem* address = item("TabInsertDoc_LinkAddress");
  if (TdxBarItem* link = item("TabInsertDoc_Hyperlink"); link && address) {
    OnEnter(address, [link](const QString&) { link->Click(); });
    rule(address, always);
    rule(link, [control] { return SelectionIsPlainText(*control); });
    link->SetOnClick([control, address] {
      const QString uri = address->Text().trimmed();
      if (uri.isEmpty()) return;
      const auto [from, to] = control->Selection();
      QString shown = control->PlainText().mid(from, to - from);
      if (shown.isEmpty()) shown = uri;
      richedit::HyperlinkInfo info;
      // A leading # means a place in the document: #Intro sets the anchor Intro, while another
      // address goes into NavigateUri as typed. Only one of the two is set.
      if (uri.startsWith(QLatin1Char('#'))) info.Anchor = uri.mid(1).toStdU16String();
      else info.NavigateUri = uri.toStdU16String();
      auto& editor = control->Editor();
      // The delete and the insert stand in one group of the editor, as together they replace the
      // selected text by the link. The insert is not tried when the delete fails, and the result
      // is kept in done so that EndGroup is reached either way.
      editor.BeginGroup();
      const bool done = editor.Delete(from, to - from) && editor.InsertHyperlink(from, shown.toStdU16String(), info);
      editor.EndGroup();
      if (!done) return;
      control->DocumentChanged();
      // The link takes more positions than the text it shows: its instruction and three further
      // positions count as well. With from 10, an instruction of 20 characters and a text of 5,
      // the caret goes to 10 + 20 + 5 + 3 = 38.
      const int32_t after = from + int32_t(richedit::BuildHyperlinkInstruction(info).size() + shown.size()) + 3;
      control->SetSelection(after, after);
      control->NotifyModifiedChanged();
    });
  }
  TdxBarItem* bookmarkName = item("TabInsertDoc_BookmarkName");
  if (TdxBarItem* bookmark = item("TabInsertDoc_Bookmark"); bookmark && bookmarkName) {
    OnEnter(bookmarkName, [bookmark](const QString&) { bookmark->Click(); });
    rule(bookmarkName, always);
    rule(bookmark, always);
    bookmark->SetOnClick([control, bookmarkName] {
      const QString name = bookmarkName->Text().trimmed();
      // Names as word processors take them: a letter first, then letters, digits or underscores.
      static const QRegularExpression valid(QStringLiteral("^\\p{L}[\\p{L}\\p{N}_]{0,39}$"));
      const auto [from, to] = control->Selection();
      // The pattern is tested first, so the editor gets no malformed name. It takes one letter and
      // up to 39 more characters, 40 in all, and fails an empty name. A false answer from
      // InsertBookmark leads to the same message. With a bare caret the length passed is 0.
      if (!valid.match(name).hasMatch() || !control->Editor().InsertBookmark(from, to - from, name.toStdU16String())) {
        ktv::platform::CurrentDialogs().MessageBox(
            control->window(), QStringLiteral("Bookmark"),
            QStringLiteral("\"%1\" cannot name a bookmark: a name begins with a letter, holds only letters, digits "
                           "and underscores, and no other bookmark may have it.").arg(name),
            ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
        return;
      }
      control->NotifyModifiedChanged();
    });
  }
  if (TdxBarItem* columns = item("TabPageLayoutDoc_Columns")) {
    rule(columns, always);
    const char* captions[] = {"One", "Two", "Three"};
    for (int count = 1; count <= 3; ++count) {
      TdxBarItem* sub = columns->AddSubItem(Kind::Button, QStringLiteral("TabPageLayoutDoc_Columns") + QLatin1String(captions[count - 1]),
                                            QLatin1String(captions[count - 1]));
      rule(sub, always);
      sub->SetOnClick([control, count] {
        auto& sections = control->Model().Sections;
        std::vector<richedit::ColumnsInfo> before;
        for (const richedit::Section& section : sections) before.push_back(section.Columns);
        // The first function puts the saved columns back and the second sets the new ones, so the
        // editor holds both directions of the change. The old values are copied beforehand because
        // the second function overwrites them.
        control->Editor().ApplyChange(
            [&sections, before] {
              // Both bounds are needed because the number of sections may no longer be what it was
              // when the columns were copied.
              for (size_t i = 0; i < sections.size() && i < before.size(); ++i) sections[i].Columns = before[i];
            },
            [&sections, count] {
              // All sections change, not just the one at the caret. The list of single columns is
              // emptied and equal widths are switched on, so no old widths remain beside the new
              // count.
              for (richedit::Section& section : sections) {
                section.Columns.ColumnCount = count;
                section.Columns.EqualWidthColumns = true;
                section.Columns.Columns.clear();
              }
            });
        control->DocumentChanged();
        control->NotifyModifiedChanged();
      });
    }
  }
  if (TdxBarItem* breaks = item("TabPageLayoutDoc_Breaks")) {
    rule(breaks, always);
    TdxBarItem* page = breaks->AddSubItem(Kind::Button, QStringLiteral("TabPageLayoutDoc_BreaksPage"), QStringLiteral("Page"));
    TdxBarItem* column = breaks->AddSubItem(Kind::Button, QStringLiteral("TabPageLayoutDoc_BreaksColumn"), QStringLiteral("Column"));
    TdxBarItem* section =
        breaks->AddSubItem(Kind::Button, QStringLiteral("TabPageLayoutDoc_BreaksSection"), QStringLiteral("Section (next page)"));
    // Inside a table only the column break is offered, so the parent item keeps its always rule;
    // otherwise that break could not be reached there.
    rule(page, notInTable);
    rule(column, always);
    rule(section, notInTable);
    // Page and column breaks are typed as the control characters U+000C and U+000E, on the same
    // road as other text; only the section break calls the editor directly.
    page->SetOnClick([control] { control->TypeText(QString(QChar(u'\f'))); });
    column->SetOnClick([control] { control->TypeText(QString(QChar(u'\u000E'))); });
    section->SetOnClick([edit] {
      edit([](richedit::DocumentEditor& editor, int32_t at) { return editor.InsertSectionBreak(at); }, 1);
    });
  }
}

void ViewerDocDX::UpdateCommands() {
  // The rules are asked again whenever showFont runs, thus at each selection or modified
  // notification. They should stay quick and must not change the selection or the document, or the
  // notifications would lead back here.
  for (const auto& [target, enabled] : rules_) target->SetEnabled(enabled());
}

}  // namespace ktv::docview
