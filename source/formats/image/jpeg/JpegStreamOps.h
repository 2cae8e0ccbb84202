// Operations on JPEG streams that do not decode pixels: the lossless
// transform on the DCT coefficients, the replacement of the IPTC and EXIF
// blocks in a stream copy, the quality estimate from the quantisation
// tables, and the pixel size of a file.
#pragma once

#include "formats/common/Stream.h"
#include "formats/image/jpeg/JpegEngine.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/IPTC.h"
#include "formats/image/metadata/ProgressRec.h"

#include <cstdint>
#include <string>
#include <vector>

// Right and bottom are inclusive.
struct TIERect {
  int32_t Left = 0, Top = 0, Right = -1, Bottom = -1;
};

// Transforms the JPEG that starts within 150 bytes of the input position
// into out. Failure sets progress.Aborting; libjpeg errors raise
// EIEJpegException. With updateEXIF the EXIF block of the result is
// rewritten (orientation 1 after a turn or flip, a new thumbnail); nothing is
// written when the transform failed.
void IEJpegLosslessTransform(TStream& in, TStream& out, TProgressRec& progress, TIEJpegTransform transform,
                             bool forceGray, TIEJpegCopyMarkers copyMarkers, const TIERect& cutRect, bool updateEXIF);
// Stream copy with every APP13 replaced by the list's IPTC block. False when
// the copy met a code that cannot start a segment, or the block is too long
// for one marker (it is then left out).
bool IEJpegInjectIPTC(TStream& in, TStream& out, const TIEIPTCInfoList& iptc, TProgressRec& progress);
// Stream copy with the EXIF APP1 replaced by the parameter block's. False as
// above, and when the stream has neither APP0 nor APP1.
bool IEJpegInjectEXIF(TStream& in, TStream& out, TIOParams& params, TProgressRec& progress);
// Quality estimates of the first 15 tables 0 and 1 (T.81 Annex K reference).
int IEGetJpegQuality(TStream& stream, std::vector<int32_t>& items);
// The integer mean of the estimates (0 when there are none).
int32_t IECalcJpegStreamQuality(TStream& stream);
// Size from the frame header; -1, -1 when no JPEG start is found.
void IEGetJPEGSize(const std::string& fileName, int32_t& width, int32_t& height);
