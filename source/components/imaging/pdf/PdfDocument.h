// A PDF document over Poppler's Qt 6 binding, with no widget: pages, their
// sizes, rendering in quarter turns, text in an area, search and links.  The
// PDF view and the image engine's PDF input both read through it.
//
// Errors are raised as EIEPdfError: "Invalid password" when the document is
// locked and the password given does not open it, "Error opening PDF file"
// when Poppler cannot read it, and the subclass EIEPdfArgumentOutOfRange for
// a page index that the document does not have.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

namespace Poppler {
class Document;
}

namespace ktv::pdf {

inline constexpr char kInvalidPasswordMessage[] = "Invalid password";
inline constexpr char kUnreadablePdfMessage[] = "Error opening PDF file";

class EIEPdfError : public std::runtime_error {
 public:
  explicit EIEPdfError(const std::string& message) : std::runtime_error(message) {}
};

class EIEPdfArgumentOutOfRange : public EIEPdfError {
 public:
  explicit EIEPdfArgumentOutOfRange(const std::string& message) : EIEPdfError(message) {}
};

// A link of a page: its area as fractions of the unrotated page (0 to 1 from
// the top left), and either a web or mail address or a page of this
// document.  Launch actions and links to other files are not listed.
struct PdfLink {
  QRectF area;
  QString address;     // empty for a page link
  int targetPage = -1;  // from 0; -1 for an address
};

class PdfDocument {
 public:
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // The password is tried as the user's and as the owner's password.
  static std::unique_ptr<PdfDocument> OpenFile(const QString& file, const QByteArray& password);
  static std::unique_ptr<PdfDocument> OpenData(const QByteArray& data, const QByteArray& password);

  int PageCount() const { return pageCount_; }
  // In points, unrotated.
  QSizeF PageSize(int index) const;
  // The page at `dpi`, turned clockwise by `quarterTurns` (0 to 3); a null
  // image when the result would be larger than the bitmap limits allow.
  QImage Render(int index, double dpi, int quarterTurns) const;
  // The text inside an area given in points of the unrotated page.
  QString Text(int index, const QRectF& area) const;
  // Every match of `text` on a page, ignoring case, in points of the
  // unrotated page, in reading order.
  QList<QRectF> Find(int index, const QString& text) const;
  QList<PdfLink> Links(int index) const;

  // What the document was opened from, for opening it again elsewhere: a
  // file name, or the bytes when it was opened from memory (then the name
  // is empty); and the password that opened it.
  const QString& FileName() const { return fileName_; }
  const QByteArray& Data() const { return data_; }
  const QByteArray& Password() const { return password_; }

 private:
  explicit PdfDocument(std::unique_ptr<Poppler::Document> document);
  static std::unique_ptr<PdfDocument> Unlocked(std::unique_ptr<Poppler::Document> document,
                                               const QByteArray& password);
  void CheckIndex(int index) const;

  std::unique_ptr<Poppler::Document> document_;
  int pageCount_ = 0;
  QString fileName_;
  QByteArray data_;
  QByteArray password_;
};

// The largest side and pixel count Render produces.
inline constexpr int kPdfMaxRenderSide = 20000;
inline constexpr qint64 kPdfMaxRenderPixels = qint64(1) << 28;

}  // namespace ktv::pdf
