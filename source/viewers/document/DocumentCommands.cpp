// The document viewer's commands on the document tabs: the file tab's save,
// print, preview and page setup; the home tab's history, clipboard, font,
// paragraph and find-and-replace groups; the view tab's zoom.
#include "viewers/document/DocumentViewerComponent.h"

#include "components/ribbon/Ribbon.h"
#include "components/richedit/view/RichEditControl.h"
#include "platform/system/Dialogs.h"

#include <QDate>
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
    {"dxRibbonTabHomeDoc", "Editing", Kind::Edit, "TabHomeDoc_ReplaceText", "Replace with", nullptr},
    {"dxRibbonTabHomeDoc", "Editing", Kind::Button, "TabHomeDoc_Replace", "Replace", nullptr},
    {"dxRibbonTabHomeDoc", "Editing", Kind::Button, "TabHomeDoc_ReplaceAll", "Replace all", nullptr},
    {"dxRibbonTabInsertDoc", "Text", Kind::LargeButton, "TabInsertDoc_DateTime", "Date", nullptr},
    {"dxRibbonTabInsertDoc", "Symbols", Kind::SubItem, "TabInsertDoc_Symbol", "Symbol", nullptr},
    {"dxRibbonTabPageLayoutDoc", "Page Setup", Kind::LargeButton, "TabPageLayoutDoc_Portrait", "Portrait", nullptr},
    {"dxRibbonTabPageLayoutDoc", "Page Setup", Kind::LargeButton, "TabPageLayoutDoc_Landscape", "Landscape", nullptr},
    {"dxRibbonTabPageLayoutDoc", "Page Setup", Kind::SubItem, "TabPageLayoutDoc_Margins", "Margins", nullptr},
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
    {"TabInsertDoc_DateTime", "x-office-calendar"}, {"TabInsertDoc_Symbol", "insert-text"},
    {"TabPageLayoutDoc_Portrait", "x-office-document"}, {"TabPageLayoutDoc_Landscape", "object-rotate-right"},
    {"TabPageLayoutDoc_Margins", "document-page-setup"}, {"TabPageLayoutDoc_PageSetup", "document-page-setup"},
    {"TabReviewDoc_WordCount", "accessories-text-editor"}, {"TabViewDoc_ZoomOut", "zoom-out"},
    {"TabViewDoc_Zoom100", "zoom-original"}, {"TabViewDoc_ZoomIn", "zoom-in"},
};

// Runs handler with the item's text when Enter is pressed in it.
void OnEnter(TdxBarItem* item, std::function<void(const QString&)> handler) {
  item->SetOnKeyDown([item, handler](int& key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
    key = 0;
    handler(item->Text());
  });
}

}  // namespace

void ViewerDocDX::AddCommands(TdxRibbon& ribbon) {
  if (commandsAdded_) return;
  commandsAdded_ = true;
  richedit::view::RichEditControl* control = control_;
  ribbon.BeginUpdate();
  for (const TdxRibbonCommandRow& row : kCommandRows) {
    TdxBarItem* item = AddRibbonCommand(ribbon, row);
    if (item && row.action) item->SetAction(control->FindAction(QLatin1String(row.action)));
  }
  auto item = [&ribbon](const char* name) { return ribbon.FindItem(QLatin1String(name)); };
  for (const auto& [name, icon] : kIcons)
    if (TdxBarItem* found = item(name)) found->SetIconName(QLatin1String(icon));
  item("TabFileDoc_ButtonSave")->SetOnClick([this, control] { Save(control->window()); });
  item("TabFileDoc_ButtonSaveAs")->SetOnClick([this, control] { SaveAs(control->window()); });
  OnEnter(item("TabHomeDoc_FontName"), [control](const QString& text) { control->SetFontName(text); });
  OnEnter(item("TabHomeDoc_FontSize"), [control](const QString& text) { control->SetFontSize(text); });
  TdxBarItem* find = item("TabHomeDoc_FindText");
  TdxBarItem* replace = item("TabHomeDoc_ReplaceText");
  OnEnter(find, [control](const QString& text) { control->Find(text, true); });
  OnEnter(replace, [](const QString&) {});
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
  for (const auto& [caption, character] : symbols)
    if (symbol)
      symbol->AddSubItem(Kind::Button, QStringLiteral("TabInsertDoc_Symbol_") + QString(QLatin1String(caption)).remove(' '),
                       QString(QChar(character)) + QStringLiteral("  ") + QLatin1String(caption))
        ->SetOnClick([control, character] { control->TypeText(QString(QChar(character))); });
  bind("TabPageLayoutDoc_Portrait", [control] { control->SetLandscape(false); });
  bind("TabPageLayoutDoc_Landscape", [control] { control->SetLandscape(true); });
  TdxBarItem* margins = item("TabPageLayoutDoc_Margins");
  // Twips: Normal one inch, Narrow half an inch, Wide two inches at the sides.
  const std::pair<const char*, richedit::MarginsInfo> presets[] = {
      {"Normal", {1440, 1440, 1440, 1440}}, {"Narrow", {720, 720, 720, 720}}, {"Wide", {2880, 2880, 1440, 1440}}};
  for (const auto& [caption, preset] : presets)
    if (margins)
      margins->AddSubItem(Kind::Button, QStringLiteral("TabPageLayoutDoc_Margins") + QLatin1String(caption), QLatin1String(caption))
        ->SetOnClick([control, preset = preset] { control->SetMargins(preset); });
  bind("TabReviewDoc_WordCount", [control] {
    const QString text = control->PlainText();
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
  auto showFont = [control, fontName, fontSize] {
    const QFont font = richedit::view::LayoutFont(control->CaretCharacterProperties());
    fontName->SetText(font.families().value(0));
    fontSize->SetText(QString::number(font.pointSizeF()));
  };
  for (std::function<void()>* notify : {&control->OnSelectionChanged, &control->OnModifiedChanged})
    *notify = [before = *notify, showFont] {
      if (before) before();
      showFont();
    };
  showFont();
  ribbon.EndUpdate();
}

}  // namespace ktv::docview
