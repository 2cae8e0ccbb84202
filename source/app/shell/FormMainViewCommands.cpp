// The window's own view commands: zoom and rotate, copy and the context
// menu, select and search in the text viewer, Ctrl+F, the image home tab of
// a picture in the text viewer, and the About and Settings buttons.  Each
// command acts on the viewer CurrentViewer names.
#include "app/shell/FormMain.h"

#include <QShortcut>

#include "app/shell/FormAbout.h"
#include "app/shell/FormSettings.h"
#include "app/shell/Quietly.h"
#include "components/ribbon/Ribbon.h"
#include "platform/system/Clipboard.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>

#include <cmath>
#include <exception>

namespace ktv::shell {

// Declared here rather than through a header, so the signature must stay in step with the
// definition. The first of each pair is a ribbon item name, the one part BindTextImageTab uses.
const std::vector<std::pair<const char*, const char*>>& ImageEditingBindings();

namespace {

constexpr int kZoomStep = 10;
// The smallest picture scale of the text viewer that zoom out still lowers.
constexpr int kTextScaleFloor = 20;

}  // namespace

// Connects the ribbon items, the search box and the context menu to the methods below. The ribbon
// and the viewer panel must exist by then. Running it a second time would make a second menu and
// connect the panel's signal twice.
void TFormMain::BindViewCommands() {
  BindPdfCommands();
  SetControlActions(Item("TabHomeText_Tools_ButtonCopy"), nullptr, true, [this] { CopySelection(); });
  SetControlActions(Item("TabHomeText_Tools_ButtonSelectAll"), nullptr, true, [this] {
    // The viewer is looked up at the click, not at binding time, so the binding holds whether or
    // not a text viewer exists yet.
    if (TextViewer* text = ViewerAT()) text->SelectAll();
  });
  SetControlActions(Item("TabHomeText_Tools_ButtonSelectNone"), nullptr, true, [this] {
    if (TextViewer* text = ViewerAT()) text->SelectNone();
  });
  // The key comes by reference, which lets the handler change what the caller sees afterwards.
  Item("TabHomeText_Search_EditText")->SetOnKeyDown([this](int& key) { TabHomeText_Search_EditTextKeyDown(key); });
  SetControlActions(Item("TabHomeText_Search_ButtonFindNext"), nullptr, true,
                    [this] { TabHomeText_Search_ButtonFindNextClick(); });
  SetControlActions(Item("TabHomeText_Search_ButtonFindPrev"), nullptr, true, [this] {
    // True searches backwards. This button leaves LastSearchText as it is, so a following Find
    // Next goes on from the same search.
    if (TextViewer* text = ViewerAT()) text->FindNext(true);
  });

  // Three file tabs each have their own pair of About and Settings buttons, and all of them open
  // the same two dialogs.
  for (const char* name : {"TabFileGeneral_App_ButtonAbout", "TabFileDoc_App_ButtonAbout",
                           "TabFileSpreadsheet_App_ButtonAbout"})
    SetControlActions(Item(name), nullptr, true, [this] { ShowFormAbout(this); });
  for (const char* name : {"TabFileGeneral_App_ButtonSettings", "TabFileDoc_App_ButtonSettings",
                           "TabFileSpreadsheet_App_ButtonSettings"})
    SetControlActions(Item(name), nullptr, true, [this] { ShowFormSettings(this); });

  // The context menu of the viewer panel.
  rightClickMenu_ = new QMenu(this);
  rightClickMenu_->setObjectName(QStringLiteral("RightClickMenu"));
  QAction* copy = rightClickMenu_->addAction(QStringLiteral("Copy selected"));
  copy->setObjectName(QStringLiteral("RightClickMenu_CopySelected"));
  connect(copy, &QAction::triggered, this, [this] { CopySelection(); });
  // aboutToShow comes just before the menu appears, so the entry is enabled or disabled by the
  // selection of that moment.
  connect(rightClickMenu_, &QMenu::aboutToShow, this, [this] { UpdateCopyMenuItem(); });
  // With this policy Qt emits customContextMenuRequested instead of calling the panel's
  // contextMenuEvent. The position arrives in panel coordinates, while popup() wants screen
  // coordinates, hence mapToGlobal.
  panelViewer_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(panelViewer_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { rightClickMenu_->popup(panelViewer_->mapToGlobal(at)); });
}

void TFormMain::ButtonZoomActualClick() {
  Quietly([this] {
    if (CurrentViewer == VIEWER_PDF) {
      // PdfZoomCommand takes a signed step; 0 stands for the actual size.
      PdfZoomCommand(0);
    } else if (CurrentViewer == VIEWER_IMAGE) {
      if (ImageViewer* image = ImageView()) image->SetZoom(100);
    } else if (CurrentViewer == VIEWER_TEXT) {
      if (TextViewer* text = ViewerAT()) text->SetImageScale(100);
    }
  });
}

void TFormMain::ButtonZoomInClick() {
  Quietly([this] {
    if (CurrentViewer == VIEWER_PDF) {
      PdfZoomCommand(kZoomStep);
    } else if (CurrentViewer == VIEWER_IMAGE) {
      if (ImageViewer* image = ImageView()) image->SetZoom(image->Zoom() + kZoomStep);
    } else if (CurrentViewer == VIEWER_TEXT) {
      TextViewer* text = ViewerAT();
      // The step is added, not multiplied: 100 goes to 110 and then 120. Plain text in the text
      // viewer is left alone, since the scale belongs to a picture.
      if (text && text->IsImage()) text->SetImageScale(text->ImageScale() + kZoomStep);
    }
  });
}

void TFormMain::ButtonZoomOutClick() {
  Quietly([this] {
    if (CurrentViewer == VIEWER_PDF) {
      PdfZoomCommand(-kZoomStep);
    } else if (CurrentViewer == VIEWER_IMAGE) {
      // The view ignores a zoom of 0 or below.
      if (ImageViewer* image = ImageView()) image->SetZoom(image->Zoom() - kZoomStep);
    } else if (CurrentViewer == VIEWER_TEXT) {
      TextViewer* text = ViewerAT();
      // From 100 the scale goes down in tens to 20 and once more to 10. At 10 the test fails and
      // the scale stays, so it cannot reach 0.
      if (text && text->IsImage() && text->ImageScale() >= kTextScaleFloor)
        text->SetImageScale(text->ImageScale() - kZoomStep);
    }
  });
}

// Bound to the rotate items by BindTextImageTab. The current viewer is checked too, because the
// text viewer may still hold a picture while another viewer is in front.
void TFormMain::RotateTextPicture(bool clockwise) {
  Quietly([this, clockwise] {
    TextViewer* text = ViewerAT();
    if (CurrentViewer == VIEWER_TEXT && text && text->IsImage()) text->RotateImage(clockwise);
  });
}

QString TFormMain::TextSelection() const {
  TextViewer* text = ViewerAT();
  return text ? text->SelectedText() : QString();
}

// The PDF viewer fills the clipboard itself, whereas for text the selection is fetched and set
// here. With other viewers the call does nothing.
void TFormMain::CopySelection() {
  if (CurrentViewer == VIEWER_PDF) {
    if (PdfViewer* pdf = PdfView()) pdf->CopyToClipboard();
    return;
  }
  if (CurrentViewer != VIEWER_TEXT) return;
  Quietly([this] { ktv::platform::SetClipboardText(TextSelection()); });
}

void TFormMain::UpdateCopyMenuItem() {
  // Found by the object name given in BindViewCommands, so both places must use the same name.
  QAction* copy = rightClickMenu_->findChild<QAction*>(QStringLiteral("RightClickMenu_CopySelected"));
  bool enabled = false;
  // This runs from a Qt signal, and an exception must not travel through Qt's event handling. If
  // the selection cannot be read the entry is disabled.
  try {
    enabled = (CurrentViewer == VIEWER_TEXT && !TextSelection().isEmpty()) ||
              (CurrentViewer == VIEWER_PDF && PdfView() && PdfView()->CanCopy());
  } catch (const std::exception&) {
    enabled = false;
  }
  copy->setEnabled(enabled);
}

// Return starts a new search from the box. Any other key empties LastSearchText, so the next Find
// Next begins with FindFirst: after a search for "abc", even moving the cursor in the box starts
// the search over.
void TFormMain::TabHomeText_Search_EditTextKeyDown(int& key) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter) {
    LastSearchText.clear();
    return;
  }
  const QString boxText = Item("TabHomeText_Search_EditText")->Text();
  if (TextViewer* text = ViewerAT(); text && !boxText.isEmpty()) text->FindFirst(boxText);
  LastSearchText = boxText;
  // Return is used up here, and the caller gets 0 back in its place.
  key = 0;
}

void TFormMain::TabHomeText_Search_ButtonFindNextClick() {
  const QString boxText = Item("TabHomeText_Search_EditText")->Text();
  if (TextViewer* text = ViewerAT(); text && !boxText.isEmpty()) {
    // The same text as last time goes on to the next hit, a different one starts afresh. The
    // comparison minds letter case, so "ABC" after "abc" is a new search. With an empty box
    // nothing is searched and the remembered text becomes empty too.
    if (boxText != LastSearchText)
      text->FindFirst(boxText);
    else
      text->FindNext(false);
  }
  LastSearchText = boxText;
}

void TFormMain::keyPressEvent(QKeyEvent* event) {
  // An F that reaches the window is used up with or without Ctrl, but just Ctrl posts the message.
  // The modifiers are tested as bits, so Ctrl+Shift+F counts as well.
  if (event->key() == Qt::Key_F) {
    if (event->modifiers() & Qt::ControlModifier) PostMessage(MSG_FOCUS_SEARCH);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Makes one QShortcut per key, owned by the window. The actions look at CurrentViewer when the key
// is pressed, so the shortcuts need no rebinding when the viewer changes.
void TFormMain::BindKeys() {
  auto add = [this](const QKeySequence& keys, std::function<void()> run) {
    auto* shortcut = new QShortcut(keys, this);
    // PortableText does not depend on the language of the system, so Ctrl+O gives the stable name
    // "Key_Ctrl+O".
    shortcut->setObjectName(QStringLiteral("Key_") + keys.toString(QKeySequence::PortableText));
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(run));
  };
  add(QKeySequence::Open, [this] { OpenFileWithDialog(); });
  add(QKeySequence::Save, [this] {
    if (CurrentViewer != VIEWER_NONE) SaveCurrentFile();
  });
  // Documents and workbooks print from their own file tabs.
  add(QKeySequence::Print, [this] {
    if (CurrentViewer == VIEWER_DOC || CurrentViewer == VIEWER_SPREADSHEET) {
      const char* print = CurrentViewer == VIEWER_DOC ? "TabFileDoc_ButtonPrint" : "TabFileSpreadSheet_ButtonPrint";
      // Going through the ribbon item keeps the key in line with the button: a disabled or absent
      // item means no printing.
      if (TdxBarItem* item = Item(QLatin1String(print)); item && item->Enabled()) item->Click();
    } else if (CurrentViewer != VIEWER_NONE) {
      PrintCurrentFile();
    }
  });
  // Ctrl+F is the window's key handler's; F11 and Esc are the keyboard
  // hook's, and only while a video plays.
  for (const QKeySequence& in : {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
                                 QKeySequence(Qt::Key_Plus)})
    add(in, [this] { ZoomKey(1); });
  // Minus gets by with two forms. Plus has Ctrl+= as a third, because on many keyboards plus is
  // the shifted equals key.
  for (const QKeySequence& out : {QKeySequence(Qt::CTRL | Qt::Key_Minus), QKeySequence(Qt::Key_Minus)})
    add(out, [this] { ZoomKey(-1); });
  add(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { ZoomKey(0); });
}

// Zoom in (1), out (-1) or to 100 % (0) of the shown viewer.
void TFormMain::ZoomKey(int step) {
  switch (CurrentViewer) {
    case VIEWER_IMAGE:
    case VIEWER_TEXT:
    case VIEWER_PDF:
      if (step > 0) ButtonZoomInClick();
      else if (step < 0) ButtonZoomOutClick();
      else ButtonZoomActualClick();
      break;
    case VIEWER_SPREADSHEET:
    case VIEWER_DOC: {
      // The item name is put together from prefix and direction: a document with step 1 gives
      // "TabViewDoc_ZoomIn", a spreadsheet with step 0 gives "TabHomeSpreadSheet_Zoom100".
      const QString prefix =
          CurrentViewer == VIEWER_DOC ? QStringLiteral("TabViewDoc_Zoom") : QStringLiteral("TabHomeSpreadSheet_Zoom");
      if (TdxBarItem* item = Item(prefix + (step > 0 ? QStringLiteral("In") : step < 0 ? QStringLiteral("Out") : QStringLiteral("100"))))
        item->Click();
      break;
    }
    default: break;
  }
  // The first panel shows the PDF zoom, so it has to be refreshed after the step.
  UpdateStatusBar();
}

// Page keys of the PDF view: a page back or on, the first or the last page.
bool TFormMain::PdfPageKey(int key) {
  // True tells the caller that the key was used; other keys give false and are left to it.
  switch (key) {
    case Qt::Key_PageUp: ButtonPrevClick(); return true;
    case Qt::Key_PageDown: ButtonNextClick(); return true;
    case Qt::Key_Home: ButtonStartClick(); return true;
    case Qt::Key_End: ButtonLastClick(); return true;
    default: return false;
  }
}

// Lends the image viewer's home tab to a picture shown in the text viewer: first the items that
// work here are bound to this window, then the remaining editing items are switched off.
void TFormMain::BindTextImageTab() {
  Tab("dxRibbonTabHomeImage")->SetVisible(true);
  Tab("dxRibbonTabHomeImage")->SetActive(true);
  dxRibbon1->setVisible(true);
  // Rotate has an empty handler because it merely opens its two sub-items. These items must all
  // exist, unlike those in the loops below, which are tested for null.
  const std::pair<const char*, std::function<void()>> own[] = {
      {"TabHomeImage_Zoom_ZoomToActual", [this] { ButtonZoomActualClick(); }},
      {"TabHomeImage_Zoom_ZoomIn", [this] { ButtonZoomInClick(); }},
      {"TabHomeImage_Zoom_ZoomOut", [this] { ButtonZoomOutClick(); }},
      {"TabHomeImage_Image_Rotate", {}},
      {"TabHomeImage_Image_Rotate_RotateLeft", [this] { RotateTextPicture(false); }},
      {"TabHomeImage_Image_Rotate_RotateRight", [this] { RotateTextPicture(true); }},
  };
  // Remembers what was just bound, since ImageEditingBindings may list the same names and the next
  // loop would otherwise take their handlers away.
  QSet<QString> ownNames;
  for (const auto& [name, handler] : own) {
    ownNames.insert(QLatin1String(name));
    SetControlActions(Item(QLatin1String(name)), nullptr, true, handler);
    Item(QLatin1String(name))->SetVisible(true);
  }
  for (const auto& [name, action] : ImageEditingBindings()) {
    if (ownNames.contains(QLatin1String(name))) continue;
    TdxBarItem* item = Item(QLatin1String(name));
    if (item) SetControlActions(item, nullptr, false, {});
  }
  for (const char* name : {"TabHomeImage_Clipboard_Cut", "TabHomeImage_Clipboard_Copy"})
    if (TdxBarItem* item = Item(QLatin1String(name))) SetControlActions(item, nullptr, false, {});
}

}  // namespace ktv::shell
