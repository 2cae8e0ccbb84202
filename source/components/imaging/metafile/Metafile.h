// The one metafile renderer: Windows metafiles (WMF) through libwmf and
// enhanced metafiles (EMF) through libemf2svg, both turned into SVG and drawn
// with Qt SVG. Bytes in, an image of the asked size out, or a clear error.
//
// The records are walked before a library sees them: every record length
// must lie inside the data and the file must end with its end-of-file record,
// so a truncated or lying file fails here with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <QImage>

enum class TIEMetafileKind : uint8_t { None, WMF, EMF };

// Resolution at which a metafile's own size is counted in pixels.
inline constexpr int kIEMetafileScreenDpi = 96;
// Largest side of a rendered metafile.
inline constexpr int kIEMetafileMaxSide = 16000;

struct TIEMetafileInfo {
  TIEMetafileKind Kind = TIEMetafileKind::None;
  // The picture's size in pixels at kIEMetafileScreenDpi.
  int32_t Width = 0;
  int32_t Height = 0;
  bool Placeable = false;  // a WMF with the placeable header
};

// The kind by the first bytes alone (None when neither).
TIEMetafileKind IEMetafileKindOf(const uint8_t* data, size_t size);

// Header and record walk; false with the reason in error when the data is
// not a whole metafile. Width and Height are 0 for a picture without extent.
bool IEReadMetafileInfo(const uint8_t* data, size_t size, TIEMetafileInfo& info, std::string* error = nullptr);

// The picture as an SVG document drawn at width x height (both above 0).
bool IEMetafileToSvg(const uint8_t* data, size_t size, int width, int height, std::string& svg,
                     std::string* error = nullptr);

// The picture drawn at width x height into a premultiplied ARGB image that is
// transparent where nothing was drawn. A null image, with the reason in
// error, when the data is not a metafile, is damaged, or cannot be drawn
// ("unsupported metafile ..."), or the size is not 1..kIEMetafileMaxSide.
QImage IERenderMetafile(const uint8_t* data, size_t size, int width, int height, std::string* error = nullptr);
