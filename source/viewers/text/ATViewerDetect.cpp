/*
 * Picks the mode in which a file is shown and reports the 8-bit encoding guessed on the way.
 * ChooseMode tries the extension lists from the process-wide options, then ChooseModeByContent,
 * which looks at the first ten bytes and after them at a larger sample judged by ScanTextSample.
 * If neither decides, the settings name the fallback or leave the mode at vmodeNone. The encoding
 * travels by reference through the chain, so an early return leaves whatever the previous step
 * wrote.
 */
#include "viewers/text/ATViewerDetect.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include <vector>

TATViewerGlobalOptions& ATViewerOptions() {
  static TATViewerGlobalOptions options;
  return options;
}

QString FileExtension(const QString& fileName) {
  const int slash = std::max({fileName.lastIndexOf(QLatin1Char('/')),
                              fileName.lastIndexOf(QLatin1Char('\\')),
                              fileName.lastIndexOf(QLatin1Char(':'))});
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  // A dot before the last separator belongs to a folder: in "a.b/readme" the dot is at 1 and the
  // slash at 3, so the result is empty.
  if (dot <= slash) return QString();
  return fileName.mid(dot + 1);
}

bool ExtensionInList(const QString& fileName, const QString& list) {
  const int slash = std::max({fileName.lastIndexOf(QLatin1Char('/')),
                              fileName.lastIndexOf(QLatin1Char('\\')),
                              fileName.lastIndexOf(QLatin1Char(':'))});
  if (fileName.lastIndexOf(QLatin1Char('.')) <= slash) return false;
  auto asciiLower = [](QString s) {
    for (QChar& c : s)
      if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return s;
  };
  // The commas around both sides make whole entries match: "x.ht" looks for ",ht,", which
  // "htm,html" does not contain. Entries therefore have to be separated by bare commas, without
  // spaces.
  const QString ext = QLatin1Char(',') + asciiLower(FileExtension(fileName)) + QLatin1Char(',');
  return (QLatin1Char(',') + asciiLower(list) + QLatin1Char(',')).contains(ext);
}

TATTextSample ScanTextSample(const char* data, size_t size, bool oemGuess) {
  TATTextSample result;
  if (size == 0) return result;
  std::vector<int64_t> counts(256, 0);
  int64_t total = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = static_cast<uint8_t>(data[i]);
    // Of the control bytes, 9, 10, 12 and 13 pass; a single other one ends the scan with every
    // flag still false.
    if (b <= 8 || b == 11 || (b >= 14 && b <= 31)) return result;
    if (oemGuess && b >= 0x80) {
      ++counts[b];
      ++total;
    }
  }
  result.text = true;
  // The sample may stop in the middle of a character, so an unfinished last sequence is accepted.
  result.utf8 = CheckUTF8Sequences(data, size, true);
  if (oemGuess && total > 0) {
    for (int value = 0x80; value <= 0xFF; ++value) {
      const bool candidate = (value >= 0xB0 && value <= 0xDF) || value == 0xFF || value == 0xA9;
      // The share is taken among the high bytes alone, in whole percent: 2 of 11 gives 200 / 11 =
      // 18 and fires, 1 of 6 gives 16 and does not.
      if (candidate && counts[value] * 100 / total >= 18) {
        result.oem = true;
        break;
      }
    }
  }
  return result;
}

TATTextSample ScanTextSample(const QString& fileName, int sizeKb, bool oemGuess) {
  if (sizeKb <= 0) return {};
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray sample = file.read(static_cast<qint64>(sizeKb) * 1024);
  return ScanTextSample(sample.constData(), static_cast<size_t>(sample.size()), oemGuess);
}

std::optional<TATViewerMode> ChooseModeByContent(const QString& fileName,
                                                 const TATDetectSettings& settings,
                                                 TATEncoding& encoding) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Ten bytes are just enough for the longest prefix tested below, "<!doctype ".
  const QByteArray head = file.read(10);
  auto enabled = [&](TATViewerMode mode) { return !(settings.disabled & ModeBit(mode)); };
  auto startsWith = [&](const char* bytes, int n) {
    return head.size() >= n && std::memcmp(head.constData(), bytes, n) == 0;
  };
  if (enabled(vmodeUnicode) && (startsWith("\xFF\xFE", 2) || startsWith("\xFE\xFF", 2)))
    return vmodeUnicode;
  if (enabled(vmodeRTF) && startsWith("\xEF\xBB\xBF", 3)) return vmodeRTF;
  if (enabled(vmodeWeb) && head.size() == 10) {
    const QByteArray lower = head.toLower();
    if (lower.startsWith("<?xml") || lower.startsWith("<html") || lower.startsWith("<!doctype "))
      return vmodeWeb;
  }
  if (!enabled(vmodeText)) return std::nullopt;
  // The limit is compared with the whole file, not with the sample: with a limit of 1, a file of
  // 1025 bytes stays undecided.
  if (settings.textDetectLimit != 0 &&
      file.size() > static_cast<qint64>(settings.textDetectLimit) * 1024)
    return std::nullopt;
  file.close();
  const TATTextSample sample =
      ScanTextSample(fileName, settings.textDetectSize, settings.textDetectOEM);
  if (!sample.text) return std::nullopt;
  if (settings.textDetectOEM) encoding = sample.oem ? 1 : 0;
  if (settings.textDetectUTF8 && sample.utf8) return vmodeRTF;
  return vmodeText;
}

TATModeChoice ChooseMode(const QString& fileName, const TATDetectSettings& settings,
                         TATEncoding& encoding) {
  const TATViewerGlobalOptions& global = ATViewerOptions();
  auto enabled = [&](TATViewerMode mode) { return !(settings.disabled & ModeBit(mode)); };
  // Reset ahead of the extension tests, so a file chosen by its extension does not keep the
  // encoding guessed for the file before it.
  if (settings.textDetectOEM) encoding = 0;
  if (enabled(vmodeRTF) && ExtensionInList(fileName, global.ExtRTF)) return {vmodeRTF, false};
  if (enabled(vmodeText) && ExtensionInList(fileName, global.ExtText)) return {vmodeText, false};
  if (enabled(vmodeMedia) && global.ExtImagesUse && ExtensionInList(fileName, global.ExtImages))
    return {vmodeMedia, false};
  if (enabled(vmodeWeb) && global.ExtInetUse && ExtensionInList(fileName, global.ExtInet))
    return {vmodeWeb, false};
  if (settings.textDetect)
    if (auto mode = ChooseModeByContent(fileName, settings, encoding)) return {*mode, false};
  // Here undetected stays false, because the configured fallback mode was not taken.
  if (settings.modeUndetectedCfm) return {vmodeNone, false};
  return {settings.modeUndetected, true};
}
