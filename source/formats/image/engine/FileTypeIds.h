// The image file-type numbers, on their own: what a codec needs to name its
// type without the engine's file-type registry (FileFormats.h).
#pragma once

#include <cstdint>

enum : int32_t {
  ioUnknown = 0,
  ioTIFF = 1, ioGIF = 2, ioJPEG = 3, ioPCX = 4, ioBMP = 5, ioICO = 6, ioCUR = 7, ioPNG = 8,
  ioWMF = 9, ioEMF = 10, ioTGA = 11, ioPXM = 12, ioJP2 = 13, ioJ2K = 14, ioAVI = 15, ioWBMP = 16,
  ioPS = 17, ioPDF = 18, ioDCX = 19, ioRAW = 20, ioBMPRAW = 21, ioWMV = 22, ioMPEG = 23, ioPSD = 24,
  ioIEV = 25, ioIEN = 26, ioALL = 27, ioDICOM = 28, ioHDP = 29, ioSVG = 31, ioDDS = 32, ioHEIF = 33,
  ioWEBP = 34, ioOtherWIC = 99,
  ioPlugInFirst = 8192,
  ioPlugInPDF = 8196, ioPlugInHEIF = 8197, ioPlugInWEBP = 8202, ioPlugInSVG = 8214,
  ioPlugInSVG2 = 4118, ioPDFPlugIn = 9222,
};
