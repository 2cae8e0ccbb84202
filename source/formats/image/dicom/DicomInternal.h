// Helpers shared by the reader, the frame decoder and the writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/image/metadata/DicomTags.h"

// Damaged or short data inside the reader.
struct TDicomDataError {};

// Turns the values of an element between byte orders, by its VR.
void DicomSwapValue(std::string& data, TIEDicomTagType type);
// Without leading and trailing spaces and zero bytes.
std::string DicomTrim(const std::string& s);
// The first value of a backslash-separated decimal text; fallback when it
// is not a number.
double DicomFirstNumber(const std::string& text, double fallback);

// Whether a JPEG stream has a JFIF marker before its first scan (JFIF
// samples are YCbCr). Without one a three-component frame is taken as the
// data set's photometric interpretation says, whatever an Adobe marker's
// transform flag claims.
bool JpegHasJfifMarker(const uint8_t* data, size_t size);
// Where row y of a frame's samples goes (width samples).
using DctRowSink = std::function<uint16_t*(int32_t y)>;
// A DCT JPEG of 9 to 16 bits a sample and one component (the extended
// process): width x height samples, at their precision, each row given to
// row (in order, top row first).  False on damaged data or another layout;
// rows may then have been written.
bool DecodeDctJpeg16(const uint8_t* data, size_t size, int32_t width, int32_t height, const DctRowSink& row);
// Whether the first component of a JPEG 2000 code stream (bare or in a JP2
// file's code-stream box) holds signed samples; false when no image and
// tile size marker is found.
bool J2KFirstComponentSigned(const uint8_t* data, size_t size);
