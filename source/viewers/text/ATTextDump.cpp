#include "viewers/text/ATTextDump.h"

#include "viewers/text/ATBinHexCore.h"
#include "viewers/text/ATStreamSearch.h"
#include "viewers/text/ATViewerMessages.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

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
