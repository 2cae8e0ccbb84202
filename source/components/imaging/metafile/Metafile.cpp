/*
 * Recognises WMF and EMF pictures, reads their size and turns them into SVG text or a QImage. A
 * walk over the records comes first: it checks the lengths, finds the picture size and notes where
 * the end-of-file record ends. From that walk CheckedCopy builds the bytes for libwmf or emf2svg,
 * and the conversion runs in a child process that sends its SVG back through a pipe. For WMF the
 * drawing functions of libwmf are wrapped during play, so that colours, fill opacity and view box
 * can be corrected. IERenderMetafile paints the SVG with Qt.
 */
#include "components/imaging/metafile/Metafile.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <type_traits>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

#include "formats/common/ByteReader.h"

extern "C" {
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/ipa.h>
#include <libwmf/svg.h>
}

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
// Sizes here are in bytes, while WMF headers and records give their lengths in 16-bit words: 18
// bytes are the 9 words IsWmfHeaderAt asks for.
constexpr size_t kPlaceableSize = 22;
constexpr size_t kWmfHeaderSize = 18;
constexpr uint16_t kWmfSetWindowExt = 0x020C;
constexpr uint16_t kWmfEof = 0x0000;
constexpr uint16_t kWmfSaveDC = 0x001E;
constexpr uint16_t kWmfRestoreDC = 0x0127;
constexpr uint16_t kWmfSetTextAlign = 0x012E;
constexpr uint32_t kEmfHeader = 1;
constexpr uint32_t kEmfEof = 14;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr size_t kEmfMinHeader = 88;

// What the record walk found: where the records end (after the end-of-file
// record), how many there are and the longest one.
struct TRecordWalk {
  // Byte offset of the WMF header: 22 behind a placeable header, otherwise 0.
  size_t HeaderAt = 0;
  size_t End = 0;
  uint32_t Records = 0;
  // In 16-bit words, and filled by the WMF walk alone.
  uint32_t LongestWords = 0;
};

// Overwrites four bytes in place, lowest first. The caller must know that they exist; the minimum
// header sizes checked by the walk cover the offsets CheckedCopy uses.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Returns false so that a caller can report and leave in one statement; a null error drops the
// message.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// value units of unitsPerInch each, in pixels at the screen resolution, rounded.
int32_t ScaleToScreen(int64_t value, int64_t unitsPerInch) {
  // A length equal to unitsPerInch gives kIEMetafileScreenDpi pixels. The sign is dropped, so a
  // mirrored box still has a positive size. unitsPerInch must not be 0.
  return static_cast<int32_t>(std::llround(static_cast<double>(std::llabs(value)) * kIEMetafileScreenDpi / unitsPerInch));
}

bool IsWmfHeaderAt(const uint8_t* data, size_t size, size_t at) {
  if (size < at + kWmfHeaderSize) return false;
  ByteReader r(data + at, size - at);
  const uint16_t type = r.U16LE();
  const uint16_t headerWords = r.U16LE();
  const uint16_t version = r.U16LE();
  // A plain WMF has no signature, so type, header length and version together have to identify it.
  return (type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300);
}

bool ReadWmfInfo(const uint8_t* data, size_t size, TIEMetafileInfo& info, std::string* error, TRecordWalk& walk) {
  ByteReader r(data, size);
  size_t headerAt = 0;
  if (size >= 4 && r.U32LEAt(0) == kPlaceableKey) {
    if (size < kPlaceableSize) return Fail(error, "WMF: truncated placeable header");
    // The box follows the four-byte key and a two-byte handle.
    r.Seek(6);
    const int16_t left = r.I16LE(), top = r.I16LE(), right = r.I16LE(), bottom = r.I16LE();
    const uint16_t inch = r.U16LE();
    if (inch == 0) return Fail(error, "WMF: placeable header without units per inch");
    info.Placeable = true;
    info.Width = ScaleToScreen(std::abs(int32_t(right) - left), inch);
    info.Height = ScaleToScreen(std::abs(int32_t(bottom) - top), inch);
    headerAt = kPlaceableSize;
  }
  if (!IsWmfHeaderAt(data, size, headerAt)) return Fail(error, "WMF: not a metafile header");
  r.Seek(headerAt + kWmfHeaderSize);
  walk.HeaderAt = headerAt;
  // A placeable box takes precedence over the window extent; without one, the first usable extent
  // record sets the size.
  bool haveExtent = info.Placeable;
  while (true) {
    if (!r.Has(6)) return Fail(error, "WMF: truncated before the end-of-file record");
    const size_t recordAt = r.Position();
    const uint32_t words = r.U32LE();
    const uint16_t function = r.U16LE();
    // Fewer than 3 words cannot hold the length and function, and a length of 0 would keep the
    // walk on the same record forever. Dividing the bytes left avoids multiplying a number from
    // the file: 20 bytes left allow at most 10 words.
    if (words < 3 || words > (size - recordAt) / 2) return Fail(error, "WMF: record length outside the file");
    ++walk.Records;
    walk.LongestWords = std::max(walk.LongestWords, words);
    // Set before the end-of-file test, so that End includes that last record.
    walk.End = recordAt + size_t(words) * 2;
    if (function == kWmfEof) break;
    // Three words of record head plus two parameters make 5. WMF stores parameters in reverse, so
    // y comes before x; the extent is taken as pixels without scaling.
    if (function == kWmfSetWindowExt && !haveExtent && words >= 5) {
      const int16_t y = r.I16LE(), x = r.I16LE();
      info.Width = std::abs(int32_t(x));
      info.Height = std::abs(int32_t(y));
      haveExtent = true;
    }
    r.Seek(recordAt + size_t(words) * 2);
  }
  // Set last, so the kind is filled in only once the walk has reached the end-of-file record.
  info.Kind = TIEMetafileKind::WMF;
  return true;
}

bool ReadEmfInfo(const uint8_t* data, size_t size, TIEMetafileInfo& info, std::string* error, TRecordWalk& walk) {
  ByteReader r(data, size);
  if (size < kEmfMinHeader) return Fail(error, "EMF: truncated header");
  const uint32_t headerSize = r.U32LEAt(4);
  if (headerSize < kEmfMinHeader || headerSize > size || r.U32LEAt(40) != kEmfSignature)
    return Fail(error, "EMF: not a metafile header");
  // The frame rectangle at byte 24 is in hundredths of a millimetre, 2540 to the inch. The 64-bit
  // differences below cannot overflow, even for coordinates at opposite ends of the 32-bit range.
  r.Seek(24);
  const int32_t left = r.I32LE(), top = r.I32LE(), right = r.I32LE(), bottom = r.I32LE();
  info.Width = ScaleToScreen(int64_t(right) - left, 2540);
  info.Height = ScaleToScreen(int64_t(bottom) - top, 2540);
  // An EMF header is itself the first record, so the walk starts at 0 and counts it, unlike the
  // WMF walk, which starts behind the header.
  r.Seek(0);
  while (true) {
    if (!r.Has(8)) return Fail(error, "EMF: truncated before the end-of-file record");
    const size_t recordAt = r.Position();
    const uint32_t type = r.U32LE();
    const uint32_t length = r.U32LE();
    // EMF lengths are in bytes and cover the 8-byte record head; the lower bound also guarantees
    // that the walk moves forward.
    if (length < 8 || length % 4 != 0 || length > size - recordAt) return Fail(error, "EMF: record length outside the file");
    ++walk.Records;
    walk.End = recordAt + length;
    if (type == kEmfEof) break;
    r.Seek(recordAt + length);
  }
  info.Kind = TIEMetafileKind::EMF;
  return true;
}

constexpr int kConversionTimeoutMs = 20000;

// The monotonic clock does not follow changes of the system time, so these cannot stretch or
// shorten the conversion deadline.
int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Runs a library conversion in a child process and takes its SVG text
// through a pipe: a library that aborts or crashes on a hostile file then
// takes only the child down. False when the child failed, died or took
// longer than kConversionTimeoutMs.
bool ConvertInChild(const std::function<bool(std::string& svg)>& convert, std::string& svg) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  // The child starts with a copy of the parent's memory, so convert can use its captured pointers
  // directly. What it writes there stays in the child; the pipe and the exit status are the way
  // back.
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0) {
    close(fds[0]);
    // A library that aborts or crashes ends the child plainly, without the
    // handlers the parent installed (its crash report, a fuzzer's).
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) signal(sig, SIG_DFL);
    std::string text;
    const bool ok = convert(text);
    size_t done = 0;
    // write may accept fewer bytes than offered, so the loop continues from where it stopped.
    while (ok && done < text.size()) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(2);
      done += size_t(n);
    }
    // _exit skips exit handlers, static destructors and the flushing of stdio buffers, which
    // belong to the parent and would otherwise run or be written twice.
    _exit(ok ? 0 : 1);
  }
  // The parent has to give up its own write end, or read would not report the end of the data
  // after the child has gone.
  close(fds[1]);
  svg.clear();
  bool timedOut = false;
  // One deadline covers the whole transfer, so a child that sends a little at a time does not gain
  // new time with every read.
  const int64_t deadline = NowMs() + kConversionTimeoutMs;
  char buffer[65536];
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    // The pipe is drained before waitpid because it holds a limited amount: a child with a longer
    // SVG blocks in write until somebody reads, and waiting for it first would hang both.
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of data arrives whether the child finished or died; the exit status below tells which.
    if (n <= 0) break;
    svg.append(buffer, size_t(n));
  }
  close(fds[0]);
  // Killing comes before the wait, which would otherwise last as long as the stuck conversion. The
  // wait itself is needed in either case so that no zombie process remains.
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that died may have sent part of its text, so the text counts only with a normal exit
  // and status 0.
  const bool ok = !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) svg.clear();
  return ok;
}

std::mutex& WmfLock() {
  static std::mutex lock;
  return lock;
}
std::mutex& EmfLock() {
  static std::mutex lock;
  return lock;
}

// libwmf's SVG device writes every colour as the nearest SVG colour name,
// draws a solid brush half transparent when the background mode is
// transparent (which affects only hatches, styled pens and text), and maps the bounds of what was drawn (with pen widths and estimated text
// boxes) onto the picture. The play below gives it a stream of our own,
// wraps each drawing call to put the exact colours of the device context
// back in place of the names it wrote and solid fills opaque, and notes the window mapping, so that
// the picture's frame (placeable box, else the window) becomes the view box.
struct TWmfPlay {
  std::string Text;
  // The device's own functions, copied before WrapDrawCalls replaces them; the wrappers draw
  // through this copy.
  wmfFunctionReference Device{};
  bool HaveMapping = false;
  double OriginX = 0, OriginY = 0, Width = 0, Height = 0, PixelWidth = 0, PixelHeight = 0;
};

// The drawing callbacks are plain functions without a context of their own, so they find their
// play here. It is set just around wmf_play, while WmfLock is held.
TWmfPlay* CurrentPlay = nullptr;

int PlayPutS(char* text, void* context) {
  static_cast<TWmfPlay*>(context)->Text.append(text);
  return 0;
}

int PlayReset(void* context) {
  static_cast<TWmfPlay*>(context)->Text.clear();
  return 0;
}

struct TRgb {
  int R = 0, G = 0, B = 0;
};

TRgb RgbOf(const wmfRGB& c) { return {c.r, c.g, c.b}; }

// The colours a drawing call may have written, in the order that decides a
// tie: the text colour first for text, the pen first for strokes.
std::vector<TRgb> ColoursOf(const wmfDC* dc, const wmfRGB* own, bool text, bool stroke) {
  // Order matters because RestoreExactColours replaces its best candidate only for a strictly
  // smaller distance, so the earlier entry wins a tie. Repeated colours do no harm.
  std::vector<TRgb> list;
  if (own) list.push_back(RgbOf(*own));
  if (!dc) return list;
  const TRgb pen = dc->pen ? RgbOf(dc->pen->lopnColor) : TRgb{};
  const TRgb brush = dc->brush ? RgbOf(dc->brush->lbColor) : TRgb{};
  if (text) list.push_back(RgbOf(dc->textcolor));
  if (stroke && dc->pen) list.push_back(pen);
  if (dc->brush) list.push_back(brush);
  if (dc->pen) list.push_back(pen);
  list.push_back(RgbOf(dc->textcolor));
  list.push_back(RgbOf(dc->bgcolor));
  return list;
}

// Every "fill:NAME" and "stroke:NAME" from `from` on becomes the candidate
// colour nearest to the named one.
void RestoreExactColours(std::string& svg, size_t from, const wmfDC* dc, const wmfRGB* own, bool text) {
  for (const char* key : {"fill:", "stroke:"}) {
    const size_t keyLength = std::strlen(key);
    for (size_t at = svg.find(key, from); at != std::string::npos; at = svg.find(key, at + keyLength)) {
      const size_t nameAt = at + keyLength;
      size_t end = nameAt;
      while (end < svg.size() && svg[end] >= 'a' && svg[end] <= 'z') ++end;
      // No lowercase letters follow the key when the value is already in another form, such as a
      // hex colour; words that are not colours, such as none, drop out at the isValid test.
      if (end == nameAt) continue;
      const QColor named = QColor::fromString(QLatin1StringView(svg.data() + nameAt, qsizetype(end - nameAt)));
      if (!named.isValid()) continue;
      const std::vector<TRgb> colours = ColoursOf(dc, own, text, key[0] == 's');
      if (colours.empty()) continue;
      const TRgb* best = nullptr;
      int bestDistance = 0;
      for (const TRgb& c : colours) {
        const int dr = c.R - named.red(), dg = c.G - named.green(), db = c.B - named.blue();
        // Squared distance in RGB. For the name red, a pen of (200, 10, 10) scores 3025 + 100 +
        // 100 = 3225 and a blue brush of (0, 0, 255) scores 130050, so the pen wins and #c80a0a is
        // written.
        const int distance = dr * dr + dg * dg + db * db;
        if (!best || distance < bestDistance) {
          best = &c;
          bestDistance = distance;
        }
      }
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02x%02x%02x", best->R, best->G, best->B);
      svg.replace(nameAt, end - nameAt, hex);
    }
  }
}

constexpr uint16_t kBrushSolid = 0;

void MakeFillsOpaque(std::string& svg, size_t from) {
  static const std::string half = "fill-opacity:0.5;";
  // The search can resume at the same place because the replaced text no longer matches.
  for (size_t at = svg.find(half, from); at != std::string::npos; at = svg.find(half, at))
    svg.replace(at, half.size(), "fill-opacity:1.0;");
}

// Keeps the window of the first drawing call that has a device context; later window changes do
// not move the frame.
void NoteMapping(TWmfPlay& play, const wmfDC* dc) {
  if (play.HaveMapping || !dc) return;
  play.HaveMapping = true;
  play.OriginX = dc->Window.Ox;
  play.OriginY = dc->Window.Oy;
  play.Width = dc->Window.width;
  play.Height = dc->Window.height;
  play.PixelWidth = dc->pixel_width;
  play.PixelHeight = dc->pixel_height;
}

// Extracts the info type from a member of the function table, so that PlayDrawCall gets exactly
// the signature of the function it stands in for.
template <typename T>
struct TDrawCall;
template <typename T>
struct TDrawCall<void (*wmfFunctionReference::*)(wmfAPI*, T*)> {
  using Info = T;
};

template <auto Member>
void PlayDrawCall(wmfAPI* api, typename TDrawCall<decltype(Member)>::Info* info) {
  TWmfPlay& play = *CurrentPlay;
  // Text before this position was corrected with the device contexts of earlier calls, so the
  // corrections below start here.
  const size_t before = play.Text.size();
  NoteMapping(play, info->dc);
  (play.Device.*Member)(api, info);
  const wmfRGB* own = nullptr;
  // Decided at compile time: an info type without a color member leaves own null.
  if constexpr (requires { info->color; }) own = &info->color;
  constexpr bool text = std::is_same_v<std::remove_pointer_t<decltype(info)>, wmfDrawText_t>;
  RestoreExactColours(play.Text, before, info->dc, own, text);
  if (info->dc && info->dc->brush && info->dc->brush->lbStyle == kBrushSolid) MakeFillsOpaque(play.Text, before);
}

void WrapDrawCalls(wmfFunctionReference& fr) {
// Entries the device left null stay null, so a wrapper has a device function behind it.
#define KTV_WRAP(member) \
  if (fr.member) fr.member = &PlayDrawCall<&wmfFunctionReference::member>;
  KTV_WRAP(flood_interior)
  KTV_WRAP(flood_exterior)
  KTV_WRAP(draw_pixel)
  KTV_WRAP(draw_pie)
  KTV_WRAP(draw_chord)
  KTV_WRAP(draw_arc)
  KTV_WRAP(draw_ellipse)
  KTV_WRAP(draw_line)
  KTV_WRAP(poly_line)
  KTV_WRAP(draw_polygon)
  KTV_WRAP(draw_polypolygon)
  KTV_WRAP(draw_rectangle)
  KTV_WRAP(rop_draw)
  KTV_WRAP(bmp_draw)
  KTV_WRAP(draw_text)
  KTV_WRAP(region_frame)
  KTV_WRAP(region_paint)
#undef KTV_WRAP
}

// The picture's frame in the SVG's own coordinates becomes its view box.
void SetFrameAsViewBox(std::string& svg, const TWmfPlay& play, const wmfD_Rect& bounds, int width, int height,
                       const uint8_t* data, size_t size) {
  if (!play.HaveMapping) return;
  // Starts with the window as the frame; a placeable box, in the same logical units, replaces it
  // below. That header is still present because WmfCopyWithTextAlign copies from the first byte.
  double left = play.OriginX, top = play.OriginY;
  double right = left + play.Width, bottom = top + play.Height;
  ByteReader r(data, size);
  if (size >= kPlaceableSize && r.U32LEAt(0) == kPlaceableKey) {
    r.Seek(6);
    left = r.I16LE();
    top = r.I16LE();
    right = r.I16LE();
    bottom = r.I16LE();
  }
  const double spanX = double(bounds.BR.x) - bounds.TL.x, spanY = double(bounds.BR.y) - bounds.TL.y;
  // The negated comparisons turn away NaN as well as empty spans.
  if (!(spanX > 0) || !(spanY > 0)) return;
  // From logical units to device units, then to the share of the drawn bounds, then to the SVG
  // size. With origin 0, pixel width 1, bounds 0..200 and width 100, x = 50 lands at 25.
  const auto toSvgX = [&](double x) { return ((x - play.OriginX) * play.PixelWidth - bounds.TL.x) * width / spanX; };
  const auto toSvgY = [&](double y) { return ((y - play.OriginY) * play.PixelHeight - bounds.TL.y) * height / spanY; };
  // A negative extent can put left to the right of right, while a view box needs its smaller
  // corner and a positive size.
  const double x0 = std::min(toSvgX(left), toSvgX(right)), x1 = std::max(toSvgX(left), toSvgX(right));
  const double y0 = std::min(toSvgY(top), toSvgY(bottom)), y1 = std::max(toSvgY(top), toSvgY(bottom));
  if (!(x1 - x0 > 0) || !(y1 - y0 > 0) || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0)) return;
  const size_t at = svg.find("<svg");
  if (at == std::string::npos) return;
  char box[160];
  std::snprintf(box, sizeof box, " viewBox=\"%.4f %.4f %.4f %.4f\" preserveAspectRatio=\"none\"", x0, y0, x1 - x0,
                y1 - y0);
  // Directly behind the four characters of the tag name; the leading space in box separates the
  // attributes.
  svg.insert(at + 4, box);
}

bool WmfToSvgHere(const uint8_t* data, size_t size, int width, int height, std::string& svg, std::string* error) {
  std::lock_guard<std::mutex> guard(WmfLock());
  wmfAPI_Options options;
  std::memset(&options, 0, sizeof options);
  options.function = wmf_svg_function;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  wmfAPI* api = nullptr;
  if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
    if (api) wmf_api_destroy(api);
    return Fail(error, "unsupported metafile: the WMF library did not start");
  }
  // libwmf takes a pointer to writable bytes and reads from them during scan and play, so this
  // copy has to live until wmf_mem_close.
  std::vector<unsigned char> bytes(data, data + size);
  bool ok = wmf_mem_open(api, bytes.data(), static_cast<long>(bytes.size())) == wmf_E_None;
  wmfD_Rect bounds;
  std::memset(&bounds, 0, sizeof bounds);
  // The scan has to run before the play, because the SVG device scales the drawing by the bounds
  // it finds.
  ok = ok && wmf_scan(api, 0, &bounds) == wmf_E_None;
  TWmfPlay play;
  wmfStream stream{&play, &PlayPutS, &PlayReset};
  if (ok) {
    auto* fr = static_cast<wmfFunctionReference*>(api->function_reference);
    // The copy must be taken before wrapping, or the wrappers would call themselves.
    play.Device = *fr;
    WrapDrawCalls(*fr);
    CurrentPlay = &play;
    wmf_svg_t* device = WMF_SVG_GetData(api);
    device->out = &stream;
    device->Description = const_cast<char*>("");
    device->bbox = bounds;
    device->width = static_cast<unsigned>(width);
    device->height = static_cast<unsigned>(height);
    device->flags |= WMF_SVG_INLINE_IMAGES;
    ok = wmf_play(api, 0, &bounds) == wmf_E_None;
    // The play and the stream are locals, so the global pointer, the function table and the
    // device's output are all reset before they go out of scope.
    CurrentPlay = nullptr;
    *fr = play.Device;
    device->out = nullptr;
    if (ok) {
      SetFrameAsViewBox(play.Text, play, bounds, width, height, data, size);
      svg = std::move(play.Text);
    }
  }
  wmf_mem_close(api);
  wmf_api_destroy(api);
  // Text that stayed empty counts as a failure even when the library reported none.
  if (!ok || svg.empty()) return Fail(error, "unsupported metafile: the WMF records could not be drawn");
  return true;
}

bool EmfToSvgHere(const uint8_t* data, size_t size, int width, int height, std::string& svg, std::string* error) {
  std::lock_guard<std::mutex> guard(EmfLock());
  generatorOptions options;
  std::memset(&options, 0, sizeof options);
  options.nameSpace = const_cast<char*>("");
  options.svgDelimiter = true;
  options.emfplus = false;
  options.imgWidth = width;
  options.imgHeight = height;
  std::vector<char> bytes(data, data + size);
  char* out = nullptr;
  size_t length = 0;
  const int result = emf2svg(bytes.data(), bytes.size(), &out, &length, &options);
  if (result && out) svg.assign(out, length);
  // The buffer comes from the library's malloc and is released on failure too; free accepts null.
  std::free(out);
  if (!result || svg.empty()) return Fail(error, "unsupported metafile: the EMF records could not be drawn");
  return true;
}

bool WmfToSvg(const uint8_t* data, size_t size, int width, int height, std::string& svg, std::string* error) {
  // The inner error is null because a message written in the child would not reach the parent; the
  // parent sets its own below.
  if (ConvertInChild([&](std::string& text) { return WmfToSvgHere(data, size, width, height, text, nullptr); }, svg))
    return true;
  return Fail(error, "unsupported metafile: the WMF records could not be drawn");
}

bool EmfToSvg(const uint8_t* data, size_t size, int width, int height, std::string& svg, std::string* error) {
  if (ConvertInChild([&](std::string& text) { return EmfToSvgHere(data, size, width, height, text, nullptr); }, svg))
    return true;
  return Fail(error, "unsupported metafile: the EMF records could not be drawn");
}

}  // namespace

TIEMetafileKind IEMetafileKindOf(const uint8_t* data, size_t size) {
  if (!data) return TIEMetafileKind::None;
  ByteReader r(data, size);
  // The signatures are tested first and the weaker plain WMF check last. Only the start of the
  // data is looked at, so a recognised kind does not mean that the records are intact.
  if (size >= 4 && r.U32LEAt(0) == kPlaceableKey) return TIEMetafileKind::WMF;
  if (size >= 44 && r.U32LEAt(0) == kEmfHeader && r.U32LEAt(40) == kEmfSignature) return TIEMetafileKind::EMF;
  if (IsWmfHeaderAt(data, size, 0)) return TIEMetafileKind::WMF;
  return TIEMetafileKind::None;
}

namespace {

bool WalkMetafile(const uint8_t* data, size_t size, TIEMetafileInfo& info, std::string* error, TRecordWalk& walk) {
  info = TIEMetafileInfo{};
  try {
    switch (IEMetafileKindOf(data, size)) {
      case TIEMetafileKind::WMF: return ReadWmfInfo(data, size, info, error, walk);
      case TIEMetafileKind::EMF: return ReadEmfInfo(data, size, info, error, walk);
      case TIEMetafileKind::None: break;
    }
  } catch (const EFormatError& e) {
    // An exception can arrive after some fields were filled, so info is reset again.
    info = TIEMetafileInfo{};
    return Fail(error, std::string("metafile: ") + e.what());
  }
  return Fail(error, "unsupported metafile: neither WMF nor EMF");
}

// Appends at the end, whereas PutU32 overwrites in place.
void PutU16(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(uint8_t(value));
  bytes.push_back(uint8_t(value >> 8));
}

// The WMF records up to the end-of-file record. libwmf forgets the text
// alignment when it saves or restores a device context, which puts
// baseline-aligned text a line too low; the copy states the alignment again
// after each of those records.
std::vector<uint8_t> WmfCopyWithTextAlign(const uint8_t* data, const TRecordWalk& walk) {
  std::vector<uint8_t> bytes(data, data + walk.HeaderAt + kWmfHeaderSize);
  // The lengths are not checked again here: ReadWmfInfo has already walked the same records up to
  // walk.End.
  ByteReader r(data, walk.End);
  r.Seek(walk.HeaderAt + kWmfHeaderSize);
  uint16_t align = 0;
  // Mirrors the stack of saved device contexts, holding just the alignment of each.
  std::vector<uint16_t> saved;
  while (r.Position() < walk.End) {
    const size_t recordAt = r.Position();
    const uint32_t words = r.U32LE();
    const uint16_t function = r.U16LE();
    bytes.insert(bytes.end(), data + recordAt, data + recordAt + size_t(words) * 2);
    bool restate = false;
    if (function == kWmfSetTextAlign && words >= 4) {
      align = r.U16LE();
    } else if (function == kWmfSaveDC) {
      saved.push_back(align);
      restate = true;
    } else if (function == kWmfRestoreDC && words >= 4) {
      // With three saved states, -1 takes the last and keeps two, and 1 takes the first and keeps
      // none. A value of 0 or out of range leaves the alignment and the stack as they are.
      const int16_t which = r.I16LE();
      // Negative: that many levels back; positive: the n-th saved state.
      const size_t keep = which < 0 ? (size_t(-which) <= saved.size() ? saved.size() - size_t(-which) : saved.size())
                                    : (size_t(which) >= 1 && size_t(which) <= saved.size() ? size_t(which) - 1
                                                                                           : saved.size());
      if (keep < saved.size()) {
        align = saved[keep];
        saved.resize(keep);
      }
      restate = true;
    }
    // 0 is the starting alignment and needs no restating.
    if (restate && align != 0) {
      // A record of 4 words: a 32-bit length, the function and one parameter.
      bytes.insert(bytes.end(), {4, 0, 0, 0});
      PutU16(bytes, kWmfSetTextAlign);
      PutU16(bytes, align);
    }
    r.Seek(recordAt + size_t(words) * 2);
  }
  return bytes;
}

// The bytes the libraries get: cut after the end-of-file record, with the
// header's counts and sizes set from what they get (a lying header would
// make them allocate or read by its numbers).
std::vector<uint8_t> CheckedCopy(const uint8_t* data, const TIEMetafileInfo& info, const TRecordWalk& walk) {
  if (info.Kind == TIEMetafileKind::WMF) {
    std::vector<uint8_t> bytes = WmfCopyWithTextAlign(data, walk);
    // The size field counts words from the WMF header on, without the placeable one: 122 bytes
    // with a placeable header give (122 - 22) / 2 = 50.
    PutU32(bytes, walk.HeaderAt + 6, uint32_t((bytes.size() - walk.HeaderAt) / 2));
    // The inserted alignment records are 4 words long and were not part of the walk, so the
    // maximum is at least 4.
    PutU32(bytes, walk.HeaderAt + 12, std::max<uint32_t>(walk.LongestWords, 4));
    return bytes;
  }
  std::vector<uint8_t> bytes(data, data + walk.End);
  // Bytes 48 and 52 of an EMF header hold the file size in bytes and the record count, header
  // included.
  PutU32(bytes, 48, uint32_t(walk.End));
  PutU32(bytes, 52, walk.Records);
  return bytes;
}

}  // namespace

// Walks all records up to the end-of-file record, so a file cut short fails here although its
// header could be read.
bool IEReadMetafileInfo(const uint8_t* data, size_t size, TIEMetafileInfo& info, std::string* error) {
  TRecordWalk walk;
  return WalkMetafile(data, size, info, error, walk);
}

bool IEMetafileToSvg(const uint8_t* data, size_t size, int width, int height, std::string& svg, std::string* error) {
  svg.clear();
  TIEMetafileInfo info;
  TRecordWalk walk;
  if (!WalkMetafile(data, size, info, error, walk)) return false;
  if (width < 1 || height < 1 || width > kIEMetafileMaxSide || height > kIEMetafileMaxSide)
    return Fail(error, "metafile: drawing size outside 1.." + std::to_string(kIEMetafileMaxSide));
  // These bytes have to outlive the conversion call, since the lambdas below capture a bare
  // pointer to them.
  const std::vector<uint8_t> bytes = CheckedCopy(data, info, walk);
  if (info.Kind == TIEMetafileKind::WMF) return WmfToSvg(bytes.data(), bytes.size(), width, height, svg, error);
  return EmfToSvg(bytes.data(), bytes.size(), width, height, svg, error);
}

QImage IERenderMetafile(const uint8_t* data, size_t size, int width, int height, std::string* error) {
  std::string svg;
  if (!IEMetafileToSvg(data, size, width, height, svg, error)) return {};
  // Text needs the font database, which only a GUI application has.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && svg.find("<text") != std::string::npos) {
    Fail(error, "unsupported metafile: its text cannot be drawn without a GUI application");
    return {};
  }
  // fromRawData does not copy, so svg must stay unchanged while the array is in use.
  QSvgRenderer renderer(QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size())));
  if (!renderer.isValid()) {
    Fail(error, "unsupported metafile: its drawing could not be read");
    return {};
  }
  // The picture fills the requested size in both directions, matching the preserveAspectRatio of
  // none that the WMF path writes.
  renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) {
    Fail(error, "metafile: out of memory for the drawing");
    return {};
  }
  // A new QImage holds undefined pixels, and the drawing need not cover all of them.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
  renderer.render(&painter, QRectF(0, 0, width, height));
  // Painting must be finished before the image is handed to the caller.
  painter.end();
  return image;
}
