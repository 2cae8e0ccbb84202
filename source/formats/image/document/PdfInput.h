// The PDF input of the image engine (type 18): page ImageIndex of a PDF
// rendered into the bitmap through the PDF layer of components/imaging/pdf.
// The parameter dictionary may carry "PDF:DesiredWidth" and
// "PDF:DesiredHeight" (the page is fitted inside that box; without both the
// page is drawn at 72 dpi) and "PDF:Password". With preview only the page
// count, the page size and the resolution are read.  Under an event loop the
// page is drawn in the page program (PdfPageRenderer.h), with its bounds.
#pragma once

class TStream;
class TIEBitmap;
class TIOParams;
struct TProgressRec;

inline constexpr char kIEPdfDesiredWidthKey[] = "PDF:DesiredWidth";
inline constexpr char kIEPdfDesiredHeightKey[] = "PDF:DesiredHeight";
inline constexpr char kIEPdfPasswordKey[] = "PDF:Password";

// Raises EIEException with the PDF layer's message ("Invalid password",
// "Error opening PDF file"), for a page the document does not have, and
// with the page program's reason for a page past its bounds.
void IEReadPdfStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview);
