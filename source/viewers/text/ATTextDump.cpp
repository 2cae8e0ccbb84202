#include "viewers/text/ATTextDump.h"

#include "viewers/text/ATBinHexCore.h"
#include "viewers/text/ATStreamSearch.h"
#include "viewers/text/ATViewerMessages.h"

#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kUnwrappedWidth = 1 << 24;

std::optional<TATBinHexMode> ParseMode(const QString& name) {
  if (name == QLatin1String("text")) return vbmodeText;
  if (name == QLatin1String("binary")) return vbmodeBinary;
  if (name == QLatin1String("hex")) return vbmodeHex;
  if (name == QLatin1String("unicode")) return vbmodeUnicode;
  if (name == QLatin1String("uhex")) return vbmodeUHex;
  return std::nullopt;
}

// A hex row as xxd prints it: offset, cells, then the characters, and the
// line end; into row, whose storage is reused from row to row.
void HexRow(const TATScreenLine& line, int cellsPerRow, int cellWidth, QString& row) {
  int joined = line.cells.empty() ? 0 : static_cast<int>(line.cells.size()) - 1;
  for (const TATHexCell& cell : line.cells) joined += cell.digits.size();
  const int full = cellsPerRow * (cellWidth + 1) - 1;
  const int padding = std::max(full - joined, 0);
  const int size = line.offsetText.size() + 1 + joined + padding + 2 + line.text.size() + 1;
  if (row.size() != size) row.resize(size);
  QChar* d = row.data();
  // Cells are a few characters each: a plain loop beats a call to memmove.
  auto put = [&d](const QString& s) {
    for (const QChar c : s) *d++ = c;
  };
  put(line.offsetText);
  *d++ = QLatin1Char(' ');
  for (size_t i = 0; i < line.cells.size(); ++i) {
    if (i > 0) *d++ = QLatin1Char(' ');
    put(line.cells[i].digits);
  }
  d = std::fill_n(d, padding + 2, QLatin1Char(' '));
  put(line.text);
  *d = QLatin1Char('\n');
}

// The rows HexRow prints for hex mode, straight from the source in blocks
// of whole rows, formatted through tables into one UTF-8 buffer per block
// and written at once.  chars is the core's HexColumnChars.  Counts the
// rows in printed; returns where a read failed (no row of that block is
// printed), else -1 once the source or maxLines ends.
int64_t DumpHexRows(TATBinHexCore& core, const std::vector<char16_t>& chars, int64_t maxLines,
                    int64_t& printed, QTextStream& out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const int64_t w = core.TextWidthHex();
  const int hol = core.HexOffsetLen();
  // A cell is its two digits and a space; a character up to 3 UTF-8 bytes.
  // Both are copied 4 bytes at a time, hence the slack at the row's end.
  std::array<std::array<char, 4>, 256> cells{};
  std::array<std::array<char, 4>, 256> utf8{};
  std::array<uint8_t, 256> utf8Size{};
  for (int b = 0; b < 256; ++b) {
    cells[b] = {kDigits[b >> 4], kDigits[b & 15], ' ', 0};
    const char16_t c = chars[static_cast<size_t>(b)];
    std::array<char, 4>& u = utf8[b];
    if (c < 0x80) {
      u[0] = static_cast<char>(c);
      utf8Size[b] = 1;
    } else if (c < 0x800) {
      u[0] = static_cast<char>(0xC0 | c >> 6);
      u[1] = static_cast<char>(0x80 | (c & 0x3F));
      utf8Size[b] = 2;
    } else {
      u[0] = static_cast<char>(0xE0 | c >> 12);
      u[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      u[2] = static_cast<char>(0x80 | (c & 0x3F));
      utf8Size[b] = 3;
    }
  }
  const int64_t rowsPerBlock = std::max<int64_t>((int64_t(1) << 20) / w, 1);
  const int64_t rowMax = hol + 2 + 3 * w + 1 + 3 * w + 1 + 4;
  std::vector<char> in(static_cast<size_t>(rowsPerBlock * w));
  std::string text(static_cast<size_t>(rowsPerBlock * rowMax), '\0');
  QIODevice* device = out.device();
  int64_t pos = core.PosOffset();
  while (pos < core.FileSize() && (maxLines < 0 || printed < maxLines)) {
    int64_t got = 0;
    if (!core.ReadSource(in.data(), static_cast<int64_t>(in.size()), got, pos)) return pos;
    // ReadSource cuts FileSize where the source ended early.
    const int64_t end = std::min(pos + got, core.FileSize());
    if (end <= pos) break;
    char* d = text.data();
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    int64_t row = pos;
    for (; row < end && (maxLines < 0 || printed < maxLines); row += w, ++printed) {
      uint64_t offset = static_cast<uint64_t>(row);
      for (int i = hol - 1; i >= 0; --i, offset >>= 4) d[i] = kDigits[offset & 15];
      d[hol] = ':';
      d[hol + 1] = ' ';
      d += hol + 2;
      const uint8_t* first = bytes + (row - pos);
      const int64_t count = std::min(w, end - row);
      for (int64_t i = 0; i < count; ++i) {
        std::memcpy(d, cells[first[i]].data(), 4);
        d += 3;
      }
      // The cells of a short last row are padded to the full width.
      const int64_t padding = 3 * (w - count) + 1;
      std::memset(d, ' ', static_cast<size_t>(padding));
      d += padding;
      for (int64_t i = 0; i < count; ++i) {
        std::memcpy(d, utf8[first[i]].data(), 4);
        d += utf8Size[first[i]];
      }
      *d++ = '\n';
    }
    const int64_t size = d - text.data();
    if (device) {
      out.flush();
      device->write(text.data(), size);
    } else {
      out << QString::fromUtf8(text.data(), static_cast<int>(size));
    }
    pos = row;
  }
  return -1;
}

}  // namespace

namespace {

// text find FILE TEXT [--case] [--words] [--backward] [--encoding N]: every
// hit's offset, or nothing; exit code 1 when there is none.
int RunFind(const QStringList& arguments, QTextStream& out, QTextStream& err) {
  const QString usage = QStringLiteral(
      "usage: text find FILE TEXT [--case] [--words] [--backward] [--encoding N] [--first]\n");
  if (arguments.size() < 3) {
    err << usage;
    return 2;
  }
  TATStreamSearchOptions options = 0;
  TATEncoding encoding = 0;
  bool firstOnly = false;
  for (int i = 3; i < arguments.size(); ++i) {
    const QString option = arguments[i];
    bool ok = true;
    if (option == QLatin1String("--case")) options |= asoCaseSens;
    else if (option == QLatin1String("--words")) options |= asoWholeWords;
    else if (option == QLatin1String("--backward")) options |= asoBackward;
    else if (option == QLatin1String("--first")) firstOnly = true;
    else if (option == QLatin1String("--encoding") && i + 1 < arguments.size())
      encoding = arguments[++i].toInt(&ok);
    else ok = false;
    if (!ok || encoding < kEncodingUtf16BE || encoding >= kEncodingCount) {
      err << usage;
      return 2;
    }
  }
  TATStreamSearch search;
  if (!search.SetFileName(arguments[1])) {
    err << atviewer::FormatMessage(atviewer::kMsgCannotOpen, {arguments[1]}) << '\n';
    return 2;
  }
  try {
    if (!search.FindFirst(arguments[2], 0, encoding, options)) return 1;
    do {
      out << search.FoundStart() << ' ' << search.FoundLength() << '\n';
    } while (!firstOnly && search.FindNext(false));
  } catch (const ESearchReadError& error) {
    err << error.what() << '\n';
    return 2;
  }
  return 0;
}

}  // namespace

int RunTextTool(const QStringList& arguments, QTextStream& out, QTextStream& err) {
  if (!arguments.isEmpty() && arguments[0] == QLatin1String("find"))
    return RunFind(arguments, out, err);
  const QString usage = QStringLiteral(
      "usage: text dump FILE [--mode text|binary|hex|unicode|uhex] [--encoding N] "
      "[--offset N] [--lines N] [--wrap COLUMNS] [--width N]\n");
  if (arguments.size() < 2 || arguments[0] != QLatin1String("dump")) {
    err << usage;
    return 2;
  }
  const QString file = arguments[1];
  TATBinHexMode mode = vbmodeText;
  TATEncoding encoding = 0;
  int64_t offset = 0;
  int64_t maxLines = -1;
  int wrapColumns = 0;
  int width = -1;
  for (int i = 2; i < arguments.size(); ++i) {
    const QString option = arguments[i];
    if (i + 1 >= arguments.size()) {
      err << usage;
      return 2;
    }
    const QString value = arguments[++i];
    bool ok = true;
    if (option == QLatin1String("--mode")) {
      const auto parsed = ParseMode(value);
      ok = parsed.has_value();
      if (ok) mode = *parsed;
    } else if (option == QLatin1String("--encoding")) {
      encoding = value.toInt(&ok);
      ok = ok && encoding >= 0 && encoding < kEncodingCount;
    } else if (option == QLatin1String("--offset")) {
      offset = value.toLongLong(&ok);
    } else if (option == QLatin1String("--lines")) {
      maxLines = value.toLongLong(&ok);
    } else if (option == QLatin1String("--wrap")) {
      wrapColumns = value.toInt(&ok);
    } else if (option == QLatin1String("--width")) {
      width = value.toInt(&ok);
    } else {
      ok = false;
    }
    if (!ok) {
      err << "bad option: " << option << ' ' << value << '\n' << usage;
      return 2;
    }
  }

  atviewer::SetMessagesEnabled(false);
  TATBinHexCore core;
  core.TextOffsets = false;
  core.showError = [&err](const QString& message) { err << message << '\n'; };
  core.SetMode(mode);
  core.SetTextEncoding(encoding);
  if (width > 0) {
    if (mode == vbmodeBinary) core.SetTextWidth(width);
    else if (mode == vbmodeUHex) core.SetTextWidthUHex(width);
    else core.SetTextWidthHex(width);
  }
  core.SetTextWrap(wrapColumns > 0);
  core.SetPageSize(wrapColumns > 0 ? wrapColumns + core.TextLeft() : kUnwrappedWidth,
                   kMaxScreenLines + 2);
  if (!QFileInfo(file).isFile()) {
    err << atviewer::FormatMessage(atviewer::kMsgFileNotFound, {file}) << '\n';
    return 1;
  }
  if (!core.Open(file)) return 1;
  return DumpView(core, offset, maxLines, out, err);
}

int DumpView(TATBinHexCore& core, int64_t offset, int64_t maxLines, QTextStream& out, QTextStream& err) {
  if (offset > 0) core.SetPosOffset(offset);
  const TATBinHexMode mode = core.Mode();
  const bool hex = mode == vbmodeHex || mode == vbmodeUHex;
  const int cellsPerRow = mode == vbmodeUHex ? core.TextWidthUHex() : core.TextWidthHex();
  // A source that ended early (it shrank while read) is an error, though
  // every line shown is made of bytes it had.
  const auto finished = [&] {
    if (core.ShortReadAt() < 0) return 0;
    err << core.ShortReadText() << '\n';
    return 1;
  };
  int64_t printed = 0;
  if (mode == vbmodeHex && core.FileReadOK() && out.encoding() == QStringConverter::Utf8) {
    const std::vector<char16_t> chars = core.HexColumnChars();
    const bool plain = !chars.empty() && std::none_of(chars.begin(), chars.end(), [](char16_t c) {
      return c >= 0xD800 && c < 0xE000;
    });
    if (plain) {
      const int64_t failedAt = DumpHexRows(core, chars, maxLines, printed, out);
      if (failedAt < 0) return finished();
      // The layout below meets the failure again and reports it.
      core.SetViewPos(failedAt);
    }
  }
  TATScreenLayout layout;
  QString row;
  for (;;) {
    core.LayoutInto(layout);
    if (layout.readError) {
      err << layout.readErrorText << '\n';
      return 1;
    }
    int64_t next = -1;
    for (const TATScreenLine& line : layout.lines) {
      if (!line.fullyVisible) break;
      if (maxLines >= 0 && printed >= maxLines) return finished();
      if (hex) {
        HexRow(line, cellsPerRow, mode == vbmodeUHex ? 4 : 2, row);
        out << row;
      } else {
        out << line.text << '\n';
      }
      ++printed;
      next = core.IsVariableMode() ? line.next : line.pos + core.LineSize();
    }
    if (next < 0 || next >= core.FileSize() || layout.lines.empty()) break;
    if (core.IsVariableMode()) core.ScrollLines(0, true, false, next);
    else core.SetViewPos(next);
  }
  return finished();
}
