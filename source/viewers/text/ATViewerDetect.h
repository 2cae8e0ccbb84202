// How the viewer decides to show a file: extension lists first, the first
// bytes second.
#pragma once

#include "viewers/text/ATxCodepages.h"

#include <QString>

#include <cstdint>
#include <optional>

enum TATViewerMode {
  vmodeNone, vmodeText, vmodeBinary, vmodeHex, vmodeUnicode, vmodeRTF, vmodeMedia, vmodeWeb, vmodeWLX
};
using TATViewerModes = uint16_t;
constexpr TATViewerModes ModeBit(TATViewerMode mode) { return TATViewerModes(1u << mode); }

// Shared by every viewer of the process.
struct TATViewerGlobalOptions {
  QString ExtText;
  QString ExtRTF = QStringLiteral("rtf");
  QString ExtImages = QStringLiteral(
      "bmp,ico,wmf,emf,jpg,jpeg,jpe,jfif,png,gif,rle,dib,tga,tif,tiff,psd,fax,eps,icb,win,vst,vda,"
      "pcx,pcc,rpf,rla,sgi,rgba,rgb,bw,pdd,ppm,pgm,pbm,cel,pic,pcd,cut,pal,psp,jp2,jpc,pnm,ras,mis,"
      "ani,cur");
  QString ExtInet = QStringLiteral(
      "htm,html,xml,xsl,mht,pdf,swf,xps,shtml,xhtml,shtm,stm,php,php2,php3,asp,pl,vrml,plg,htt,htx");
  bool ExtImagesUse = true;
  bool ExtInetUse = true;
};
TATViewerGlobalOptions& ATViewerOptions();

struct TATDetectSettings {
  TATViewerModes disabled = 0;
  bool textDetect = true;
  bool textDetectOEM = true;
  bool textDetectUTF8 = true;
  int textDetectSize = 4;   // KB
  int textDetectLimit = 0;  // KB, 0 = no limit
  TATViewerMode modeUndetected = vmodeBinary;
  bool modeUndetectedCfm = true;
};

// The text after the last "." that follows the last "/" (or "\" or ":").
QString FileExtension(const QString& fileName);
bool ExtensionInList(const QString& fileName, const QString& list);

struct TATTextSample {
  bool text = false;
  bool oem = false;   // the OEM guess fired
  bool utf8 = false;  // well-formed UTF-8 with a multi-byte sequence
};
TATTextSample ScanTextSample(const char* data, size_t size, bool oemGuess);
TATTextSample ScanTextSample(const QString& fileName, int sizeKb, bool oemGuess);

// The content test: no value when no mode is decided.  encoding receives 1
// (OEM) or 0 when the OEM detection is on and the file is text.
std::optional<TATViewerMode> ChooseModeByContent(const QString& fileName,
                                                 const TATDetectSettings& settings,
                                                 TATEncoding& encoding);

struct TATModeChoice {
  TATViewerMode mode = vmodeNone;
  bool undetected = false;  // the undetected mode was taken (message 10)
};
// The whole choice; encoding is reset to 0 first when OEM detection is on.
TATModeChoice ChooseMode(const QString& fileName, const TATDetectSettings& settings,
                         TATEncoding& encoding);
