/*
 * Binary search over one static table of DICOM tags, keyed by group and element. A tag becomes an
 * index, and the index a row. Lookup hands a row's type to the reader once
 * IEInstallDicomDictionary has registered it. The process-wide settings object is also created
 * here, on first use.
 */
#include <algorithm>

#include "formats/image/dicom/Dicom.h"

namespace {

const TIEDicomTagInfo kRows[] = {
#include "formats/image/dicom/DicomDictionary.inc"
};
constexpr int kRowCount = int(sizeof kRows / sizeof kRows[0]);

bool Lookup(uint16_t group, uint16_t element, TIEDicomTagType& type) {
  const TIEDicomTagInfo* row = IEDicomGetTagInfo(group, element);
  if (!row) return false;
  type = row->VType;
  return true;
}

}  // namespace

int IEDicomDictionarySize() { return kRowCount; }

int IEDicomGetTagIndex(uint16_t group, uint16_t element) {
  const uint32_t key = uint32_t(group) << 16 | element;
  const TIEDicomTagInfo* end = kRows + kRowCount;
  // kRows must stay sorted by group, then element; a row out of order makes the search miss tags.
  const TIEDicomTagInfo* it = std::lower_bound(kRows, end, key, [](const TIEDicomTagInfo& r, uint32_t k) {
    return (uint32_t(r.Group) << 16 | r.Element) < k;
  });
  if (it == end || it->Group != group || it->Element != element) return -1;
  return int(it - kRows);
}

const TIEDicomTagInfo* IEDicomGetTagInfo(uint16_t group, uint16_t element) {
  const int i = IEDicomGetTagIndex(group, element);
  return i < 0 ? nullptr : &kRows[i];
}

// No bounds check: index must lie in 0 to IEDicomDictionarySize() - 1, so a -1 must be caught
// first.
TIEDicomTagInfo IEDicomGetTagInfo(int index) { return kRows[index]; }

void IEInstallDicomDictionary() { IESetDicomDictionary(Lookup); }

TIEDicomSettings& IEDicomSettings() {
  static TIEDicomSettings settings;
  return settings;
}
