// The lossless transform over libjpeg's coefficient arrays: flips,
// rotations, transposition, crop with trimming to whole iMCUs, and the
// reduction to the luminance component. Used by the native engine only.
#pragma once

#include <cstdio>
#include <jpeglib.h>

struct TIEJpegTransformRecord {
  int transform = 0;  // TIEJpegTransform
  bool trim = true;
  bool forceGray = false;
  int xOffset = 0, yOffset = 0, newWidth = 0, newHeight = 0;

  // Worked out by the workspace request.
  int numComponents = 0;
  bool transpose = false;
  JDIMENSION outputWidth = 0, outputHeight = 0;
  int iMCUWidth = 8, iMCUHeight = 8;  // in output pixels
  JDIMENSION xCropIMCUs = 0, yCropIMCUs = 0;
  JDIMENSION mirrorWidth = 0, mirrorHeight = 0;  // whole iMCUs along each output axis
  jvirt_barray_ptr* workspace = nullptr;         // null: the source arrays are written as they are
};

// Works out the output geometry and requests the output arrays; call after
// jpeg_read_header and before jpeg_read_coefficients.
void IEJpegTransformRequestWorkspace(j_decompress_ptr src, TIEJpegTransformRecord& info);
// Sets the output's size, sampling and tables after
// jpeg_copy_critical_parameters; answers the arrays to write.
jvirt_barray_ptr* IEJpegTransformAdjustParameters(j_decompress_ptr src, j_compress_ptr dst,
                                                  jvirt_barray_ptr* srcArrays, TIEJpegTransformRecord& info);
// Fills the output arrays from the source arrays.
void IEJpegTransformExecute(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr* srcArrays,
                            TIEJpegTransformRecord& info);

// Marker copying: keep COM (1) or COM and APP0-APP15 (2) while reading, then
// write every kept marker except the headers the output writes itself.
void IEJpegCopyMarkersSetup(j_decompress_ptr src, int option);
void IEJpegCopyMarkersExecute(j_decompress_ptr src, j_compress_ptr dst, int option);
