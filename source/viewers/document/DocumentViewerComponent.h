// The word-processing control as the main window's document viewer: loads
// through the rich-text format registry (by extension, then by content),
// templates without a file name, saves silently to a known file and format
// or through the save dialog (DOCX first), and puts its commands on the
// document tabs.
#pragma once

#include "viewers/ViewerComponents.h"

#include "components/richedit/model/DocumentModel.h"

#include <QImage>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class TdxBarItem;

namespace richedit::view {
class RichEditControl;
}

namespace ktv::docview {

// A picture of a document decoded through the image engine; null when no
// codec reads it.
QImage DecodeDocumentPicture(const richedit::OfficeImage& image);

// Fills an empty model from a file: by extension, then by content; raises
// when no format reads it.  A template load keeps no file name or format.
// Without the password prompt an encrypted file takes the model's password
// and fails with the wrong-password error when it is not the file's.
void LoadDocumentFile(richedit::DocumentModel& model, const QString& file, bool askPassword = true);
// Lets the model ask for the password of an encrypted file through the platform dialogs.
void SetDocumentPasswordPrompt(richedit::DocumentModel& model);
void LoadDocumentTemplateFile(richedit::DocumentModel& model, const QString& file, richedit::DocumentFormat format);

// Registers the document formats and installs the dialogs their import and
// export roads ask through; once per process.
void PrepareDocumentFormats();

class ViewerDocDX : public ktv::viewers::DocumentViewer {
 public:
  explicit ViewerDocDX(QWidget* parent);
  ~ViewerDocDX() override;

  QWidget* Widget() override;
  bool Modified() const override;
  // Silent with a known file name and format, else the save dialog; false
  // when cancelled or when the write failed (the old file then stays).
  bool Save(QWidget* owner) override;
  bool SaveAs(QWidget* owner);
  bool Print(QWidget* owner) override;
  void AddState(QJsonObject& state) const override;
  QString StatusText() const override;

  void LoadDocument(const QString& file) override;
  void LoadDocumentTemplate(const QString& file, int format) override;
  void CreateNewDocument() override;
  void AddCommands(TdxRibbon& ribbon) override;

  richedit::view::RichEditControl& Control() { return *control_; }

 private:
  bool WriteDocument(QWidget* owner, const std::u16string& fileName, richedit::DocumentFormat format);
  void AddInsertCommands(TdxRibbon& ribbon);
  // Enables each ruled item by its rule, after every move and edit.
  void UpdateCommands();

  richedit::view::RichEditControl* control_;
  QPointer<QObject> alive_;  // the control, until its parent deletes it
  bool commandsAdded_ = false;
  std::vector<std::pair<TdxBarItem*, std::function<bool()>>> rules_;
};

ktv::viewers::ViewerMaker<ktv::viewers::DocumentViewer> StandardDocumentViewerMaker();

}  // namespace ktv::docview
