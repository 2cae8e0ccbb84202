/*
 * Joins the rich-edit control to files: documents are read into the control's model and written
 * back from it. A load that ends as plain text under a word-processing name is refused with an
 * exception, so the caller can turn to another viewer. Save and SaveAs both end in WriteDocument,
 * and the file name and save format kept in the model decide whether Save has to ask for a target.
 * Questions go through the platform's dialogs, which are set up together with the formats when the
 * first viewer is made.
 */
#include "viewers/document/DocumentViewerComponent.h"

#include "components/imaging/IEBitmap.h"
#include "components/richedit/view/RichEditControl.h"
#include "core/MessageBoxes.h"
#include "formats/common/Errors.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/RichEditErrors.h"
#include "formats/containers/richtext/RichTextFormats.h"
#include "formats/html/HtmlClipboard.h"
#include "formats/image/engine/RedorIvIO.h"
#include "platform/system/Dialogs.h"

#include <QJsonObject>
#include <QStringList>

#include <exception>

namespace ktv::docview {

using richedit::DocumentFormat;
using richedit::DocumentModel;

namespace {

// The import and export roads' questions, through the platform's dialogs.
class PlatformDocumentDialogs : public TdxDocumentDialogs {
 public:
  std::optional<QString> AskOpenFile(QWidget* parent, const QString& folder, const QString& filter,
                                     int selectedFilter) override {
    return ktv::platform::CurrentDialogs().AskOpenFile(parent, QStringLiteral("Open"), folder, filter,
                                                       QStringLiteral("OpenDialog"), {selectedFilter, QString()});
  }
  std::optional<QString> AskSaveFile(QWidget* parent, const QString& fileName, const QString& filter,
                                     int selectedFilter, const QString& defaultExtension) override {
    return ktv::platform::CurrentDialogs().AskSaveFile(parent, QStringLiteral("Save As"), fileName, filter,
                                                       QStringLiteral("SaveDialog"),
                                                       {selectedFilter, defaultExtension});
  }
  bool ConfirmWarning(const QString& caption, const QString& text) override {
    // Only a plain Yes lets the import or export go on; whatever else the box answers counts as a
    // refusal.
    return ktv::platform::CurrentDialogs().MessageBox(nullptr, caption, text, ktv::platform::BoxButtons::YesNo,
                                                      ktv::platform::BoxIcon::Warning) ==
           ktv::platform::BoxAnswer::Yes;
  }
};

}  // namespace

void PrepareDocumentFormats() {
  // The static's initialiser runs once in the process, even when several threads arrive together,
  // so each viewer's constructor can call this without registering the formats again.
  static const bool prepared = [] {
    RegisterDocumentFormats();
    SetDocumentDialogs(std::make_unique<PlatformDocumentDialogs>());
    return true;
  }();
  (void)prepared;
}

QImage DecodeDocumentPicture(const richedit::OfficeImage& image) {
  // A null image is the one sign of failure, for empty bytes as for bytes the reader rejects, so
  // callers test isNull and need no exception handling for these cases.
  if (image.Bytes.empty()) return QImage();
  TIEBitmap bitmap;
  TRedorIvIO io(&bitmap);
  if (!io.LoadFromBuffer(image.Bytes.data(), int64_t(image.Bytes.size()), 0)) return QImage();
  return bitmap.ToQImage();
}

namespace {

// Files named as a word-processing format show only when a reader of a
// document format takes them, never as their bytes in plain text; the next
// viewer gets them instead.
bool IsWordProcessingName(const QString& file) {
  // The match is exact, so the extension has to arrive in lower case and without its dot.
  static const QStringList extensions = {"doc", "dot", "docx", "docm", "dotx", "dotm", "rtf", "htm", "html"};
  return extensions.contains(QString::fromStdU16String(ImportExtensionOf(file.toStdU16String())));
}

}  // namespace

void SetDocumentPasswordPrompt(DocumentModel& model) {
  // A prompt the model already has is kept, so a caller can set its own before loading.
  if (model.QueryEncryptionPassword) return;
  model.QueryEncryptionPassword = [](std::u16string& password) {
    const std::optional<QString> answer = ktv::platform::CurrentDialogs().AskPassword(
        nullptr, QStringLiteral("Password"), QStringLiteral("The document is protected by a password. Password:"));
    // A cancelled dialog and an empty password are treated alike: false, with the password
    // argument left untouched.
    if (!answer || answer->isEmpty()) return false;
    password = answer->toStdU16String();
    return true;
  };
}

void LoadDocumentFile(DocumentModel& model, const QString& file, bool askPassword) {
  if (askPassword) SetDocumentPasswordPrompt(model);
  TdxRichEditDocumentServer server(model);
  server.LoadDocument(file.toStdString());
  // The check comes after the load because only then does CurrentSaveFormat tell which reader took
  // the file. A report.docx that ended as plain text is refused, while notes.txt read the same way
  // is accepted.
  if (model.CurrentSaveFormat == DocumentFormat::PlainText && IsWordProcessingName(file))
    throw EdxRichEditException(kUnsupportedFormatMessage);
}

void LoadDocumentTemplateFile(DocumentModel& model, const QString& file, DocumentFormat format) {
  TdxRichEditDocumentServer server(model);
  TFileStream stream(file.toStdString(), TFileStream::Mode::Read);
  server.LoadDocument(stream, format, file.toStdU16String());
  if (model.CurrentSaveFormat == DocumentFormat::PlainText) throw EdxRichEditException(kUnsupportedFormatMessage);
  // The result is a new document, not the template opened for editing. With the name cleared and
  // the format undefined, Save falls through to SaveAs and does not write over the template.
  model.CurrentFileName.clear();
  model.CurrentSaveFormat = DocumentFormat::Undefined;
}

ViewerDocDX::ViewerDocDX(QWidget* parent) : control_(new richedit::view::RichEditControl(parent)), alive_(control_) {
  PrepareDocumentFormats();
  control_->SetImageDecoder(&DecodeDocumentPicture);
  // Each call builds a fresh model and hands its ownership to the caller, so pasted HTML does not
  // touch the document in the control until the control uses it.
  control_->SetHtmlReader([](const QByteArray& html) {
    auto model = std::make_unique<richedit::DocumentModel>();
    ImportHtmlClipboardContent(*model, std::vector<uint8_t>(html.begin(), html.end()));
    return model;
  });
  control_->hide();
}

// Deletes through alive_ and not control_; when alive_ holds null, the delete does nothing.
ViewerDocDX::~ViewerDocDX() { delete alive_.data(); }

QWidget* ViewerDocDX::Widget() { return control_; }

bool ViewerDocDX::Modified() const { return control_->Model().Modified; }

void ViewerDocDX::LoadDocument(const QString& file) {
  control_->ReplaceDocument([&](DocumentModel& model) { LoadDocumentFile(model, file); });
  // What a damaged file lost is told once the part that could be read shows.
  QStringList warnings;
  for (const std::u16string& warning : control_->Model().Warnings) warnings << QString::fromStdU16String(warning);
  // The joined warnings are passed as an argument to "%s", so a percent sign in them is not read
  // as a format mark.
  if (!warnings.isEmpty()) WarningBox("%s", warnings.join('\n').toUtf8().constData());
}

void ViewerDocDX::LoadDocumentTemplate(const QString& file, int format) {
  control_->ReplaceDocument(
      [&](DocumentModel& model) { LoadDocumentTemplateFile(model, file, DocumentFormat(uint8_t(format))); });
}

void ViewerDocDX::CreateNewDocument() { control_->ReplaceDocument(); }

bool ViewerDocDX::Save(QWidget* owner) {
  const DocumentModel& model = control_->Model();
  // All three conditions are needed to write without asking; a new document or one made from a
  // template fails the first two and goes to SaveAs.
  if (!model.CurrentFileName.empty() && model.CurrentSaveFormat != DocumentFormat::Undefined &&
      model.CanSaveToCurrentFile)
    return WriteDocument(owner, model.CurrentFileName, model.CurrentSaveFormat);
  return SaveAs(owner);
}

bool ViewerDocDX::SaveAs(QWidget* owner) {
  DocumentModel& model = control_->Model();
  TdxRichEditDocumentServer server(model);
  std::unique_ptr<TdxDocumentExportHelper::TdxExportTarget> target;
  try {
    target = TdxDocumentExportHelper(model).InvokeExportDialog(owner, &server.ExportManager());
  } catch (const std::exception& error) {
    WarningBox("%s", error.what());
    return false;
  }
  // No target or no exporter means there is nothing to write: the result is false and the document
  // keeps its name, format and modified state.
  if (!target || !target->FExporter) return false;
  return WriteDocument(owner, target->FFileName, target->FExporter->Format());
}

// The document is written in memory first and the file replaced in one
// step, so a failed write leaves the old file as it was.
bool ViewerDocDX::WriteDocument(QWidget*, const std::u16string& fileName, DocumentFormat format) {
  DocumentModel& model = control_->Model();
  try {
    TdxRichEditDocumentServer server(model);
    TMemoryStream output;
    server.SaveDocument(output, format, fileName);
    const auto& bytes = output.Bytes();
    if (!ReplaceFileSafely(QString::fromStdU16String(fileName).toStdString(), bytes.data(), bytes.size()))
      throw EWriteError();
  } catch (const EAbort&) {
    return false;
  } catch (const std::exception& error) {
    WarningBox("%s", error.what());
    return false;
  }
  // Name, format and saved mark change only after the file was replaced, so a failed write leaves
  // the document modified and tied to its earlier file. The notification comes last, when the new
  // state is complete.
  model.CurrentFileName = fileName;
  model.CurrentSaveFormat = format;
  control_->Editor().MarkSaved();
  control_->NotifyModifiedChanged();
  return true;
}

bool ViewerDocDX::Print(QWidget* owner) { return control_->Print(owner); }

QString ViewerDocDX::StatusText() const {
  auto* control = const_cast<richedit::view::RichEditControl*>(control_);
  // The page in view, as scrolling shows it (the caret may be far away).
  // The layout runs ahead of the view: the count is told once it is whole.
  QString page = QStringLiteral("Page %1").arg(control->PageInView() + 1);
  // At least one page is told, even when the layout counts none. With PageInView 2, ten pages and
  // a zoom of 1.25 the text reads "Page 3 of 10  125%"; before the layout is whole, "Page 3
  // 125%".
  if (control->Layout().Complete()) page += QStringLiteral(" of %1").arg(std::max(1, control->Layout().PageCount()));
  return QStringLiteral("%1  %2%").arg(page).arg(qRound(control->Zoom() * 100));
}

void ViewerDocDX::AddState(QJsonObject& state) const {
  const DocumentModel& model = control_->Model();
  state.insert(QStringLiteral("fileName"), QString::fromStdU16String(model.CurrentFileName));
  state.insert(QStringLiteral("format"), int(model.CurrentSaveFormat));
  state.insert(QStringLiteral("paragraphs"), int(model.MainPieceTable().Paragraphs().size()));
  state.insert(QStringLiteral("canUndo"), control_->Editor().CanUndo());
  state.insert(QStringLiteral("zoom"), control_->Zoom());
}

ktv::viewers::ViewerMaker<ktv::viewers::DocumentViewer> StandardDocumentViewerMaker() {
  // Each call makes a new viewer that the caller owns; ModuleEntry releases that ownership when
  // the viewer crosses the module's edge.
  return [](QWidget* parent) { return std::make_unique<ViewerDocDX>(parent); };
}

}  // namespace ktv::docview
