// The viewer table: how the main window makes, prepares, loads, resets,
// saves, prints and reports each kind of viewer.  The rows follow the kind
// numbers; a kind without a row (-1, 0, 5, 7) is tried as text.
#include "app/shell/ViewerTable.h"

#include "app/shell/FormMain.h"
#include "components/ribbon/Ribbon.h"
#include "core/DebugLog.h"

#include <QWidget>

#include <exception>
#include <utility>

namespace ktv::shell {

using ktv::core::kLogGeneral;
using viewers::RegisteredViewers;
using viewers::ViewerMaker;
using viewers::ViewerMakers;

namespace {

// The text viewer's message shown when no mode was detected.
constexpr int kTextMessageDumpShown = 10;

// The viewer made by the maker registered for a kind; null without one.
template <typename T, ViewerMaker<T> ViewerMakers::*maker>
std::unique_ptr<Viewer> MadeBy(QWidget* parent) {
  // The maker is a template argument, not a captured value, because ViewerRow::make is a plain
  // function pointer. Each instantiation is a separate function whose address fits it.
  const ViewerMaker<T>& make = RegisteredViewers().*maker;
  if (!make) return nullptr;
  return make(parent);
}

// Used by reset steps, where a failing viewer must not stop the change to the next file. The
// statements after the one that throws are skipped, so the order inside a step matters. Only
// exceptions derived from std::exception are dropped.
void IgnoringErrors(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception&) {
  }
}

// The cast is not checked at run time. It holds because a row's functions are meant to receive the
// viewer its own make produced; passing a viewer of another kind would be undefined behaviour.
template <typename T>
T& As(Viewer& viewer) {
  return static_cast<T&>(viewer);
}

}  // namespace

// The table is built on the first call and stays constant afterwards, so references and pointers
// to its rows remain valid. Each block sets only what differs from the defaults in ViewerRow; a
// new field therefore needs a default that suits the rows that do not mention it.
const std::vector<ViewerRow>& TFormMain::ViewerTable() {
  static const std::vector<ViewerRow> rows = [] {
    std::vector<ViewerRow> table;
    ViewerRow pdf;
    pdf.kind = VIEWER_PDF;
    pdf.stateName = "pdf";
    pdf.make = MadeBy<PdfViewer, &ViewerMakers::pdf>;
    pdf.prepare = [](TFormMain& form, Viewer& viewer) {
      As<PdfViewer>(viewer).ClearAll();
      form.AttachPdfView(As<PdfViewer>(viewer));
      form.ShowWidget(viewer.Widget());
    };
    pdf.tabs = {"dxRibbonTabHomePDF"};
    // The PDF tab is named only in the steps after a success, so a file the viewer refuses does
    // not bring it up.
    pdf.ribbon.fileTabAfter = true;
    pdf.ribbon.buttonsAfter = FileButtons{true, true, true};
    pdf.ribbon.tabsAfter = {"dxRibbonTabHomePDF"};
    pdf.ribbon.activeAfter = "dxRibbonTabHomePDF";
    pdf.take = [](TFormMain& form, Viewer& viewer, const QString&, const QString& file) {
      return form.OpenInPdfViewer(As<PdfViewer>(viewer), file);
    };
    pdf.shown = [](TFormMain& form, Viewer& viewer) { form.PdfShown(As<PdfViewer>(viewer)); };
    // The widget is hidden before the content is cleared, so an error from ClearAll still leaves
    // the old file out of sight.
    pdf.reset = [](TFormMain&, Viewer* viewer) {
      if (viewer) IgnoringErrors([viewer] {
          viewer->Widget()->hide();
          As<PdfViewer>(*viewer).ClearAll();
        });
    };
    pdf.print = PrintRoad::ByViewer;
    table.push_back(std::move(pdf));

    ViewerRow document;
    document.kind = VIEWER_DOC;
    document.stateName = "document";
    document.make = MadeBy<DocumentViewer, &ViewerMakers::document>;
    document.prepare = [](TFormMain& form, Viewer& viewer) {
      As<DocumentViewer>(viewer).AddCommands(*form.dxRibbon1);
      form.ShowWidget(viewer.Widget());
    };
    document.tabs = {kDocumentTabs};
    document.ribbon.tabsBefore = {kDocumentTabs};
    document.ribbon.activeAfter = "dxRibbonTabHomeDoc";
    document.take = [](TFormMain&, Viewer& viewer, const QString& ext, const QString& file) {
      // Loading reports no result here, so a failure has to arrive as an exception; the row keeps
      // guarded at its default of true, which turns that into a failed attempt.
      As<DocumentViewer>(viewer).LoadByExtension(file, ext);
      return true;
    };
    document.reset = [](TFormMain&, Viewer* viewer) {
      if (!viewer) return;
      viewer->Widget()->hide();
      As<DocumentViewer>(*viewer).CreateNewDocument();
    };
    document.modifiedCaption = "Document modified";
    document.print = PrintRoad::OnOwnTabs;
    table.push_back(std::move(document));

    ViewerRow text;
    text.kind = VIEWER_TEXT;
    text.stateName = "text";
    text.make = MadeBy<TextViewer, &ViewerMakers::text>;
    text.prepare = [](TFormMain& form, Viewer& viewer) {
      form.ShowWidget(viewer.Widget());
      As<TextViewer>(viewer).SetMessageText(kTextMessageDumpShown, QString());
    };
    // The image tab is listed as well because this viewer can end up showing a picture, and hiding
    // the viewer tabs must then cover both.
    text.tabs = {"dxRibbonTabHomeText", "dxRibbonTabHomeImage"};
    text.ribbon.fileTabBefore = true;
    text.ribbon.buttonsAfter = FileButtons{true, true, true};
    text.onePage = true;
    text.handOver = [](TFormMain& form, const QString& ext, const QString& file) {
      return form.ShowMailParts(ext, file);
    };
    text.take = [](TFormMain&, Viewer& viewer, const QString&, const QString& file) {
      // The viewer says itself when it cannot open the file (missing, not a
      // regular file, unreadable); the text attempt takes the file all the same.
      As<TextViewer>(viewer).Open(file);
      return true;
    };
    // Which tab belongs to the file is known only after the load, so it is chosen here and the row
    // leaves ribbon.tabsAfter and activeAfter unset.
    text.shown = [](TFormMain& form, Viewer& viewer) {
      if (As<TextViewer>(viewer).IsImage()) {
        form.BindTextImageTab();
        return;
      }
      form.Tab("dxRibbonTabHomeText")->SetVisible(true);
      form.Tab("dxRibbonTabHomeText")->SetActive(true);
    };
    text.noticeFollows = true;
    text.reset = [](TFormMain&, Viewer* viewer) {
      if (!viewer) return;
      viewer->Widget()->hide();
      As<TextViewer>(*viewer).Open(QString());
    };
    text.print = PrintRoad::ByViewer;
    table.push_back(std::move(text));

    ViewerRow spreadsheet;
    spreadsheet.kind = VIEWER_SPREADSHEET;
    spreadsheet.stateName = "spreadsheet";
    spreadsheet.make = MadeBy<SpreadsheetViewer, &ViewerMakers::spreadsheet>;
    spreadsheet.prepare = [](TFormMain& form, Viewer& viewer) {
      As<SpreadsheetViewer>(viewer).AddCommands(*form.dxRibbon1);
      form.ShowWidget(viewer.Widget());
    };
    spreadsheet.tabs = {kSpreadsheetTabs};
    spreadsheet.ribbon.tabsBefore = {kSpreadsheetTabs};
    spreadsheet.ribbon.buttonsBefore = FileButtons{true, true, true};
    spreadsheet.ribbon.activeAfter = "dxRibbonTabHomeSpreadsheet";
    spreadsheet.onePage = true;
    // As with documents, true is returned whenever the load does not throw.
    spreadsheet.take = [](TFormMain&, Viewer& viewer, const QString&, const QString& file) {
      As<SpreadsheetViewer>(viewer).LoadFromFile(file);
      return true;
    };
    spreadsheet.reset = [](TFormMain&, Viewer* viewer) {
      if (viewer) IgnoringErrors([viewer] {
          viewer->Widget()->hide();
          As<SpreadsheetViewer>(*viewer).ClearAll();
        });
    };
    spreadsheet.modifiedCaption = "Spreadsheet modified";
    spreadsheet.print = PrintRoad::OnOwnTabs;
    table.push_back(std::move(spreadsheet));

    ViewerRow media;
    media.kind = VIEWER_MEDIA;
    media.stateName = "media";
    media.make = MadeBy<MediaPlayer, &ViewerMakers::media>;
    // Creating the player may throw, and that counts as a failed preparation rather than an error
    // for the caller.
    media.makeMayFail = true;
    media.prepare = [](TFormMain& form, Viewer& viewer) { form.AttachPlayer(As<MediaPlayer>(viewer)); };
    // The player shows once it plays.
    media.ribbon.tabsBefore = {"dxRibbonTabFileGeneral"};
    media.ribbon.activeBefore = "dxRibbonTabFileGeneral";
    // Print stays disabled, in step with the row's print field, which keeps its default of
    // NotPrintable.
    media.ribbon.buttonsBefore = FileButtons{true, false, true};
    media.ribbon.fileTabActiveOnFailure = true;
    media.busyCursor = false;
    // Errors thrown while starting playback are not caught by the loader's frame for this kind; an
    // ordinary failure is the false returned by PlayCurrentVideo.
    media.guarded = false;
    media.sizeRule = false;
    media.take = [](TFormMain& form, Viewer&, const QString&, const QString& file) {
      // PlayCurrentVideo takes no file argument, so the name has to be stored in the form before
      // the call.
      form.MediaFileName = file;
      return form.PlayCurrentVideo();
    };
    // The window's own playback state is reset even when no player was ever made. Stop and Seek
    // are the only guarded calls, so an error in them still lets the widget be hidden and the bar,
    // MediaStarted and fullscreen be reset.
    media.reset = [](TFormMain& form, Viewer* viewer) {
      if (viewer) IgnoringErrors([viewer] {
          As<MediaPlayer>(*viewer).Stop();
          As<MediaPlayer>(*viewer).Seek(0);
        });
      if (viewer) viewer->Widget()->hide();
      form.ResetPlayerBar();
      form.MediaStarted = false;
      form.SetFullscreen(false);
    };
    table.push_back(std::move(media));

    ViewerRow image;
    image.kind = VIEWER_IMAGE;
    image.stateName = "image";
    image.make = MadeBy<ImageViewer, &ViewerMakers::image>;
    // The view shows once a file is loaded.
    image.prepare = [](TFormMain&, Viewer& viewer) {
      As<ImageViewer>(viewer).ClearAll();
      As<ImageViewer>(viewer).ResetState();
    };
    image.tabs = {"dxRibbonTabHomeImage"};
    image.ribbon.fileTabBefore = true;
    // The tab is shown and made active before the load, while the file buttons are set only after
    // a success.
    image.ribbon.tabsBefore = {"dxRibbonTabHomeImage"};
    image.ribbon.activeBefore = "dxRibbonTabHomeImage";
    image.ribbon.buttonsAfter = FileButtons{true, true, true};
    image.onePage = true;
    image.take = [](TFormMain&, Viewer& viewer, const QString&, const QString& file) {
      return As<ImageViewer>(viewer).LoadFromFile(file, true);
    };
    image.shown = [](TFormMain& form, Viewer& viewer) {
      form.BindImageEditingTab();
      // Clearing the mark after the load and the binding of the tab keeps a freshly opened picture
      // from counting as changed, which would lead to a question about saving on close.
      As<ImageViewer>(viewer).SetModified(false);
      form.ShowWidget(viewer.Widget());
    };
    image.reset = [](TFormMain&, Viewer* viewer) {
      if (viewer) IgnoringErrors([viewer] {
          auto& image = As<ImageViewer>(*viewer);
          viewer->Widget()->hide();
          // Playback is ended before the content it runs on is cleared.
          image.SetPlaying(false, false);
          image.ClearAll();
          image.ResetState();
        });
    };
    image.modifiedCaption = "Image modified";
    image.print = PrintRoad::ByViewer;
    table.push_back(std::move(image));

    ViewerRow archive;
    archive.kind = VIEWER_7ZIP;
    archive.stateName = "archive";
    // Written out instead of using MadeBy so that the steps can be logged; like MadeBy, it returns
    // null when no maker is registered.
    archive.make = [](QWidget* parent) -> std::unique_ptr<Viewer> {
      WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: VIEWER_7ZIP");
      if (!RegisteredViewers().archive) return nullptr;
      WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: Allocating TFormArchive");
      std::unique_ptr<Viewer> child = RegisteredViewers().archive(parent);
      WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: TFormArchive allocated");
      WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: ActiveChild first values set");
      return child;
    };
    // Goes together with reset below, which gives the used viewer away and leaves its slot empty.
    archive.newForEveryFile = true;
    archive.prepare = [](TFormMain& form, Viewer& viewer) {
      form.ShowWidget(viewer.Widget());
      // The widget is hidden again while PseudoOnFormShow runs and is shown once that has
      // finished.
      viewer.Widget()->hide();
      WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: Calling ActiveChild->PseudoOnFormShow");
      As<ArchiveView>(viewer).PseudoOnFormShow();
      WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: Setting ActiveChild->Visible");
      viewer.Widget()->show();
    };
    archive.tabs = {"dxRibbonTabHomeArchive"};
    archive.ribbon.tabsBefore = {"dxRibbonTabHomeArchive"};
    archive.ribbon.fileTabAfter = true;
    archive.ribbon.buttonsAfter = FileButtons{false, false, true};
    archive.ribbon.activeAfter = "dxRibbonTabHomeArchive";
    archive.take = [](TFormMain&, Viewer& viewer, const QString&, const QString& file) {
      auto& child = As<ArchiveView>(viewer);
      WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: Setting archive name");
      // ReadAndShowZip is given no file name, so the name must be set first. Its result decides
      // whether the attempt succeeded.
      child.SetArchiveName(file);
      WriteDebugLog(kLogGeneral, "TFormMain::PrepareViewer: Calling ActiveChild->ReadAndShowZip");
      return child.ReadAndShowZip(true, true);
    };
    // The used viewer is retired instead of destroyed: its widget is hidden and detached from the
    // panel, then ownership moves from viewers_ to retiredViewers_. The exchange leaves null in
    // the slot, and the object itself stays alive in the list. Only PrepareForRecycling is
    // guarded, so an error there does not prevent the retirement.
    archive.reset = [](TFormMain& form, Viewer* viewer) {
      if (!viewer) return;
      IgnoringErrors([viewer] { As<ArchiveView>(*viewer).PrepareForRecycling(); });
      viewer->Widget()->hide();
      viewer->Widget()->setParent(nullptr);
      form.retiredViewers_.push_back(std::exchange(form.viewers_[VIEWER_7ZIP], nullptr));
    };
    table.push_back(std::move(archive));
    return table;
  }();
  return rows;
}

// Returns null for a kind without a row, so callers must test the result. A found pointer stays
// valid because the table never changes after it is built; if two rows had the same kind, the
// first would win.
const ViewerRow* TFormMain::FindViewerRow(int kind) {
  for (const ViewerRow& row : ViewerTable())
    if (row.kind == kind) return &row;
  return nullptr;
}

}  // namespace ktv::shell
