// A PDF document over Poppler's Qt 6 binding, with no widget: pages, their
// sizes, rendering in quarter turns, text in an area, search and links.  The
// PDF view and the image engine's PDF input both read through it.  Poppler
// lives in a module (PdfEngine.h) loaded when the first document is opened.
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
#include <vector>

#include "components/imaging/pdf/PdfLimits.h"
#include "components/imaging/pdf/PdfLink.h"

namespace ktv::pdf {

class PdfEngine;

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

class PdfDocument {
 public:
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // The password is tried as the user's and as the owner's password.
  static std::unique_ptr<PdfDocument> OpenFile(const QString& file, const QByteArray& password);
  static std::unique_ptr<PdfDocument> OpenData(const QByteArray& data, const QByteArray& password);
  // A document already opened elsewhere (the page program), of which the
  // page sizes are known (empty for a page without a usable size): Poppler
  // opens it here only when a page's image, text, matches or links are
  // asked for.  `file` empty means the bytes.
  static std::unique_ptr<PdfDocument> Opened(const QString& file, const QByteArray& data,
                                             const QByteArray& password, std::vector<QSizeF> sizes);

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
  PdfDocument();
  static std::unique_ptr<PdfDocument> Open(const QString& file, const QByteArray& data, const QByteArray& password);
  void CheckIndex(int index) const;
  // The open document, opened on first use for one made by Opened; null
  // when it does not open.
  const PdfEngine* Engine() const;

  mutable std::unique_ptr<PdfEngine> engine_;
  mutable bool engineTried_ = false;
  std::vector<QSizeF> sizes_;  // known beforehand, or empty
  int pageCount_ = 0;
  QString fileName_;
  QByteArray data_;
  QByteArray password_;
};

// Poppler's version, through its module (loading it); empty without it.
QString PdfEngineVersion();

}  // namespace ktv::pdf
