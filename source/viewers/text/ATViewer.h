// The text and binary viewer: chooses how to show a file (text, binary, hex,
// UTF-16, rich text, picture) and hosts the sub-view of that mode.
//
// What the main window calls: Open (an empty name closes), Mode, IsImage,
// SetMessageText, SelectAll, SelectNone, FindFirst, FindNext,
// GetTextSelText / GetTextSelTextW, GetImageScale / SetImageScale,
// ImageEffect, PrintDialog.
#pragma once

#include "viewers/text/ATBinHex.h"
#include "viewers/text/ATViewerDetect.h"
#include "viewers/text/ATxImageEffects.h"

#include <QDateTime>
#include <QTextDocument>
#include <QPrinter>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QTextBrowser;
class QToolButton;
class TATImageBox;
class TIEGIFAnimation;
class TATWebBrowser;

class TATViewer : public QWidget {
  Q_OBJECT
 public:
  explicit TATViewer(QWidget* parent = nullptr);
  ~TATViewer() override;

  // Opening.
  bool Open(const QString& fileName);
  bool OpenStream(QIODevice* stream, TATViewerMode mode);
  void Reload();
  QString FileName() const { return fileName_; }
  int64_t FileSize() const { return fileSize_; }
  QDateTime FileTime() const { return fileTime_; }

  // Mode.
  TATViewerMode Mode() const { return mode_; }
  void SetMode(TATViewerMode mode);
  bool ModeDetect = true;
  TATViewerMode ModeUndetected = vmodeBinary;
  bool ModeUndetectedCfm = true;
  TATViewerModes ModesDisabledForDetect = 0;
  bool TextDetect = true, TextDetectOEM = true, TextDetectUTF8 = true;
  int TextDetectSize = 4, TextDetectLimit = 0;

  // Messages, process-wide.
  static void SetMessageText(int id, const QString& text);
  static void SetMessagesEnabled(bool enabled);
  QString ErrorStripText() const;

  // Text options (passed to the file view).
  TATEncoding TextEncoding() const { return encoding_; }
  void SetTextEncoding(TATEncoding encoding);
  QString TextEncodingName() const;
  bool TextWrap() const { return wrap_; }
  void SetTextWrap(bool wrap);
  void SetTextFont(const QFont& font);
  QFont TextFont() const;
  QColor TextColor;
  void SetTextSearchIndents(int vertical, int horizontal);
  bool TextAutoCopy = false;
  bool NoCtx() const { return noCtx_; }
  void SetNoCtx(bool noCtx);
  // Replaces a caption of the file view's popup menu (in TATPopupCommand order).
  void SetTextPopupCaption(TATPopupCommand command, const QString& caption);

  // Picture options.
  QColor ImageColor = QColor(0x80, 0x80, 0x80);
  bool MediaFit = true, MediaFitOnlyBig = true, MediaFitWidth = false, MediaFitHeight = false,
       MediaCenter = true, ImageErrorMessageBox = true, ImageAnimate = true;

  // Sub-views (created on first use, except the file view).
  TATBinHex* BinHex() const { return binHex_; }
  TATImageBox* ImageBox() const { return imageBox_; }
  QTextBrowser* RichEdit() const { return richEdit_; }
  // The web mode's page, while that mode shows a file.
  TATWebBrowser* WebBrowser() const { return web_; }

  // Selection and clipboard.
  void SelectAll();
  void SelectNone();
  bool CopyToClipboard(bool asHex = false);
  // The selection as text: decoded from the view's encoding in the 8-bit
  // modes, UTF-16 in the Unicode mode, the rich-text selection in vmodeRTF.
  QString GetTextSelText() const;
  QString GetTextSelTextW() const;
  // At most 256 characters of it.
  QString GetTextSelTextShort() const;
  // The selection in the system ANSI code page (1252): characters it lacks become "?".
  QByteArray TextSelText() const { return UnicodeToAnsi(GetTextSelText()); }
  int64_t TextSelStart() const;
  int64_t TextSelLength() const;
  void SetTextSelection(int64_t start, int64_t length);
  void TextScroll(int64_t pos, int indentVert, int indentHorz);
  void IncreaseScale(bool increment);
  void TextPopupMenu(const QPoint& globalPos);
  void TextEncodingsMenu(const QPoint& globalPos);

  // Positions.
  int PosPercent() const;
  void SetPosPercent(int percent);
  int64_t PosOffset() const;
  void SetPosOffset(int64_t pos);

  // Search.
  bool FindFirst(const QString& text, TATStreamSearchOptions options = 0);
  bool FindFirst_(const QString& text, int options);
  bool FindNext(bool findPrevious);
  bool SearchStarted() const;
  bool SearchFinished() const { return searchFinished_; }

  // Pictures.
  bool IsImage() const { return isImage_; }
  bool IsIcon() const { return isIcon_; }
  bool IsGif() const { return isGif_; }
  bool IsMetafile() const { return isMetafile_; }
  int GetImageScale() const;
  void SetImageScale(int percent);
  void ImageScaleInc();
  void ImageScaleDec();
  bool ImageEffect(TATViewerImageEffect effect);
  int ImageWidth() const;
  int ImageHeight() const;
  int ImageBPP() const { return imageBPP_; }
  bool ImageError() const { return imageError_; }
  QString ImageErrorMessage() const { return imageErrorMessage_; }
  int ImagePage() const { return imagePage_; }
  int ImagePagesCount() const { return imagePagesCount_; }
  bool SetImagePage(int page);
  // Animated pictures: the frame shown, the frame count (0 for a still
  // picture) and whether the frame timer runs.
  int ImageFrame() const;
  int ImageFrameCount() const;
  bool ImageAnimating() const { return frameTimer_.isActive(); }

  // Printing: the printer dialog, then the text or picture shown.
  void PrintDialog();
  void PrintPreview() {}
  void PrintSetup() {}
  QPrinter& Printer() { return printer_; }

  void FocusActiveControl();

 signals:
  void FileUnload();
  void ModeDetected();
  void FileLoad();
  void OptionsChange();

 private:
  void UnloadAll();
  void HideAll();
  void HideOtherViews();
  void LoadMode();
  void LoadFileView(TATViewerMode mode);
  void LoadRichText();
  void LoadPicture(bool newFile);
  void LoadWeb();
  void DestroyWeb();
  void StartAnimation();
  void StopAnimation();
  void ShowNextFrame();
  void ShowPanel(int messageId);
  void ShowErrorStrip(const QString& text);
  TATDetectSettings DetectSettings() const;
  TATImageBox* EnsureImageBox();
  QTextBrowser* EnsureRichEdit();
  bool FindInFileView(const std::function<bool()>& find);
  static QTextDocument::FindFlags RichFindFlags(TATStreamSearchOptions options);
  bool FindFirstInRichText(const QString& text, TATStreamSearchOptions options);
  void ScrollRichHitIntoView();
  bool IsFileViewMode() const { return mode_ >= vmodeText && mode_ <= vmodeUnicode; }

  QString fileName_;
  int64_t fileSize_ = 0;
  QDateTime fileTime_;
  bool isStream_ = false;
  TATViewerMode mode_ = vmodeNone;
  TATEncoding encoding_ = 0;
  bool wrap_ = false;

  TATBinHex* binHex_ = nullptr;
  QLabel* textPanel_ = nullptr;   // message 1
  QLabel* textPanel0_ = nullptr;  // message 2
  QLabel* errorStrip_ = nullptr;
  QTimer errorTimer_;
  TATImageBox* imageBox_ = nullptr;
  QWidget* pageSwitcher_ = nullptr;
  QTextBrowser* richEdit_ = nullptr;
  bool richEditHoldsText_ = false;
  TATWebBrowser* web_ = nullptr;
  bool noCtx_ = false;
  QPrinter printer_;

  QString findText_;
  TATStreamSearchOptions findOptions_ = 0;
  bool searchFinished_ = false;

  bool isImage_ = false, isIcon_ = false, isGif_ = false, isMetafile_ = false;
  int imageBPP_ = 0;
  bool imageError_ = false;
  QString imageErrorMessage_;
  int imagePage_ = 0, imagePagesCount_ = 1;
  std::unique_ptr<TIEGIFAnimation> animation_;
  QTimer frameTimer_;
  int playsLeft_ = 0;  // plays of the whole animation still to come; 0 = forever
};
