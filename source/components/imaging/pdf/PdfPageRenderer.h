// Draws pages of a PDF document off the window's thread, in the page
// program ktv_pdfpage (PdfPageProtocol.h), one page at a time in the order
// asked.  A page that needs more memory or processor time than a page may
// take ends the program: that page is reported with a message instead of an
// image, and the next page starts a new program.
#pragma once

#include "components/imaging/pdf/PdfDocument.h"
#include "components/imaging/pdf/PdfPageProtocol.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProcess;

namespace ktv::pdf {

inline constexpr char kPageOverMemoryMessage[] = "This page needs more memory than a page may take, so it is not shown.";
inline constexpr char kPageOverTimeMessage[] = "This page takes longer to draw than a page may take, so it is not shown.";
inline constexpr char kPageNotDrawnMessage[] = "This page could not be drawn.";

class PdfPageRenderer : public QObject {
  Q_OBJECT
 public:
  struct Job {
    int page = -1;
    double dpi = 0;
    int quarterTurns = 0;
    qint64 pixels = 0;  // of the page's bitmap, for its memory bound
    bool operator==(const Job&) const = default;
  };

  // The bounds of one page: the resident memory it may add to the page
  // program beyond twice its bitmap, and its processor time.
  static constexpr qint64 kPageMemoryAllowance = qint64(512) << 20;
  static constexpr double kPageCpuSeconds = 3;
  // A program that neither answers nor spends its time is ended after this.
  static constexpr int kPageWallMilliseconds = 60000;

  explicit PdfPageRenderer(QObject* parent = nullptr);
  ~PdfPageRenderer() override;

  // Starts a page program before any document is opened, so that its own
  // start runs beside the window's; the next renderer to start a program
  // takes it.  One not taken is ended as the application quits.  Needs the
  // application object.
  static void StartSpareProgram();

  // Opens a file (data empty) or bytes in the page program and waits for
  // its answer; the document has its page count and sizes from there, and
  // the program goes on drawing it once it is given to SetDocument.  Raises
  // EIEPdfError as PdfDocument::OpenData does.  Without the program the
  // document is opened here.
  std::unique_ptr<PdfDocument> Open(const QString& file, const QByteArray& data, const QByteArray& password);
  // The document to draw from (read from its file name or bytes and
  // password); null ends the drawing.
  void SetDocument(const PdfDocument* document);
  // The pages wanted now, most wanted first; they replace those still
  // waiting.  The page being drawn is finished.
  void Request(const std::vector<Job>& jobs);
  bool Busy() const { return current_.has_value(); }

  // A page drawn (message empty) or not (image null, message saying why).
  std::function<void(const Job& job, const QImage& image, const QString& message)> OnRendered;

 private:
  void Start();
  void Stop();
  void SendNext();
  void ReadAnswers();
  void Finished(int exitCode);
  void Fail(const QString& message);
  void Deliver(const Job& job, const QImage& image, const QString& message);
  // The current page's reply has come whole.
  void Received(const QImage& image);

  // The pixels of the reply being read.  No member initialisers: clang
  // cannot default-construct such a nested struct inside the optional while
  // the class is being defined; emplace() value-initialises at and left to 0.
  struct Incoming {
    PageReply reply;
    QImage image;      // read into when its lines are as the program's
    QByteArray bytes;  // else read here first
    char* at;
    qint64 left;
  };

  QString fileName_;
  QByteArray data_;
  QByteArray password_;
  bool hasDocument_ = false;
  bool unreadable_ = false;  // the program could not open the document
  QProcess* process_ = nullptr;
  bool opened_ = false;      // the program answered the opening
  uint32_t openingStatus_ = 1;
  std::vector<QSizeF> sizes_;  // of the pages, as the program answered
  const PdfDocument* openedHere_ = nullptr;  // made by Open, its program running
  bool inOpen_ = false;                       // Open waits for the opening
  std::optional<Job> current_;
  std::deque<Job> waiting_;
  QByteArray answer_;
  std::optional<Incoming> incoming_;
  QTimer watch_;
};

// The pixels of a page of this size in points drawn at dpi, at most the
// largest bitmap Render makes (no larger page is drawn).
qint64 PagePixels(const QSizeF& points, double dpi);

// Draws pages for a caller that waits for each (printing, the image
// engine's PDF input), in the page program with the bounds of a page.  The
// wait runs an event loop of its own, so the window goes on answering.
class PdfPageWaiter {
 public:
  // What is needed of the document is copied: it may go while a page is drawn.
  explicit PdfPageWaiter(const PdfDocument& document);
  // The page's image, or a null image with the reason in message.
  QImage Draw(int page, double dpi, int quarterTurns, QString& message);
  // Of a page, in points, unrotated; empty when it has none.
  QSizeF PageSize(int page) const;

 private:
  PdfPageRenderer renderer_;
  std::vector<QSizeF> sizes_;
};

// The page program beside this program, or in the build's bin folder beside
// the folder of a test or benchmark; empty when there is none.
QString PageProgramPath();

}  // namespace ktv::pdf
