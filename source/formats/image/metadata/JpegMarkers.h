// JPEG application markers (APPn, comments) kept raw with an image and
// written back by the JPEG writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/common/ByteReader.h"

// A marker's length field counts itself, so its data holds at most 65533 bytes.
inline constexpr size_t kMaxJpegMarkerData = 65533;

inline constexpr uint8_t kJpegAPP1 = 225;
inline constexpr uint8_t kJpegAPP2 = 226;
inline constexpr uint8_t kJpegAPP13 = 237;

class TIEMarkerList {
 public:
  int Count() const { return int(markers_.size()); }
  uint8_t MarkerType(int index) const { return markers_.at(size_t(index)).type; }
  const uint8_t* MarkerData(int index) const {
    return reinterpret_cast<const uint8_t*>(markers_.at(size_t(index)).data.data());
  }
  uint16_t MarkerLength(int index) const { return uint16_t(markers_.at(size_t(index)).data.size()); }
  const std::string& MarkerBytes(int index) const { return markers_.at(size_t(index)).data; }

  // Data longer than kMaxJpegMarkerData is refused: AddMarker returns -1,
  // InsertMarker and SetMarker return false and change nothing.
  int AddMarker(uint8_t type, const void* data, size_t length);
  bool InsertMarker(int index, const void* data, uint8_t type, size_t length);
  bool SetMarker(int index, uint8_t type, const void* data, size_t length);
  int IndexOf(uint8_t type) const;
  void DeleteMarker(int index);
  void DeleteMarkerInstances(uint8_t type);
  void Clear() { markers_.clear(); }
  void ClearExcept(const std::vector<uint8_t>& types);
  void Assign(const TIEMarkerList* source);
  // Orders the markers for writing: by type; ICC chunks by sequence number;
  // an EXIF APP1 first among the APP1 markers.
  void Sort();

  void SaveToStream(std::string& out) const;
  bool LoadFromStream(ByteReader& in);

 private:
  struct Marker {
    uint8_t type;
    std::string data;
  };
  std::vector<Marker> markers_;
};

// Sets the Photoshop resolution record (resource 0x03ED) inside the first
// APP13 marker to the given resolution in pixels per inch. Returns whether a
// record was found and updated; the marker is changed only inside that record.
bool UpdateAPP138BimResolution(TIEMarkerList& markers, int32_t dpiX, int32_t dpiY);
