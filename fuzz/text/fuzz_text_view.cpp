// Any bytes through the text viewer's file view in every mode and encoding
// kind: layout, navigation, selection and search must neither crash nor read
// outside the data.
#include "viewers/text/ATBinHexCore.h"
#include "viewers/text/ATStreamSearch.h"
#include "viewers/text/ATTextDump.h"
#include "viewers/text/ATViewerDetect.h"
#include "viewers/text/ATViewerMessages.h"

#include <QBuffer>
#include <QTextStream>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  atviewer::SetMessagesEnabled(false);
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  const uint8_t selector = size ? data[0] : 0;
  // ANSI, OEM, Cyrillic, Shift-JIS, UTF-8, UTF-7, ISO-2022-CN, GB18030,
  // ISO-2022-JP, Johab and ISO 6937 (the last two through iconv).
  const TATEncoding encodings[] = {0, 1, 45, 112, 130, 131, 100, 96, 115, 124, 26};
  constexpr int kEncodings = sizeof encodings / sizeof encodings[0];
  TATFixedMetrics metrics(1, 1, selector & 1 ? 0 : 32);
  for (int mode = vbmodeText; mode <= vbmodeUHex; ++mode) {
    TATBinHexCore core;
    core.SetMetrics(&metrics);
    core.SetMode(static_cast<TATBinHexMode>(mode));
    core.SetTextEncoding(encodings[selector % kEncodings]);
    core.SetTextWrap(selector & 2);
    core.TextNonPrintable = selector & 4;
    core.SetMaxLengths(static_cast<TATBinHexMode>(mode), 2 + selector % 40);
    core.SetPageSize(20 + selector % 50, 12);
    core.OpenStream(&buffer);
    core.Layout();
    core.LineDown(3);
    core.PageDown();
    core.Layout();
    core.PosEnd();
    core.LineUp(2);
    core.SetPosPercent(selector % 101);
    core.Layout();
    core.SetSelection(size / 3, size);
    core.SelTextW();
    core.SelTextDecoded();
    core.WordAround(size / 2, selector & 8);
    // The dump, whose hex rows take their own path from the source.
    QString dumped, errors;
    QTextStream out(&dumped), err(&errors);
    DumpView(core, selector % 7, 40, out, err);
  }
  TATStreamSearch search;
  search.SetStream(&buffer);
  const QString text = size > 4 ? QString::fromLatin1(bytes.mid(1, 3)) : QStringLiteral("ab");
  const TATStreamSearchOptions options = selector & (asoCaseSens | asoWholeWords | asoBackward);
  search.FindFirst(text, 0, encodings[(selector >> 3) % kEncodings], options);
  search.FindNext(false);
  search.FindNext(true);
  search.FindFirst(text, 0, selector & 16 ? kEncodingUtf16LE : kEncodingUtf16BE, options);
  search.FindNext(true);
  TATTextSample sample = ScanTextSample(bytes.constData(), size, true);
  (void)sample;
  return 0;
}
