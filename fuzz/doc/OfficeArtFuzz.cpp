// The OfficeArt readers over arbitrary bytes: the first byte picks the
// reader (drawing data with its picture store, a picture descriptor with its
// inline pictures, a shape property table, a picture list, shape anchor and
// break tables).  Damaged data may raise the readers' errors, nothing else.
#include "formats/doc/DocPictures.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const int64_t length = int64_t(bytes.size());
  ByteReader reader(bytes), embedded(bytes);
  TdxDocOfficeImageCreator creator;
  try {
    switch (data[0] % 5) {
      case 0: TdxOfficeArtContent::FromStream(reader, embedded, 0, length, creator); break;
      case 1: {
        auto descriptor = TdxPictureDescriptor::FromStream(reader, 0, creator);
        CreateDocImages({}, *descriptor, nullptr);
        break;
      }
      case 2: {
        const auto header = TdxOfficeArtRecordHeader::FromStream(reader);
        TdxOfficeArtTertiaryProperties tertiary;
        tertiary.ReadBody(reader, header);
        reader.Seek(0);
        TdxOfficeArtProperties primary;
        primary.ReadBody(reader, TdxOfficeArtRecordHeader::FromStream(reader));
        TdxDocTextBoxFloatingObject box({}, 1, nullptr);
        box.SetOfficeArtProperties(primary);
        box.SetOfficeArtTertiaryProperties(tertiary);
        break;
      }
      case 3: ReadBlips(reader, embedded, creator, bytes.size()); break;
      case 4:
        TdxFileShapeAddressTable::FromStream(reader, 0, length);
        TdxBreakDescriptorTable::FromStream(reader, 0, length);
        break;
    }
  } catch (const EFormatError&) {
  }
  return 0;
}
