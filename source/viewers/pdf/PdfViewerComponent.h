// The PDF view as the main window's PDF viewer: TIEPdfViewerInteraction
// behind the viewers' PdfViewer interface.
#pragma once

#include <QPointer>

#include "viewers/ViewerComponents.h"

#include "components/imaging/pdf/PdfViewerInteraction.h"

namespace ktv::pdfview {

class PdfViewerComponent : public ktv::viewers::PdfViewer {
 public:
  explicit PdfViewerComponent(QWidget* parent);
  ~PdfViewerComponent() override;

  QWidget* Widget() override;
  // The printer dialog, then every page; true when printed.
  bool Print(QWidget* owner) override;
  // "pageIndex", "pageCount", "zoom", "rotation", "matchPage", "canCopy".
  void AddState(QJsonObject& state) const override;

  bool Load(const QString& file, const QString& password) override;
  void ClearAll() override;
  int PageIndex() const override;
  int PageCount() const override;
  void SetPageIndex(int index) override;
  double Zoom() const override;
  void SetZoom(double zoom) override;
  void FitToWidth() override;
  int Rotation() const override;
  void SetRotation(int quarterTurns) override;
  void SetTool(Tool tool) override;
  bool Find(const QString& text) override;
  bool FindNext(bool backwards) override;
  bool CanCopy() const override;
  void CopyToClipboard() override;

  TIEPdfViewerInteraction* View() const { return view_.data(); }

 private:
  QPointer<TIEPdfViewerInteraction> view_;
};

// The maker to register as RegisteredViewers().pdf.
ktv::viewers::ViewerMaker<ktv::viewers::PdfViewer> StandardPdfViewerMaker();

}  // namespace ktv::pdfview
