// IPTC-IIM buffers (with and without the Photoshop header) and the list's
// private stream.
#include <cstdint>
#include <cstdlib>

#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/IPTC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEIPTCInfoList list;
  if (list.LoadFromStandardBuffer(data, size)) {
    // What was read writes and reads back to the same items.
    std::string buf = list.SaveToStandardBuffer(true);
    TIEIPTCInfoList back;
    back.LoadFromStandardBuffer(buf.data(), buf.size());
    // (Record number 0x1C collides with the reader's skip over repeated tag
    // bytes, so such lists are not expected to come back whole.)
    int expected = 0;
    bool tagRecord = false;
    for (int i = 0; i < list.Count(); ++i) {
      if (list.GetItemLength(i) > 0 && !(list.RecordNumber(i) == 2 && list.DataSet(i) == 0)) ++expected;
      tagRecord |= list.RecordNumber(i) == 0x1C;
    }
    if (!tagRecord && back.Count() != expected) std::abort();
    TIOParams params;
    params.IPTC_Info().Assign(&list);
    params.ReadIPTCField(2, 25);
    params.WriteIPTCField(2, 25, params.ReadIPTCField(2, 120));
  }
  ByteReader in(data, size);
  TIEIPTCInfoList fromStream;
  fromStream.LoadFromStream(in);
  return 0;
}
