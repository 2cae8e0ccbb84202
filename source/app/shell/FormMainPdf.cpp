// The PDF view's side of the window: the load with its password, the page
// information, the page buttons and box, the search box, the tools, the
// zoom limits and the links.
#include "app/shell/FormMain.h"

#include "app/shell/FormInstance.h"
#include "app/shell/FormPassword.h"
#include "app/shell/Quietly.h"
#include "components/ribbon/Ribbon.h"
#include "core/MessageBoxes.h"
#include "platform/system/Dialogs.h"
#include "platform/system/Process.h"

#include <QGuiApplication>
#include <QLayout>
#include <QUrl>

#include <cmath>
#include <exception>

namespace ktv::shell {

namespace {

// Compared with the whole text of the exception that Load throws. Only an exact match makes
// OpenInPdfViewer ask for a password; another message counts as a file that cannot be shown.
constexpr char kInvalidPassword[] = "Invalid password";
constexpr int kPdfMinZoom = 25;
// What Ctrl+F types.
constexpr char16_t kCtrlF = 6;

bool ControlHeld() { return QGuiApplication::keyboardModifiers() & Qt::ControlModifier; }

}  // namespace

// Connects the view's events to this window. Each callback holds the window's pointer, so the view
// must not raise events once the window is gone.
void TFormMain::AttachPdfView(PdfViewer& viewer) {
  viewer.OnUserInteraction = [this](PdfViewer::Interaction event) { PdfUserInteraction(event); };
  viewer.OnClickLink = [this](const QString& address) { PdfClickLink(address); };
  viewer.OnViewChange = [this] {
    // RefreshPdfPageInfo sets the flag while it reads the view and writes the page box. An event
    // raised in that time must not start a second refresh inside the first.
    if (!PdfPageRefreshing) RefreshPdfPageInfo();
  };
  viewer.OnImageLoaded = [this] {
    if (!PdfPageRefreshing) RefreshPdfPageInfo();
  };
  // The zoom comes by reference: the handler limits the value in place, and the view sees the
  // changed number.
  viewer.OnZoomIn = [this](double& zoom) { PdfZoomIn(zoom); };
  viewer.OnZoomOut = [this](double& zoom) { PdfZoomOut(zoom); };
  viewer.OnKeyPress = [this](QChar& key) { PdfViewKeyPress(key); };
}

// Loads with an empty password first, and asks for one only when the load reports that the
// password is wrong. The loop ends on a finished load, another error, a cancelled prompt or a
// second refusal. Cancel answers true, since a password exception leaves success at its starting
// value, so RunLoader goes on to show the empty view instead of trying the next viewer.
bool TFormMain::OpenInPdfViewer(PdfViewer& viewer, const QString& file) {
  QString password;
  bool typed = false;
  bool success = true;
  for (;;) {
    try {
      success = viewer.Load(file, password);
      break;
    } catch (const std::exception& error) {
      if (QLatin1String(error.what()) != QLatin1String(kInvalidPassword)) {
        // Not a password problem: the file cannot be shown as a PDF.
        success = false;
        break;
      }
    }
    // The typed password was refused too: one prompt is all an open gets.
    if (typed) {
      WarningBox("The password is incorrect. Please make sure that Caps Lock is not on by mistake, and try again.");
      success = false;
      break;
    }
    // Cancel keeps an empty view.
    if (!EnsureForm(FormPassword, this)->AskPassword(password)) break;
    typed = true;
  }
  // A refused password has had its own box above, so the damage message is kept for failures
  // without a typed password.
  if (!success && !typed) WarningBox("Error opening PDF file. Perhaps it is damaged?");
  return success;
}

// Runs after a successful load. The order matters: the layout gives the view its size, the fit
// depends on that size, and the zoom limit is taken from the fitted zoom.
void TFormMain::PdfShown(PdfViewer& viewer) {
  // The view takes its place in the panel before it is fitted.
  if (QWidget* panel = viewer.Widget()->parentWidget(); panel && panel->layout()) panel->layout()->activate();
  viewer.FitToWidth();
  // Zooming in may reach twice the fitted size, cut to a whole number: a fit at 80.7 gives a limit
  // of 161.
  PdfMaxZoom = int(viewer.Zoom() * 2);
  // The view counts pages from 0, the window from 1. Code that passes PdfCurrentPage back to the
  // view has to subtract again.
  PdfCurrentPage = viewer.PageIndex() + 1;
  PdfPageCount = viewer.PageCount();
  ShowPdfPageInfo();
}

// Takes page and count from the view after it moved by itself. The flag is up during the whole
// update, so events the update causes are ignored by the callbacks and by PdfUserInteraction.
void TFormMain::RefreshPdfPageInfo() {
  PdfPageRefreshing = true;
  PdfViewer* viewer = PdfView();
  if (viewer && viewer->PageCount() > 0) {
    PdfCurrentPage = viewer->PageIndex() + 1;
    PdfPageCount = viewer->PageCount();
  } else {
    // Without pages both numbers are -1, and neither the Prev nor the Next button then finds a
    // page to go to.
    PdfCurrentPage = -1;
    PdfPageCount = -1;
  }
  ShowPdfPageInfo();
  PdfPageRefreshing = false;
}

void TFormMain::ShowPdfPageInfo() {
  Item("TabHomePDF_Page_NumPages")->SetCaption(QStringLiteral("of ") + QString::number(PdfPageCount));
  Item("TabHomePDF_Page_CurrentPage")->SetText(QString::number(PdfCurrentPage));
  UpdateStatusBar();
}

void TFormMain::PdfUserInteraction(PdfViewer::Interaction event) {
  if (event == PdfViewer::Interaction::Other || PdfPageRefreshing) return;
  RefreshPdfPageInfo();
}

void TFormMain::PdfClickLink(const QString& address) {
  // Only web and mail addresses leave the program; a file, a folder or a
  // program named by a document is never started.
  const QString scheme = QUrl(address, QUrl::StrictMode).scheme().toLower();
  // An address without a scheme, such as a relative path, yields an empty one and is dropped here
  // as well.
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))
    return;
  ktv::platform::ShellOpen(address);
}

// Upper limit for the view's own zooming and for PdfZoomCommand. PdfMaxZoom changes with each fit
// to width, so it is no fixed number.
void TFormMain::PdfZoomIn(double& zoom) {
  if (zoom > PdfMaxZoom) zoom = PdfMaxZoom;
}

void TFormMain::PdfZoomOut(double& zoom) {
  if (zoom < kPdfMinZoom) zoom = kPdfMinZoom;
}

// The character comes only from Ctrl+F, so it alone asks for the search box.
void TFormMain::PdfViewKeyPress(QChar& key) {
  if (key.unicode() == kCtrlF) PostMessage(MSG_FOCUS_SEARCH);
}

// The index counts from 0 and is passed on without a range check, so the callers keep it within
// the document.
void TFormMain::GoToPdfPage(int index) {
  if (CurrentViewer != VIEWER_PDF) return;
  Quietly([this, index] {
    if (PdfViewer* viewer = PdfView()) viewer->SetPageIndex(index);
  });
}

void TFormMain::ButtonStartClick() { GoToPdfPage(0); }

void TFormMain::ButtonPrevClick() {
  // Page 5 has index 4, so the page before it has index 3, which is 5 - 2. On page 1 nothing
  // happens.
  if (PdfCurrentPage >= 2) GoToPdfPage(PdfCurrentPage - 2);
}

void TFormMain::ButtonNextClick() {
  // The 1-based number of this page is the 0-based index of the next: from page 5, index 5 shows
  // page 6.
  if (PdfCurrentPage < PdfPageCount) GoToPdfPage(PdfCurrentPage);
}

void TFormMain::ButtonLastClick() { GoToPdfPage(PdfPageCount - 1); }

// Handles a key in the page box before the box does. Setting key to 0 swallows it; returning with
// key untouched lets the box act on it.
void TFormMain::TabHomePDF_Page_CurrentPageKeyDown(int& key) {
  const QString text = Item("TabHomePDF_Page_CurrentPage")->Text().trimmed();
  bool whole = true;
  // An empty box counts as page 1, so Enter there goes to the first page. Text that is no whole
  // number clears the flag.
  const int number = text.isEmpty() ? 1 : text.toInt(&whole);
  if (!whole) {
    key = 0;
    return;
  }
  const bool passes = key == Qt::Key_Backspace || key == Qt::Key_Left || key == Qt::Key_Right ||
                      key == Qt::Key_Delete || (key >= Qt::Key_0 && key <= Qt::Key_9);
  if (passes) return;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // A number outside the document is ignored: with 9 pages, 12 followed by Enter moves nothing.
    if (number >= 1 && number <= PdfPageCount) {
      PdfCurrentPage = number;
      if (PdfViewer* viewer = PdfView()) Quietly([viewer, number] { viewer->SetPageIndex(number - 1); });
    }
  } else if (key == Qt::Key_F && ControlHeld()) {
    PostMessage(MSG_FOCUS_SEARCH);
  }
  key = 0;
}

// Enter searches for the text from the start and remembers it, so that Find Next then continues
// from that match.
void TFormMain::TabHomePDF_Search_EditTextKeyDown(int& key) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter) {
    // Another key may change the text. Forgetting the last search makes ButtonFindNextClick start
    // a new one.
    LastSearchText.clear();
    return;
  }
  const QString text = Item("TabHomePDF_Search_EditText")->Text();
  if (PdfViewer* viewer = PdfView(); viewer && CurrentViewer == VIEWER_PDF && !text.isEmpty()) viewer->Find(text);
  LastSearchText = text;
  key = 0;
}

void TFormMain::ButtonFindPrevClick() {
  if (CurrentViewer != VIEWER_PDF) return;
  Quietly([this] {
    if (PdfViewer* viewer = PdfView()) viewer->FindNext(true);
  });
}

// Searches forward from the current match; a changed text starts anew.
void TFormMain::ButtonFindNextClick() {
  if (CurrentViewer != VIEWER_PDF) return;
  const QString text = Item("TabHomePDF_Search_EditText")->Text();
  Quietly([this, &text] {
    PdfViewer* viewer = PdfView();
    if (!viewer || text.isEmpty()) return;
    if (text != LastSearchText)
      viewer->Find(text);
    else
      viewer->FindNext(false);
  });
  // Stored only after the comparison above; stored earlier, the texts would be equal and a new
  // text would never reach Find.
  LastSearchText = text;
}

void TFormMain::TabHomePDF_Tools_ButtonSelectClick() {
  if (PdfViewer* viewer = PdfView()) viewer->SetTool(PdfViewer::Tool::Select);
}

void TFormMain::TabHomePDF_Tools_ButtonScrollClick() {
  if (PdfViewer* viewer = PdfView()) viewer->SetTool(PdfViewer::Tool::Scroll);
}

void TFormMain::RotatePdfPage(bool clockwise) {
  if (CurrentViewer != VIEWER_PDF) return;
  Quietly([this, clockwise] {
    // Rotation runs from 0 to 3. Turning left adds 3 rather than subtracting 1, which keeps the
    // sum from going negative: from 0 it gives 3, and from 3 it gives 2.
    if (PdfViewer* viewer = PdfView()) viewer->SetRotation((viewer->Rotation() + (clockwise ? 1 : 3)) % 4);
  });
}

// Gives the PDF tab's buttons their handlers. The zoom buttons call the same handlers as those of
// the image tab, while the two text boxes get key handlers instead of a click.
void TFormMain::BindPdfCommands() {
  const std::pair<const char*, std::function<void()>> buttons[] = {
      {"TabHomePDF_Tools_ButtonSelect", [this] { TabHomePDF_Tools_ButtonSelectClick(); }},
      {"TabHomePDF_Tools_ButtonScroll", [this] { TabHomePDF_Tools_ButtonScrollClick(); }},
      {"TabHomePDF_Tools_ButtonCopy", [this] { CopySelection(); }},
      {"TabHomePDF_Tools_ButtonFirst", [this] { ButtonStartClick(); }},
      {"TabHomePDF_Tools_ButtonPrev", [this] { ButtonPrevClick(); }},
      {"TabHomePDF_Tools_ButtonNext", [this] { ButtonNextClick(); }},
      {"TabHomePDF_Tools_ButtonLast", [this] { ButtonLastClick(); }},
      {"TabHomePDF_Search_ButtonPrev", [this] { ButtonFindPrevClick(); }},
      {"TabHomePDF_Search_ButtonNext", [this] { ButtonFindNextClick(); }},
      {"TabHomePDF_Zoom_ButtonFitWidth", [this] { ButtonZoomActualClick(); }},
      {"TabHomePDF_Zoom_ButtonZoomIn", [this] { ButtonZoomInClick(); }},
      {"TabHomePDF_Zoom_ButtonZoomOut", [this] { ButtonZoomOutClick(); }},
      {"TabHomePDF_Rotate_ButtonRotateLeft", [this] { RotatePdfPage(false); }},
      {"TabHomePDF_Rotate_ButtonRotateRight", [this] { RotatePdfPage(true); }},
  };
  for (const auto& [name, handler] : buttons) SetControlActions(Item(QLatin1String(name)), nullptr, true, handler);
  Item("TabHomePDF_Page_CurrentPage")->SetOnKeyDown([this](int& key) { TabHomePDF_Page_CurrentPageKeyDown(key); });
  Item("TabHomePDF_Search_EditText")->SetOnKeyDown([this](int& key) { TabHomePDF_Search_EditTextKeyDown(key); });
}

// The zoom commands' PDF rows.
void TFormMain::PdfZoomCommand(int step) {
  PdfViewer* viewer = PdfView();
  if (!viewer) return;
  if (step == 0) {
    viewer->FitToWidth();
    PdfMaxZoom = int(viewer->Zoom());
    return;
  }
  // The new zoom is a whole number: 83.7 with a step of 10 becomes 93. A step down that ends at 13
  // is lifted to 25 by PdfZoomOut.
  double zoom = std::trunc(viewer->Zoom() + step);
  if (step > 0) {
    if (zoom > PdfMaxZoom) zoom = PdfMaxZoom;
    PdfZoomIn(zoom);
  } else {
    if (zoom < 10) zoom = 10;
    PdfZoomOut(zoom);
  }
  viewer->SetZoom(zoom);
}

}  // namespace ktv::shell
