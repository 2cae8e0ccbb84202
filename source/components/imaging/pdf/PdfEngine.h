// The Poppler side of PdfDocument, in a module of its own (ktv_pdfpoppler.so)
// that is loaded the first time a document is opened, so that a program
// that links the PDF code does not load Poppler and what it brings at start.
// The module answers with status codes, never with exceptions.
#pragma once

#include "components/imaging/pdf/PdfLink.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace ktv::pdf {

// One open document.
class PdfEngine {
 public:
  virtual ~PdfEngine() = default;
  virtual int PageCount() const = 0;
  // In points, unrotated; empty when the page has no usable size.
  virtual QSizeF PageSize(int index) const = 0;
  virtual QImage Render(int index, double dpi, int quarterTurns) const = 0;
  virtual QString Text(int index, const QRectF& area) const = 0;
  virtual QList<QRectF> Find(int index, const QString& text) const = 0;
  virtual QList<PdfLink> Links(int index) const = 0;
};

enum class PdfOpenStatus : int { Opened = 0, Unreadable = 1, InvalidPassword = 2 };

// The module's entry: opens the file (data empty) or the bytes with the
// password; null with the status set when it does not open.
using PdfOpenFunction = PdfEngine* (*)(const QString& file, const QByteArray& data, const QByteArray& password,
                                       PdfOpenStatus& status);
using PdfVersionFunction = const char* (*)();
inline constexpr char kPdfEngineModule[] = "ktv_pdfpoppler.so";
inline constexpr char kPdfOpenEntry[] = "ktvOpenPdf";
inline constexpr char kPdfVersionEntry[] = "ktvPdfEngineVersion";

}  // namespace ktv::pdf

// The module's entries (PdfPopplerEngine.cpp).
extern "C" ktv::pdf::PdfEngine* ktvOpenPdf(const QString& file, const QByteArray& data, const QByteArray& password,
                                           ktv::pdf::PdfOpenStatus& status);
extern "C" const char* ktvPdfEngineVersion();
