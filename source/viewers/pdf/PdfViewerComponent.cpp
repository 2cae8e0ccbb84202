/*
 * Shows PDF documents by driving a TIEPdfViewerInteraction through the PdfViewer interface. The
 * constructor creates the view hidden and routes its events to the component's handlers, dropping
 * an event whose handler is not set. Load reads the whole file into memory before the view opens
 * it; page, zoom, search and copy calls then go on to the view. Rotation is kept by page, so those
 * calls first ask which page is current.
 */
#include "viewers/pdf/PdfViewerComponent.h"

#include "components/imaging/pdf/PdfViewerInteraction.h"
#include "platform/system/PrintDialog.h"

#include <QFile>
#include <QJsonObject>
#include <QPrinter>

namespace ktv::pdfview {

namespace {

// Documents larger than this are not read.
constexpr qint64 kMaxPdfFileBytes = qint64(1) << 31;

using ktv::viewers::PdfViewer;

// Events outside the three named ones become Other, so a new kind of event still reaches the
// handler without a change here.
PdfViewer::Interaction InteractionOf(TIEUserInteractionEvent event) {
  switch (event) {
    case TIEUserInteractionEvent::ieiPdfAction: return PdfViewer::Interaction::Action;
    case TIEUserInteractionEvent::ieiPdfDocChanged: return PdfViewer::Interaction::DocChanged;
    case TIEUserInteractionEvent::ieiPdfFormChanged: return PdfViewer::Interaction::FormChanged;
    default: return PdfViewer::Interaction::Other;
  }
}

}  // namespace

PdfViewerComponent::PdfViewerComponent(QWidget* parent) : view_(new TIEPdfViewerInteraction(parent)) {
  view_->hide();
  view_->OnUserInteraction = [this](TIEUserInteractionEvent event) {
    if (OnUserInteraction) OnUserInteraction(InteractionOf(event));
  };
  view_->OnClickLink = [this](int, int, int, const QString& address) {
    if (OnClickLink) OnClickLink(address);
  };
  view_->OnViewChange = [this] {
    if (OnViewChange) OnViewChange();
  };
  view_->OnImageLoaded = [this] {
    if (OnImageLoaded) OnImageLoaded();
  };
  // Zoom and key pass by reference, so a handler can replace the value that the view goes on with.
  view_->OnZoomIn = [this](double& zoom) {
    if (OnZoomIn) OnZoomIn(zoom);
  };
  view_->OnZoomOut = [this](double& zoom) {
    if (OnZoomOut) OnZoomOut(zoom);
  };
  view_->OnKeyPress = [this](QChar& key) {
    if (OnKeyPress) OnKeyPress(key);
  };
}

// The parent widget may have deleted the view first; the QPointer is then null and the delete does
// nothing.
PdfViewerComponent::~PdfViewerComponent() { delete view_.data(); }

QWidget* PdfViewerComponent::Widget() { return view_; }

// The old document is cleared before the file is opened, so a failed load leaves an empty view.
// Failure shows in two ways: an unreadable, oversized or partly read file throws EIEPdfError,
// while a document without pages returns false.
bool PdfViewerComponent::Load(const QString& file, const QString& password) {
  view_->Clear();
  // Read while others may read it too; Poppler keeps the bytes.
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) throw ktv::pdf::EIEPdfError(ktv::pdf::kUnreadablePdfMessage);
  if (in.size() > kMaxPdfFileBytes) throw ktv::pdf::EIEPdfError(ktv::pdf::kUnreadablePdfMessage);
  const QByteArray data = in.readAll();
  // A read that stops early gives fewer bytes than the file's size and is refused here, before a
  // truncated document reaches the view.
  if (data.size() != in.size()) throw ktv::pdf::EIEPdfError(ktv::pdf::kUnreadablePdfMessage);
  view_->OpenDocument(QString(), data, password.toUtf8());
  return view_->PageCount() > 0;
}

void PdfViewerComponent::ClearAll() { view_->Clear(); }

int PdfViewerComponent::PageIndex() const { return view_->PageIndex(); }
int PdfViewerComponent::PageCount() const { return view_->PageCount(); }
void PdfViewerComponent::SetPageIndex(int index) { view_->SetPageIndex(index); }
double PdfViewerComponent::Zoom() const { return view_->Zoom(); }
void PdfViewerComponent::SetZoom(double zoom) { view_->SetZoom(zoom); }
void PdfViewerComponent::FitToWidth() { view_->FitToWidth(); }

// Without a current page the index is negative and the rotation reads as 0; SetRotation does
// nothing in that case.
int PdfViewerComponent::Rotation() const {
  const int page = view_->PageIndex();
  return page < 0 ? 0 : view_->PageRotation(page);
}

void PdfViewerComponent::SetRotation(int quarterTurns) {
  const int page = view_->PageIndex();
  if (page >= 0) view_->SetPageRotation(page, quarterTurns);
}

// Select turns on the two selection bits and turns off scroll and zoom; any other tool does the
// reverse. Starting from the view's present bits keeps the remaining mouse settings as they were.
void PdfViewerComponent::SetTool(Tool tool) {
  // Each change is its own step, as a user's tool switch is.
  unsigned items = view_->MouseInteract();
  if (tool == Tool::Select) {
    items &= ~miScroll;
    items &= ~miZoom;
    items |= miPdfSelectRgn;
    items |= miPdfSelectText;
  } else {
    items &= ~miPdfSelectText;
    items &= ~miPdfSelectRgn;
    items |= miScroll;
    items |= miZoom;
  }
  view_->SetMouseInteract(items);
}

bool PdfViewerComponent::Find(const QString& text) { return view_->Find(text); }
bool PdfViewerComponent::FindNext(bool backwards) { return view_->FindNext(backwards); }
bool PdfViewerComponent::CanCopy() const { return view_->CanCopy(); }
void PdfViewerComponent::CopyToClipboard() { view_->CopyToClipboard(); }

// Returns false both for an empty view, before any dialog appears, and for a cancelled dialog. The
// dialog works on the same printer object that the view then prints to, so the user's choices
// carry over.
bool PdfViewerComponent::Print(QWidget* owner) {
  if (view_->PageCount() == 0) return false;
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QString());
  ktv::platform::ScriptablePrintDialog dialog(&printer, owner);
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return false;
  view_->Print(printer);
  return true;
}

void PdfViewerComponent::AddState(QJsonObject& state) const {
  state[QStringLiteral("pageIndex")] = view_->PageIndex();
  state[QStringLiteral("pageCount")] = view_->PageCount();
  state[QStringLiteral("zoom")] = view_->Zoom();
  state[QStringLiteral("rotation")] = Rotation();
  state[QStringLiteral("matchPage")] = view_->MatchPage();
  state[QStringLiteral("canCopy")] = view_->CanCopy();
  // The text selection bit stands for the whole tool, since SetTool sets it for Select and clears
  // it otherwise.
  state[QStringLiteral("selectTool")] = bool(view_->MouseInteract() & miPdfSelectText);
}

ktv::viewers::ViewerMaker<ktv::viewers::PdfViewer> StandardPdfViewerMaker() {
  return [](QWidget* parent) { return std::make_unique<PdfViewerComponent>(parent); };
}

}  // namespace ktv::pdfview
