// The pipe between the PDF view and its page program (ktv_pdfpage), which
// draws pages in a process of its own: a page that needs more memory or
// time than a page may take ends that process, not the window.
//
// The view writes the opening once: u32 password size, the password, u32
// source kind, u64 size, the file name (UTF-8) or the document's bytes.  The
// program answers a u32 OpeningStatus; when opened, u32 the page count and
// for each page two doubles, its width and height in points (unrotated; not
// above 0 for a page without a usable size).  Then for each PageRequest it
// answers a PageReply followed by height × bytesPerLine bytes of pixels
// (none when status is not 0).  Both sides run on the same machine, so the
// numbers are in its own byte order.
#pragma once

#include <cstdint>

namespace ktv::pdf {

inline constexpr char kPageProgramName[] = "ktv_pdfpage";

enum class PageSourceKind : uint32_t { File = 0, Data = 1 };
enum class OpeningStatus : uint32_t { Opened = 0, Unreadable = 1, InvalidPassword = 2 };

// The most pages an opening may list, and the bounds of the opening: the
// resident memory it may add beyond the document's bytes, and its
// processor time.
inline constexpr uint32_t kMaxOpeningPages = uint32_t(1) << 24;
inline constexpr int64_t kOpeningMemoryAllowance = int64_t(1) << 30;
inline constexpr double kOpeningCpuSeconds = 20;

struct PageRequest {
  int32_t page = 0;
  int32_t quarterTurns = 0;
  double dpi = 0;
  int64_t memoryAllowance = 0;  // resident bytes the page may add; 0 for no bound
  double cpuSecondsLimit = 0;   // of this page; 0 for none
};

struct PageReply {
  int32_t status = 0;  // 0 drawn; 1 not drawn (too large at this zoom, or a damaged page)
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerLine = 0;
  int32_t format = 0;  // a QImage::Format of 32 bits a pixel
};

// QImage::Format_RGB32: the program's pages, opaque, blue green red alpha
// in memory (the byte order of the machine).
inline constexpr int32_t kPageFormatRgb32 = 4;

// The program's exit status when a page went past its bounds.
inline constexpr int kPageOverMemoryExit = 75;
inline constexpr int kPageOverTimeExit = 76;

}  // namespace ktv::pdf
