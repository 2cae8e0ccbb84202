// ktvtool image: what the image engine makes of a file, and conversion
// between the formats whose codecs are wired.
#include "Commands.h"

#include "formats/image/engine/ContentDetection.h"
#include "formats/image/metadata/DicomTags.h"
#include "formats/image/engine/EngineStreams.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/engine/RedorIvMIO.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/common/SafeFileStream.h"
#include "formats/image/document/DocumentTempFile.h"
#include "formats/image/pcx/PCX.h"
#include "formats/image/psd/PSD.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/engine/ContentTests.h"
#include "platform/system/Folders.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <type_traits>

namespace {

// Runs the image verbs: RunImageCommand picks a handler by the verb, passes it the remaining
// arguments and returns its exit status. The info, convert and inject handlers work on an engine
// object whose TIOParams block carries the --param values into reading or writing and brings the
// file's own fields back. The TIFF and DCX page verbs edit the file's bytes in memory and write
// them through ReplaceWhole only after the edit succeeded. A handler reports wrong usage just by
// returning kExitUsage; the usage text is printed in one place. ImageCommandNeedsGui stands apart
// and judges the raw argv.
const char kImageUsage[] =
    "usage: ktvtool image info [--header | --tags] FILE\n"
    "       ktvtool image info FILE --param NAME=VALUE...\n"
    "       ktvtool image info --url URL\n"
    "       ktvtool image convert IN OUT [--page N | --all] [--param NAME=VALUE]... [--raw WxH:FORMAT]\n"
    "                             [--allow-partial]\n"
    "       ktvtool image inject FILE --param NAME=VALUE...\n"
    "       ktvtool image tags FILE\n"
    "       ktvtool image pages FILE\n"
    "       ktvtool image delete FILE --page N\n"
    "       ktvtool image extract FILE OUT --page N\n"
    "       ktvtool image insert FILE IMAGE --page N\n"
    "       ktvtool image detect [--method content|verify|fallback] FILE\n"
    "       ktvtool image filter --open|--save [--default TYPE]\n"
    "\n"
    "info loads FILE as the viewer does (by extension, then by content) and prints\n"
    "its type, size, pixel format, resolution, frame count, metadata kinds and the\n"
    "main EXIF fields. --header reads only the file's header (no pixels, so no\n"
    "pixel-format line); --url reads a web address (http or https). --param sets\n"
    "fields before the load; for a Photoshop file the layers read are listed, one\n"
    "a line: index, name, size, position, opacity, blend mode, hidden, mask.\n"
    "convert loads page N (from 0) of IN and saves it as OUT, whose extension picks\n"
    "the format; OUT is replaced only when the whole save succeeded. --param sets a\n"
    "field of the parameter block by its name (TIFF_Compression=ioTIFF_G4FAX,\n"
    "ICO_Sizes=16x16,32x32); naming BitsPerSample or SamplesPerPixel writes that\n"
    "depth. --raw reads IN as headerless pixels of that size and pixel format\n"
    "(ie24RGB, ie8g, ...) laid out as the BMPRAW_ parameters say. --all converts\n"
    "every frame or page into one multi-frame OUT (TIFF, GIF, ICO, DCX, DICOM, PS,\n"
    "PDF; other types are written as TIFF).\n"
    "inject reads the header of a JPEG or TIFF FILE, sets the fields and writes\n"
    "them back without re-encoding the image (EXIF_ fields mark the EXIF block\n"
    "as present); other files are refused and left as they were.\n"
    "A JPEG whose data is damaged or cut short gives a warning on stderr; convert\n"
    "then fails unless given --allow-partial, which saves the picture as decoded;\n"
    "with --all it also keeps TIFF pages that do not decode (white where nothing was).\n"
    "tags lists every directory of a TIFF file: tag, type, count and values.\n"
    "pages prints the page count of a TIFF file; delete, extract and insert work\n"
    "on its pages without decoding them (insert takes the pages of the TIFF IMAGE).\n"
    "On a DCX file they work on its PCX pages: extract copies the page's PCX, and\n"
    "insert adds IMAGE (any image the engine loads) as a PCX page.\n"
    "detect prints the file type number that content detection gives.\n"
    "filter prints the open or save dialog filter text.\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

// The enumeration value is the index into the table, so the names must stay in the order of
// TIEPixelFormat up to ie32RGB. A format added after that needs a name at its own position and a
// new upper bound; until then it prints as "?".
const char* PixelFormatName(TIEPixelFormat f) {
  static const char* names[] = {"none", "1-bit", "8-bit palette", "8-bit grey", "16-bit grey", "24-bit RGB",
                                "32-bit float grey", "CMYK", "48-bit RGB", "CIELab", "32-bit RGBA"};
  return f <= ie32RGB ? names[f] : "?";
}

// The kinds are a bit set, and the names come out in table order: ierICC together with ierEXIF
// gives "exif icc". An empty set gives "none", so the metadata line always has a value.
QString MetadataKinds(TIEMetaInfoItems kinds) {
  static const std::pair<TIEMetaInfoItems, const char*> names[] = {
      {ierAnnotations, "annotations"}, {ierDicomTags, "dicom"}, {ierEXIF, "exif"}, {ierICC, "icc"},
      {ierIPTC, "iptc"}, {ierJPEGMarkers, "jpeg-markers"}, {ierXMP, "xmp"}, {ierOtherTextMeta, "text"}};
  QStringList out;
  for (const auto& [bit, name] : names)
    if (kinds & bit) out << QLatin1String(name);
  return out.isEmpty() ? QStringLiteral("none") : out.join(QLatin1Char(' '));
}

// A type number without a row in the format table gives "unknown", so callers can pass a file type
// without checking it first.
QString TypeName(int32_t type) {
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(type);
  return row ? QString::fromStdString(row->FullName) : QStringLiteral("unknown");
}

// Reports the failure itself, so a caller only has to return kExitFailed. When the engine leaves
// no error text, "unknown format" fills the message.
bool Load(TRedorIvIO& io, const QString& file) {
  if (io.LoadFromFile(file.toStdString(), true)) return true;
  PrintError(QStringLiteral("cannot load %1: %2")
                 .arg(file, QString::fromStdString(io.LastError().empty() ? "unknown format" : io.LastError())));
  return false;
}

// Prints the decoder's warnings of the picture loaded; true when there were.
bool WarnOfPartialData(TRedorIvIO& io, const QString& file) {
  const TIOParams& p = io.GetParams();
  if (p.JPEG_WarningTot() == 0) return false;
  // The number shown is one above the stored code: code 0 prints as #1.
  PrintError(QStringLiteral("warning: %1: the JPEG data is damaged or incomplete (%2 decoder warnings, last #%3)")
                 .arg(file)
                 .arg(p.JPEG_WarningTot())
                 .arg(p.JPEG_WarningCode() + 1));
  return true;
}

// The lines of info; a header-only read has no pixel format to give.
void PrintInfo(TIOParams& p, int32_t width, int32_t height, const TIEBitmap* pixels) {
  // The type is given both as the engine's number and as its name, the same number that detect
  // prints.
  PrintOut(QStringLiteral("type %1 \"%2\"\nsize %3 x %4\n").arg(p.FileType()).arg(TypeName(p.FileType())).arg(width).arg(height));
  if (pixels) PrintOut(QStringLiteral("pixel-format %1\n").arg(QLatin1String(PixelFormatName(pixels->PixelFormat()))));
  // An image count of 0 is printed as one frame.
  PrintOut(QStringLiteral("resolution %1 x %2\nframes %3\nmetadata %4\n")
               .arg(p.DpiX())
               .arg(p.DpiY())
               .arg(std::max(1, p.ImageCount()))
               .arg(MetadataKinds(p.ContainsInfo())));
  if (p.FileType() == ioCUR) PrintOut(QStringLiteral("hot-spot %1 %2\n").arg(p.CUR_XHotSpot()).arg(p.CUR_YHotSpot()));
  if (p.EXIF_HasEXIFData()) {
    // The EXIF fields a reader most often looks for.
    QString exif;
    // Drops a field with an empty value, so an absent field leaves no line instead of a name with
    // nothing after it.
    auto line = [&](const char* name, const QString& value) {
      if (!value.isEmpty()) exif += QStringLiteral("exif-%1 %2\n").arg(QLatin1String(name), value);
    };
    line("make", QString::fromStdString(p.EXIF_Make()));
    line("model", QString::fromStdString(p.EXIF_Model()));
    line("datetime", QString::fromStdString(p.EXIF_DateTime()));
    // An orientation of 0 or below counts as not set; the empty string makes the helper skip the
    // line.
    line("orientation", p.TIFF_Orientation() > 0 ? QString::number(p.TIFF_Orientation()) : QString());
    line("user-comment", QString::fromStdU16String(p.EXIF_UserComment()));
    // The reference text decides whether a coordinate exists. The coordinate itself cannot,
    // because 0 degrees is a real position.
    if (!p.EXIF_GPSLatitudeRef().empty())
      line("gps-latitude", QString::number(p.EXIF_GPSLatitude(), 'f', 6));
    if (!p.EXIF_GPSLongitudeRef().empty())
      line("gps-longitude", QString::number(p.EXIF_GPSLongitude(), 'f', 6));
    PrintOut(exif);
  }
}

// Damaged JPEG data only adds a warning here; the command still prints the information and returns
// kExitOk, unlike convert.
int Info(const QString& file) {
  TRedorIvIO io;
  if (!Load(io, file)) return kExitFailed;
  WarnOfPartialData(io, file);
  const TIEBitmap& b = *io.IEBitmap();
  PrintInfo(io.GetParams(), b.Width(), b.Height(), &b);
  return kExitOk;
}

// Declared ahead because InfoWithParams needs it before the parameter helpers are defined.
bool SetParams(TIOParams& p, const QStringList& params);

// The image layers a Photoshop file holds, as the reader gives them.
void PrintPSDLayers(const QString& file, TIOParams& params) {
  // The file is read a second time, apart from the load that gave the main information, to get at
  // its layers. A file that is not a Photoshop file ends here without a word, so the caller need
  // not check the type.
  TFileStream in(file.toStdString(), TFileStream::Mode::Read);
  if (!IETryPSD(in)) return;
  // The read works on a copy, which keeps the caller's block as it was requested.
  TIOParams p;
  p.Assign(params);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIEPSDLayerList layers;
  IEReadPSD(in, nullptr, p, progress, params.PSD_LoadLayers(), &layers);
  PrintOut(QStringLiteral("layers %1\n").arg(layers.size()));
  for (size_t i = 0; i < layers.size(); ++i) {
    const TIELayerProps& l = layers[i]->Props;
    // Opacity is held as a fraction and printed on a scale of 0 to 255, rounded to the nearest:
    // 0.5 * 255 = 127.5 prints as 128. Blend keys in Photoshop files are padded to four
    // characters, hence the trimming: "mul " prints as "mul".
    PrintOut(QStringLiteral("layer %1 \"%2\" %3 x %4 at %5,%6 opacity %7 blend %8%9%10\n")
                 .arg(i)
                 .arg(QString::fromStdU16String(l.Name))
                 .arg(layers[i]->Bitmap.Width())
                 .arg(layers[i]->Bitmap.Height())
                 .arg(l.PosX)
                 .arg(l.PosY)
                 .arg(int(std::lround(l.Opacity * 255)))
                 .arg(QString::fromStdString(IEPSDBlendKey(l.Operation)).trimmed())
                 .arg(l.Visible ? QString() : QStringLiteral(" hidden"))
                 .arg(l.IsMask ? QStringLiteral(" mask") : QString()));
  }
}

// Handles info with --param anywhere among the arguments. The fields are set before the load so
// that they can steer the reader.
int InfoWithParams(const QStringList& args) {
  QStringList files, params;
  for (int i = 0; i < args.size(); ++i) {
    // A --param at the very end has no value and falls through to files. "FILE --param" thus gives
    // two files and no parameters, and is refused as wrong usage.
    if (args[i] == QLatin1String("--param") && i + 1 < args.size()) params << args[++i];
    else files << args[i];
  }
  if (files.size() != 1 || params.isEmpty()) return kExitUsage;
  TRedorIvIO io;
  if (!SetParams(io.GetParams(), params)) return kExitUsage;
  // The copy has to be taken before Load, which fills the same block with the values of the file.
  // PrintPSDLayers needs the settings as the caller asked for them.
  TIOParams requested;
  requested.Assign(io.GetParams());
  if (!Load(io, files[0])) return kExitFailed;
  WarnOfPartialData(io, files[0]);
  const TIEBitmap& b = *io.IEBitmap();
  PrintInfo(io.GetParams(), b.Width(), b.Height(), &b);
  PrintPSDLayers(files[0], requested);
  return kExitOk;
}

// The pixels are loaded as well, so the output has the same lines as for a local file, the pixel
// format included.
int InfoUrl(const QString& url) {
  TRedorIvIO io;
  if (!io.LoadFromURL(url.toStdString())) {
    PrintError(QStringLiteral("cannot load %1: %2").arg(url, QString::fromStdString(io.LastError())));
    return kExitFailed;
  }
  const TIEBitmap& b = *io.IEBitmap();
  PrintInfo(io.GetParams(), b.Width(), b.Height(), &b);
  return kExitOk;
}

// With no bitmap loaded, the size comes from the parameter block, and the null pixel pointer makes
// PrintInfo leave out the pixel-format line.
int InfoHeader(const QString& file) {
  TRedorIvIO io;
  if (!io.ParamsFromFile(file.toStdString(), int32_t(ioUnknown))) {
    PrintError(QStringLiteral("cannot read the header of %1: %2").arg(file, QString::fromStdString(io.LastError())));
    return kExitFailed;
  }
  TIOParams& p = io.GetParams();
  PrintInfo(p, p.Width(), p.Height(), nullptr);
  return kExitOk;
}

// The DICOM tag tree, one element a line, sequence items indented.
void PrintDicomTags(const TIEDicomTags& tags, int depth) {
  // Walks one level of the tree and calls itself for the items of a sequence; depth counts
  // indentation steps of two spaces.
  for (int i = 0; i < tags.Count(); ++i) {
    const TIEDicomTag& t = *tags.GetTag(i);
    std::string value;
    switch (t.DataType) {
      case dvSS: case dvUS: case dvUSorSS: case dvSL: case dvUL: case dvFL: case dvFD: {
        const double v = tags.GetTagNumeric(i, 0);
        // Seventeen significant digits are enough to give back the same double, and the 'g' form
        // adds no trailing zeros, so 512 prints as "512". An element without data prints an empty
        // value rather than a number.
        value = t.Data.empty() ? std::string() : QString::number(v, 'g', 17).toStdString();
        break;
      }
      // Binary, unknown and sequence elements show only their length; the contents of a sequence
      // follow as its items.
      case dvOB: case dvOW: case dvOF: case dvUN: case dvAT: case dvSQ: case dvUnknown:
        value = std::string("<") + std::to_string(t.DataLen()) + " bytes>";
        break;
      default: value = std::string("[") + tags.GetTagString(i) + "]"; break;
    }
    // The star takes the width for an empty string, which yields the indentation: depth 2 prints
    // four spaces before the tag.
    std::printf("%*s(%04X,%04X) %s %s\n", depth * 2, "", t.Group, t.Element, DicomTagToStr(t.DataType).c_str(),
                value.c_str());
    // Items are numbered from 1 and sit one step in, their elements two steps. At depth 0 the item
    // line starts after 2 spaces and its elements, printed at depth 2, after 4.
    for (size_t k = 0; k < t.Children.size(); ++k) {
      std::printf("%*sitem %zu\n", depth * 2 + 2, "", k + 1);
      PrintDicomTags(*t.Children[k], depth + 2);
    }
  }
}

// Only the header is read. The file type is not checked: a file whose header yields no DICOM tags
// prints nothing and still returns kExitOk.
int InfoTags(const QString& file) {
  TRedorIvIO io;
  if (!io.ParamsFromFile(file.toStdString(), int32_t(ioUnknown))) {
    PrintError(QStringLiteral("cannot read the header of %1: %2").arg(file, QString::fromStdString(io.LastError())));
    return kExitFailed;
  }
  PrintDicomTags(io.GetParams().DICOM_Tags(), 0);
  return kExitOk;
}

// Enumeration members that --param accepts by name.
const std::map<std::string, int>& EnumMembers() {
  // One flat table serves all the enumerations, so ParseValue can look a name up without knowing
  // which type it belongs to. A member missing here can still be given by its number; add it here
  // to make its name work.
  static const std::map<std::string, int> m = {
      {"ioTIFF_UNCOMPRESSED", ioTIFF_UNCOMPRESSED}, {"ioTIFF_CCITT1D", ioTIFF_CCITT1D},
      {"ioTIFF_G3FAX1D", ioTIFF_G3FAX1D}, {"ioTIFF_G3FAX2D", ioTIFF_G3FAX2D}, {"ioTIFF_G4FAX", ioTIFF_G4FAX},
      {"ioTIFF_LZW", ioTIFF_LZW}, {"ioTIFF_OLDJPEG", ioTIFF_OLDJPEG}, {"ioTIFF_JPEG", ioTIFF_JPEG},
      {"ioTIFF_PACKBITS", ioTIFF_PACKBITS}, {"ioTIFF_ZIP", ioTIFF_ZIP}, {"ioTIFF_DEFLATE", ioTIFF_DEFLATE},
      {"ioTIFF_WHITEISZERO", ioTIFF_WHITEISZERO}, {"ioTIFF_BLACKISZERO", ioTIFF_BLACKISZERO},
      {"ioTIFF_RGB", ioTIFF_RGB}, {"ioTIFF_RGBPALETTE", ioTIFF_RGBPALETTE}, {"ioTIFF_CMYK", ioTIFF_CMYK},
      {"ioTIFF_YCBCR", ioTIFF_YCBCR}, {"ioTIFF_CIELAB", ioTIFF_CIELAB}, {"ioJPEG_RGB", ioJPEG_RGB},
      {"ioJPEG_GRAYLEV", ioJPEG_GRAYLEV}, {"ioJPEG_YCbCr", ioJPEG_YCbCr}, {"ioJPEG_CMYK", ioJPEG_CMYK},
      {"ioJPEG_YCbCrK", ioJPEG_YCbCrK}, {"ioPNG_FILTER_NONE", ioPNG_FILTER_NONE},
      {"ioPNG_FILTER_ALL", ioPNG_FILTER_ALL}, {"ioBigEndian", ioBigEndian}, {"ioLittleEndian", ioLittleEndian},
      {"ioPS_RLE", ioPS_RLE}, {"ioPS_G4FAX", ioPS_G4FAX}, {"ioPS_G3FAX2D", ioPS_G3FAX2D}, {"ioPS_JPEG", ioPS_JPEG},
      {"ioPDF_UNCOMPRESSED", ioPDF_UNCOMPRESSED}, {"ioPDF_RLE", ioPDF_RLE}, {"ioPDF_G4FAX", ioPDF_G4FAX},
      {"ioPDF_G3FAX2D", ioPDF_G3FAX2D}, {"ioPDF_JPEG", ioPDF_JPEG}, {"ioPDF_LZW", ioPDF_LZW},
      {"ioJ2000_GRAYLEV", ioJ2000_GRAYLEV}, {"ioJ2000_RGB", ioJ2000_RGB}, {"ioJ2000_YCbCr", ioJ2000_YCbCr},
      {"ioJ2000_Rate", ioJ2000_Rate}, {"ioJ2000_Resolution", ioJ2000_Resolution},
      {"ieRAWInterpolationLinear", ieRAWInterpolationLinear}, {"ieRAWInterpolationVNG", ieRAWInterpolationVNG},
      {"ieRAWInterpolationPPG", ieRAWInterpolationPPG}, {"ieRAWInterpolationAHD", ieRAWInterpolationAHD},
      {"ieRAWInterpolationDCB", ieRAWInterpolationDCB}, {"iercsRAW", iercsRAW}, {"iercsSRGB", iercsSRGB},
      {"iercsADOBE", iercsADOBE}, {"iercsWIDE", iercsWIDE}, {"iercsPROPHOTO", iercsPROPHOTO}, {"iercsXYZ", iercsXYZ},
      {"ieRAWHighlightClip", ieRAWHighlightClip}, {"ieRAWHighlightUnclip", ieRAWHighlightUnclip},
      {"ieRAWHighlightBlend", ieRAWHighlightBlend}, {"ierlDefault", ierlDefault}, {"ierlScaled", ierlScaled},
      {"ioBMP_BM", ioBMP_BM}, {"ioBMP_BM3", ioBMP_BM3}, {"ioBMP_BMOS2V1", ioBMP_BMOS2V1},
      {"ioBMP_BMOS2V2", ioBMP_BMOS2V2}, {"ioBMP_V4", ioBMP_V4}, {"ioBMP_V5", ioBMP_V5},
      {"ioBMP_UNCOMPRESSED", ioBMP_UNCOMPRESSED}, {"ioBMP_RLE", ioBMP_RLE}, {"ieifICO", ieifICO}, {"ieifPNG", ieifPNG},
      {"coRGB", coRGB}, {"coBGR", coBGR}, {"plInterleaved", plInterleaved}, {"plPlanar", plPlanar},
      {"dfBinary", dfBinary}, {"dfTextDecimal", dfTextDecimal}, {"dfTextHex", dfTextHex},
  };
  return m;
}

// Turns the text of a --param value into the type of the field; the branch is chosen at compile
// time by T. The standard number parsers throw on text that is no number or is out of range, and
// the catch below turns that into false. On false, out may already be partly filled, so a caller
// must not use it.
template <typename T>
bool ParseValue(const std::string& text, T& out) {
  try {
    // This test has to come before the integral one: bool is an integral type too, and "true"
    // would then be parsed as a number and refused.
    if constexpr (std::is_same_v<T, bool>) {
      if (text != "true" && text != "false" && text != "1" && text != "0") return false;
      out = text == "true" || text == "1";
    } else if constexpr (std::is_enum_v<T>) {
      // The member name is tried first, then the text as a number. An unknown name makes std::stoi
      // throw, which ends as false.
      auto it = EnumMembers().find(text);
      out = T(it != EnumMembers().end() ? it->second : std::stoi(text));
    } else if constexpr (std::is_integral_v<T>) {
      // The count of characters consumed catches trailing text: "12px" parses as 12 but uses 2 of
      // 4 characters, so it is refused.
      size_t used = 0;
      out = T(std::stoll(text, &used));
      if (used != text.size()) return false;
    } else if constexpr (std::is_floating_point_v<T>) {
      out = T(std::stod(text));
    } else if constexpr (std::is_same_v<T, std::string>) {
      out = text;
    } else if constexpr (std::is_same_v<T, std::u16string>) {
      out = QString::fromStdString(text).toStdU16String();
    } else if constexpr (std::is_same_v<T, TIEStringList>) {
      // Each line of the text becomes one entry. Empty text still gives one entry, an empty
      // string, because split keeps empty parts.
      out = {};
      for (const QString& line : QString::fromStdString(text).split(QLatin1Char('\n'))) out.push_back(line.toStdString());
    } else if constexpr (std::is_same_v<T, TIOICOSizes> || std::is_same_v<T, TIOICOBitCount>) {
      // "16x16,32x32" or "8,32": the leading entries, the others 0.
      const QStringList items = QString::fromStdString(text).split(QLatin1Char(','));
      // The target is a fixed-size array, so a longer list is refused before anything is written.
      // Entries past the list are not touched here; they are 0 because SetParam passes in a
      // value-initialised object. "8,32" sets entries 0 and 1.
      if (items.size() > int(out.size())) return false;
      for (int i = 0; i < items.size(); ++i) {
        // okHeight starts as true so that the bit-count branch, which has no height, passes the
        // common test below.
        bool ok = true, okHeight = true;
        if constexpr (std::is_same_v<T, TIOICOSizes>) {
          const QStringList side = items[i].split(QLatin1Char('x'));
          // value() gives an empty string where a side is missing, so "16" fails on its height
          // instead of reading past the list; "16x16x16" fails on the number of sides.
          out[size_t(i)] = {side.value(0).toInt(&ok), side.value(1).toInt(&okHeight)};
          okHeight = okHeight && side.size() == 2;
        } else {
          out[size_t(i)] = items[i].toInt(&ok);
        }
        if (!ok || !okHeight) return false;
      }
    } else if constexpr (std::is_same_v<T, TRGB>) {
      const QStringList c = QString::fromStdString(text).split(QLatin1Char(','));
      bool r = false, g = false, b = false;
      // The count is checked before the three items are indexed. A colour is written as decimal
      // red, green and blue, such as "255,128,0".
      if (c.size() != 3) return false;
      out = CreateRGB(uint8_t(c[0].toUInt(&r)), uint8_t(c[1].toUInt(&g)), uint8_t(c[2].toUInt(&b)));
      if (!r || !g || !b) return false;
    } else {
      // A field of any other type has no text form. The branch must still exist, since SetParam
      // instantiates this template for the type of each field that has a setter.
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Sets a field of the parameter block from "NAME=VALUE"; false for an
// unknown name or a value of the wrong kind.
bool SetParam(TIOParams& p, const QString& assignment) {
  // Splits at the first equals sign, so the value may hold more of them: "EXIF_Make=a=b" sets
  // EXIF_Make to "a=b". A result of -1 (no sign) or 0 (no name) is refused.
  const qsizetype eq = assignment.indexOf(QLatin1Char('='));
  if (eq <= 0) return false;
  const std::string name = assignment.left(eq).toStdString(), value = assignment.mid(eq + 1).toStdString();
// Expands to one comparison per field, and the first matching name returns from SetParam. The
// generic lambda makes the requires test depend on P, so a field without a setter yields false at
// run time instead of breaking the build. The setter runs only after ParseValue succeeded, so a
// bad value leaves the field as it was. The comma expression turns the setter call into true.
// Names are compared with case.
#define KTV_SET(Type, Name)                                                  \
  if (name == #Name) {                                                       \
    return [&]<typename P>(P& q) {                                           \
      Type v{};                                                              \
      if constexpr (requires { q.Set##Name(v); })                            \
        return ParseValue(value, v) && (q.Set##Name(v), true);               \
      else                                                                   \
        return false;                                                        \
    }(p);                                                                    \
  }
// The included list describes its fields as KTV_FIELD or KTV_EXIF rows. Only type and name matter
// here, so both forms lead to KTV_SET and the other columns are dropped.
#define KTV_FIELD(Type, Name, Default, Flags) KTV_SET(Type, Name)
#define KTV_EXIF(Type, Name, Unset, Tag, Flags) KTV_SET(Type, Name)
#include "formats/image/metadata/IOParamsFields.inc"
#undef KTV_FIELD
#undef KTV_EXIF
#undef KTV_SET
  // Reached only when no row of the list has the name.
  return false;
}

// "WIDTHxHEIGHT:FORMAT" with a pixel format by its member name.
bool ParseRaw(const QString& text, int32_t& width, int32_t& height, TIEPixelFormat& format) {
  static const std::map<QString, TIEPixelFormat> formats = {
      {QStringLiteral("ie1g"), ie1g},       {QStringLiteral("ie8p"), ie8p},       {QStringLiteral("ie8g"), ie8g},
      {QStringLiteral("ie16g"), ie16g},     {QStringLiteral("ie24RGB"), ie24RGB}, {QStringLiteral("ie32f"), ie32f},
      {QStringLiteral("ieCMYK"), ieCMYK},   {QStringLiteral("ie48RGB"), ie48RGB}};
  // value() returns an empty string for a missing part, which lets the checks wait for the single
  // test below. "640x480:ie24RGB" gives 640, 480 and ie24RGB. On failure width and height may have
  // been written, but format has not.
  const QStringList parts = text.split(QLatin1Char(':'));
  const QStringList size = parts.value(0).split(QLatin1Char('x'));
  bool okW = false, okH = false;
  width = size.value(0).toInt(&okW);
  height = size.value(1).toInt(&okH);
  const auto f = formats.find(parts.value(1));
  if (parts.size() != 2 || size.size() != 2 || !okW || !okH || width <= 0 || height <= 0 || f == formats.end())
    return false;
  format = f->second;
  return true;
}

// Applies the assignments in the order given, so a later one for the same field wins. It stops at
// the first that fails, with the earlier ones already set, and names the culprit; callers return
// kExitUsage, which adds the usage text.
bool SetParams(TIOParams& p, const QStringList& params) {
  for (const QString& assignment : params)
    if (!SetParam(p, assignment)) {
      PrintError(QStringLiteral("cannot set %1").arg(assignment));
      return false;
    }
  return true;
}

// Every frame of IN into one multi-frame OUT; the parameters are set on
// every frame's block after the load.
int ConvertAll(const QString& in, const QString& out, const QStringList& params, bool allowPartial) {
  TRedorIvMIO mio;
  // Has to be set before the load, which is where pages that do not decode are either kept or make
  // the load fail.
  mio.AllowMalformedPages = allowPartial;
  if (!mio.LoadFromFile(in.toStdString(), true)) {
    PrintError(QStringLiteral("cannot load %1: %2").arg(in, QString::fromStdString(mio.LastError())));
    return kExitFailed;
  }
  // A bad parameter ends the command before SaveToFile, so OUT is not touched.
  for (int32_t i = 0; i < mio.ParamsCount(); ++i)
    if (!SetParams(*mio.Params(i), params)) return kExitUsage;
  if (!mio.SaveToFile(out.toStdString())) {
    PrintError(QStringLiteral("cannot save %1: %2").arg(out, QString::fromStdString(mio.LastError())));
    return kExitFailed;
  }
  return kExitOk;
}

// Converts one page, or passes on to ConvertAll. The order matters: parameters, load, check for
// partial data, parameters again, save. OUT is written only in the last step.
int Convert(const QStringList& args) {
  int page = 0;
  bool allowPartial = false, all = false;
  QStringList files, params;
  QString raw;
  // Anything not recognised, including an option whose value is missing, lands in files. The count
  // check below then refuses it: "IN OUT --pages 2" gives four files.
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--allow-partial")) {
      allowPartial = true;
    } else if (args[i] == QLatin1String("--all")) {
      all = true;
    } else if (args[i] == QLatin1String("--page") && i + 1 < args.size()) {
      bool ok = false;
      page = args[++i].toInt(&ok);
      if (!ok || page < 0) return kExitUsage;
    } else if (args[i] == QLatin1String("--param") && i + 1 < args.size()) {
      params << args[++i];
    } else if (args[i] == QLatin1String("--raw") && i + 1 < args.size()) {
      raw = args[++i];
    } else {
      files << args[i];
    }
  }
  // --all takes every page and works with the file's own format, so it excludes a page number and
  // a raw layout. Page 0 is also the default, so "--all --page 0" is accepted.
  if (files.size() != 2 || (all && (page != 0 || !raw.isEmpty()))) return kExitUsage;
  // Installed before the two paths part, so that it holds for ConvertAll as well. An empty string
  // is returned when there is no private folder.
  IESetDocumentTempFolder([] {
    const std::optional<QString> folder = ktv::platform::PrivateTempFolder();
    return folder ? folder->toStdString() : std::string();
  });
  if (all) return ConvertAll(files[0], files[1], params, allowPartial);
  TRedorIvIO io;
  // Set before the load, because the reader takes the page to decode from the block.
  io.GetParams().SetImageIndex(page);
  // The parameters guide the reader (raw layouts, the image index, native
  // pixel formats) and, set again after the load, the writer.
  if (!SetParams(io.GetParams(), params)) return kExitUsage;
  // A depth named by the caller is the depth written.
  for (const QString& assignment : params)
    if (assignment.startsWith(QLatin1String("BitsPerSample=")) || assignment.startsWith(QLatin1String("SamplesPerPixel=")))
      IEGlobalSettings().AutoSetBitDepth = false;
  if (!raw.isEmpty()) {
    int32_t width = 0, height = 0;
    TIEPixelFormat format = ieNull;
    if (!ParseRaw(raw, width, height, format)) return kExitUsage;
    // Headerless pixels say nothing about their size or format, so the bitmap is allocated first
    // with the layout given by --raw and then filled by the reader.
    if (!io.IEBitmap()->Allocate(width, height, format)) {
      PrintError(QStringLiteral("cannot allocate %1").arg(raw));
      return kExitFailed;
    }
    if (!io.LoadFromFileBMPRAW(files[0].toStdString())) {
      PrintError(QStringLiteral("cannot load %1 as %2").arg(files[0], raw));
      return kExitFailed;
    }
  } else if (!Load(io, files[0])) {
    return kExitFailed;
  }
  // The warning call stands first in the condition so that the message appears even with
  // --allow-partial; the other way round, the short circuit would swallow it.
  if (WarnOfPartialData(io, files[0]) && !allowPartial) {
    PrintError(QStringLiteral("not saved: %1 is partial (--allow-partial saves it as decoded)").arg(files[1]));
    return kExitFailed;
  }
  // The load has filled the block with the file's own values, so the requested ones are laid over
  // them again; otherwise the source's settings would decide how OUT is written.
  if (!SetParams(io.GetParams(), params)) return kExitUsage;
  if (!io.SaveToFile(files[1].toStdString())) {
    PrintError(QStringLiteral("cannot save %1: %2")
                   .arg(files[1], QString::fromStdString(io.LastError().empty() ? "save failed" : io.LastError())));
    return kExitFailed;
  }
  return kExitOk;
}

// "FILE --param NAME=VALUE...": the header read, the fields set, then the
// injection of the file's type (JPEG or TIFF) without re-encoding.
int Inject(const QStringList& args) {
  // The same split of arguments as in InfoWithParams: exactly one file and at least one parameter.
  QStringList files, params;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--param") && i + 1 < args.size()) params << args[++i];
    else files << args[i];
  }
  if (files.size() != 1 || params.isEmpty()) return kExitUsage;
  const std::string file = files[0].toStdString();
  TRedorIvIO io;
  // Fills the block with the fields the file already has. The parameters then change only the
  // named ones, and the rest go back as they were read.
  if (!io.ParamsFromFile(file, int32_t(ioUnknown))) {
    PrintError(QStringLiteral("cannot read the header of %1: %2").arg(files[0], QString::fromStdString(io.LastError())));
    return kExitFailed;
  }
  TIOParams& p = io.GetParams();
  const int32_t type = p.FileType();
  // Checked before any field is set or anything written, so a file of another type stays as it is.
  if (type != ioJPEG && type != ioTIFF) {
    PrintError(QStringLiteral("cannot inject into %1: it is %2, not JPEG or TIFF").arg(files[0], TypeName(type)));
    return kExitFailed;
  }
  if (!SetParams(p, params)) return kExitUsage;
  // The block of a file without EXIF data does not have this flag set, so naming an EXIF_ field
  // sets it.
  for (const QString& assignment : params)
    if (assignment.startsWith(QLatin1String("EXIF_"))) p.SetEXIF_HasEXIFData(true);
  const bool done = type == ioJPEG ? io.InjectJpegEXIF(file) : io.InjectTIFFEXIF(file, 0);
  if (!done) {
    PrintError(QStringLiteral("cannot inject into %1: %2")
                   .arg(files[0], QString::fromStdString(io.LastError().empty() ? "injection failed" : io.LastError())));
    return kExitFailed;
  }
  return kExitOk;
}

// Accepts FILE alone or "--method WORD FILE"; without a method only the content is examined. In
// both forms the file is the last argument.
int Detect(const QStringList& args) {
  TIEFindFormatMethod method = ffContentOnly;
  if (args.size() == 3 && args[0] == QLatin1String("--method")) {
    if (args[1] == QLatin1String("verify")) method = ffVerifyByExtension;
    else if (args[1] == QLatin1String("fallback")) method = ffFallbackToExtension;
    else if (args[1] != QLatin1String("content")) return kExitUsage;
  } else if (args.size() != 1) {
    return kExitUsage;
  }
  const int32_t type = FindFileFormat(args.last().toStdString(), method);
  PrintOut(QStringLiteral("%1\n").arg(type));
  // Type 0 means nothing was recognised: the number is still printed, but the status is a failure.
  return type ? kExitOk : kExitFailed;
}

int Filter(const QStringList& args) {
  // The direction must be the first argument, and the emptiness test protects the access to it.
  if (args.isEmpty() || (args[0] != QLatin1String("--open") && args[0] != QLatin1String("--save"))) return kExitUsage;
  int defaultType = 0;
  // Text that is not a number converts to 0, the same as giving no default type.
  if (args.size() == 3 && args[1] == QLatin1String("--default")) defaultType = args[2].toInt();
  else if (args.size() != 1) return kExitUsage;
  const bool save = args[0] == QLatin1String("--save");
  // The save filter lists images only, the open filter adds videos.
  PrintOut(QString::fromStdString(GetOpenSaveDialogFilter(save, save ? iesfImagesOnly : iesfImagesAndVideos,
                                                          defaultType)) +
           QLatin1Char('\n'));
  return kExitOk;
}

// The stream goes out of scope on return, so it is gone before ReplaceWhole puts new contents in
// the place of the same file.
std::vector<uint8_t> ReadWhole(const QString& file) {
  TFileStream in(file.toStdString(), TFileStream::Mode::Read);
  return in.ReadAll();
}

// The new contents take the place of the old file only with Commit. A failed commit is reported
// here, so callers just map the result to an exit status.
bool ReplaceWhole(const QString& file, const std::vector<uint8_t>& bytes) {
  TSafeFileStream out(file.toStdString());
  out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  if (out.Commit()) return true;
  PrintError(QStringLiteral("cannot replace %1").arg(file));
  return false;
}

int Tags(const QString& file) {
  TMemoryStream s(ReadWhole(file));
  std::vector<TIETiffDirectoryDump> dirs;
  bool little = true, big = false;
  if (!TIFFDumpDirectories(s, dirs, little, big, 64)) {
    PrintError(QStringLiteral("%1 is not a TIFF file").arg(file));
    return kExitFailed;
  }
  // "II" and "MM" are the byte-order marks of TIFF itself, for little-endian and big-endian files.
  QString out = QStringLiteral("byte-order %1\nformat %2\n").arg(little ? "II" : "MM", big ? "BigTIFF" : "TIFF");
  for (size_t d = 0; d < dirs.size(); ++d) {
    out += QStringLiteral("directory %1 offset %2\n").arg(d).arg(dirs[d].Offset);
    for (const TIETiffTagDump& t : dirs[d].Tags) {
      out += QStringLiteral("  %1 %2 %3").arg(t.Tag).arg(t.Type).arg(t.Count);
      // Latin-1 maps each byte to one character, and the explicit length keeps a zero byte inside
      // a value from cutting it short.
      for (const std::string& v : t.Values) out += QLatin1Char(' ') + QString::fromLatin1(v.data(), qsizetype(v.size()));
      out += QLatin1Char('\n');
    }
  }
  PrintOut(out);
  return kExitOk;
}

// The count is printed even when it is 0 or below; the status alone marks that as a failure.
int Pages(const QString& file) {
  TMemoryStream s(ReadWhole(file));
  const int32_t n = TIFFEnumImages(s);
  PrintOut(QStringLiteral("%1\n").arg(n));
  return n > 0 ? kExitOk : kExitFailed;
}

// "FILE [OUT] --page N"
bool PageArgs(const QStringList& args, int files, QStringList& names, int& page) {
  // Starting from -1 makes a missing --page fail the final test, because page 0 is a valid choice.
  // The option may stand before, between or after the names, whose number must match exactly.
  page = -1;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--page") && i + 1 < args.size()) {
      bool ok = false;
      page = args[++i].toInt(&ok);
      if (!ok || page < 0) return false;
    } else {
      names << args[i];
    }
  }
  return names.size() == files && page >= 0;
}

// Pages of a DCX file; the file is replaced only when the change succeeded.
int DcxPageOperation(const QString& verb, const QStringList& names, int page, TMemoryStream& source) {
  const int32_t count = IEDCXCountStream(source);
  if (verb == QLatin1String("delete")) {
    // The range is tested first, so the delete call never gets a page past the end. The edit
    // happens in the memory copy, and a failure leaves the file alone.
    if (page >= count || IEDCXDeleteStream(source, page) < 0) {
      PrintError(QStringLiteral("cannot delete page %1 of %2").arg(page).arg(names[0]));
      return kExitFailed;
    }
    return ReplaceWhole(names[0], source.Bytes()) ? kExitOk : kExitFailed;
  }
  if (verb == QLatin1String("extract")) {
    // The page table of a DCX file comes right after its 4-byte signature.
    source.SetPosition(4);
    const std::vector<uint32_t> offsets = pcxcodec::ReadDcxPageTable(source);
    if (page >= int(offsets.size())) {
      PrintError(QStringLiteral("cannot extract page %1 of %2").arg(page).arg(names[0]));
      return kExitFailed;
    }
    // The table holds only offsets, so the length of each page has to be worked out. A page at
    // offset 100 with size 50 is copied as bytes 100 to 149, without decoding.
    const std::vector<int64_t> sizes = pcxcodec::DcxPageSizes(source, offsets);
    const auto begin = source.Bytes().begin() + std::ptrdiff_t(offsets[size_t(page)]);
    return ReplaceWhole(names[1], std::vector<uint8_t>(begin, begin + std::ptrdiff_t(sizes[size_t(page)]))) ? kExitOk
                                                                                                           : kExitFailed;
  }
  // What remains is insert: IMAGE is decoded first, since it may be of any type the engine loads.
  TRedorIvIO io;
  if (!Load(io, names[1])) return kExitFailed;
  // Set only after the load: here the index is the place in the DCX file, while before the load it
  // would choose the page to read from IMAGE.
  io.GetParams().SetImageIndex(page);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  IEDCXInsertStream(source, *io.IEBitmap(), io.GetParams(), progress);
  // The result of the insert is read from this flag, which starts as false; once it is set, the
  // changed bytes are dropped.
  if (aborting.load()) {
    PrintError(QStringLiteral("cannot insert %1 into %2 at page %3").arg(names[1], names[0]).arg(page));
    return kExitFailed;
  }
  return ReplaceWhole(names[0], source.Bytes()) ? kExitOk : kExitFailed;
}

int PageOperation(const QString& verb, const QStringList& args) {
  QStringList names;
  int page = 0;
  // delete takes FILE alone, extract and insert take a second name.
  if (!PageArgs(args, verb == QLatin1String("delete") ? 1 : 2, names, page)) return kExitUsage;
  TMemoryStream source(ReadWhole(names[0]));
  // DCX is tested first; whatever is not DCX is handled as TIFF, and the TIFF calls below fail on
  // anything else.
  if (IEDCXTryStream(source)) return DcxPageOperation(verb, names, page, source);
  if (verb == QLatin1String("delete")) {
    // A result of 0 or below counts as a failure, and the file is then left as it was.
    if (TIFFDeleteImStream(source, page) <= 0) {
      PrintError(QStringLiteral("cannot delete page %1 of %2").arg(page).arg(names[0]));
      return kExitFailed;
    }
    return ReplaceWhole(names[0], source.Bytes()) ? kExitOk : kExitFailed;
  }
  TMemoryStream out;
  if (verb == QLatin1String("extract")) {
    if (!TIFFExtractImStream(source, page, out)) {
      PrintError(QStringLiteral("cannot extract page %1 of %2").arg(page).arg(names[0]));
      return kExitFailed;
    }
    // extract writes to the second name and leaves FILE unchanged, while delete and insert replace
    // FILE.
    return ReplaceWhole(names[1], out.Bytes()) ? kExitOk : kExitFailed;
  }
  TMemoryStream inserted(ReadWhole(names[1]));
  // The merged file is built in a third stream, so neither input has to change while pages are
  // copied.
  if (TIFFInsertImStream(source, inserted, page, out) <= 0) {
    PrintError(QStringLiteral("cannot insert %1 into %2 at page %3").arg(names[1], names[0]).arg(page));
    return kExitFailed;
  }
  return ReplaceWhole(names[0], out.Bytes()) ? kExitOk : kExitFailed;
}

}  // namespace

// Reading and writing the plain raster types draws no text and no vector
// picture, so `info` and `convert` of them run without the window system's
// start-up (platform plug-in, fonts); anything else gets it.
bool ImageCommandNeedsGui(int argc, char** argv) {
  // argv: ktvtool image VERB ARGS...
  if (argc < 4) return true;
  const std::string verb = argv[2];
  // Goes by the file name alone, without opening the file. A type not listed here falls on the
  // side of the full start-up.
  const auto raster = [](const char* name) {
    switch (IEFilenameToFileFormat(name)) {
      case ioJPEG: case ioGIF: case ioTIFF: case ioPNG: case ioBMP: case ioPCX: case ioTGA: case ioPXM: case ioWBMP:
        return true;
      default:
        return false;
    }
  };
  // Only "info FILE" qualifies. With an option there are more arguments or a leading dash, and the
  // window system is started.
  if (verb == "info") return !(argc == 4 && argv[3][0] != '-' && raster(argv[3]));
  // The count is tested before argv[4] is read, and both IN and OUT have to be plain raster types.
  if (verb != "convert" || argv[3][0] == '-' || argc < 5 || !raster(argv[3]) || !raster(argv[4])) return true;
  // Past OUT, only --page, its value and --allow-partial are let through. In "convert a.png b.jpg
  // --page 2", argv[6] is accepted because argv[5] is --page. The test for 5 is there because
  // argv[4] is OUT and cannot introduce a page value. Other options, such as --param, --raw and
  // --all, return true.
  for (int i = 5; i < argc; ++i)
    if (std::strcmp(argv[i], "--page") != 0 && std::strcmp(argv[i], "--allow-partial") != 0 &&
        (i == 5 || std::strcmp(argv[i - 1], "--page") != 0))
      return true;
  return false;
}

int RunImageCommand(const QStringList& args) {
  // value() gives an empty verb when there are no arguments, which matches no branch.
  const QString verb = args.value(0);
  const QStringList rest = args.mid(1);
  // Starts as wrong usage, so a verb or a number of arguments that no branch accepts ends there
  // without a final else. The fixed two-argument forms of info are tried before the one that looks
  // for --param.
  int status = kExitUsage;
  try {
    if (verb == QLatin1String("--help")) status = (std::fputs(kImageUsage, stdout), kExitOk);
    else if (verb == QLatin1String("info") && rest.size() == 1) status = Info(rest[0]);
    else if (verb == QLatin1String("info") && rest.size() == 2 && rest[0] == QLatin1String("--header"))
      status = InfoHeader(rest[1]);
    else if (verb == QLatin1String("info") && rest.size() == 2 && rest[0] == QLatin1String("--tags"))
      status = InfoTags(rest[1]);
    else if (verb == QLatin1String("info") && rest.size() == 2 && rest[0] == QLatin1String("--url"))
      status = InfoUrl(rest[1]);
    else if (verb == QLatin1String("info") && rest.contains(QLatin1String("--param"))) status = InfoWithParams(rest);
    else if (verb == QLatin1String("inject")) status = Inject(rest);
    else if (verb == QLatin1String("convert")) status = Convert(rest);
    else if (verb == QLatin1String("detect")) status = Detect(rest);
    else if (verb == QLatin1String("filter")) status = Filter(rest);
    else if (verb == QLatin1String("tags") && rest.size() == 1) status = Tags(rest[0]);
    else if (verb == QLatin1String("pages") && rest.size() == 1) status = Pages(rest[0]);
    else if (verb == QLatin1String("delete") || verb == QLatin1String("extract") || verb == QLatin1String("insert"))
      status = PageOperation(verb, rest);
  } catch (const std::exception& e) {
    // An exception is a failed run, not wrong usage, so it returns at once and the usage text is
    // not shown.
    PrintError(QString::fromUtf8(e.what()));
    return kExitFailed;
  }
  // Covers both an unmatched verb and a handler that returned kExitUsage, so handlers need not
  // print the text themselves.
  if (status == kExitUsage) std::fputs(kImageUsage, stderr);
  return status;
}
