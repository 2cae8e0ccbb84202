// The EXIF block exchanged with JPEG APP1 markers and other containers: an
// optional "Exif\0\0" header, then a TIFF structure whose first directory
// holds the metadata tags and whose optional second page holds the
// thumbnail. The TIFF reader and writer do the tag work; they are reached
// through the hooks below, which the TIFF code installs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TIEBitmap;
class TIOParams;

struct TIEExifTiffHooks {
  // Writes a TIFF page into tiff: with isInsertion the buffer already holds
  // a TIFF and the page is added at params.TIFF_ImageIndex(); with no bitmap
  // only the header and one directory of tags. False on failure.
  std::function<bool(std::string& tiff, bool isInsertion, const TIEBitmap* bitmap, TIOParams& params)> Write;
  // Reads page params.TIFF_ImageIndex() of the TIFF in data: its tags into
  // params, and its image into bitmap unless bitmap is null (tags only).
  // isExifData marks a bare EXIF structure. False on damaged data.
  std::function<bool(const uint8_t* data, size_t size, TIEBitmap* bitmap, TIOParams& params, bool isExifData)> Read;
};

void IESetExifTiffHooks(TIEExifTiffHooks hooks);
bool IEExifTiffHooksInstalled();

// Builds the EXIF block of a parameter block; false without TIFF hooks or
// when the writer fails.
bool SaveEXIFToStandardBuffer(TIOParams& params, std::string& out, bool withHeader);
// Loads a block into params (EXIF group and thumbnail); false when a header
// is expected and missing, or without TIFF hooks. The record is left
// unchanged when it returns false.
bool LoadEXIFFromStandardBuffer(const void* buffer, size_t size, TIOParams& params, bool hasHeader);
// Loads EXIF and the best thumbnail from a TIFF-structured block (camera
// files, at the offset IESearchEXIFInfo found).
bool IELoadEXIFFromTIFF(const uint8_t* data, size_t size, TIOParams& params, bool loadXMP);
