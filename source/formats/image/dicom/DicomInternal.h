// Helpers shared by the reader, the frame decoder and the writer.
#pragma once

#include <string>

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
