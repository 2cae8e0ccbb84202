// The DOC structure readers over arbitrary bytes: the first byte picks the
// reader (FIB, string table, font table, CLX and piece table, FKP pages and
// bin table, grpprl with "Data"); compound files go through every listing.
#include "formats/containers/ole/OleDocument.h"
#include "formats/doc/DocErrors.h"
#include "formats/doc/DocInspect.h"
#include "formats/doc/FileInformationBlock.h"
#include "formats/doc/FormattedDiskPages.h"
#include "formats/doc/PieceTable.h"
#include "formats/doc/StringTables.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 8 && data[0] == 0xD0 && data[1] == 0xCF) {
    const std::vector<uint8_t> file(data, data + size);
    for (std::string_view kind : kDocInspectKinds) {
      try {
        InspectDocFile(file, kind);
      } catch (const EFormatError&) {
      }
    }
    return 0;
  }
  if (size < 1) return 0;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  ByteReader reader(bytes);
  richedit::DocumentModel model;
  TdxDocCommandFactory factory(model);
  try {
    switch (data[0] % 6) {
      case 0: {
        TdxFileInformationBlock fib;
        fib.Read(reader);
        break;
      }
      case 1:
        TdxDocStringTable::FromStream(reader, 0, int64_t(bytes.size()));
        break;
      case 2:
        TdxDocFontManager(reader, 0, int64_t(bytes.size()));
        break;
      case 3: {
        const auto clx = TdxComplexFileInformation::FromStream(reader, 0, int64_t(bytes.size()));
        TdxDocPieceTable::FromByteArray(clx->PieceTable());
        break;
      }
      case 4: {
        // A bin table over its own pages: the first 64 bytes are the table.
        ByteReader table(bytes.data(), std::min<size_t>(bytes.size(), 64));
        auto characters = TdxBinTable::FromStream(table, 0, int64_t(table.Size()), int64_t(bytes.size()));
        table.Seek(0);
        auto paragraphs = TdxBinTable::FromStream(table, 0, int64_t(table.Size()), int64_t(bytes.size()));
        TdxFormattedDiskPageHelper pages(reader, std::move(characters), std::move(paragraphs), &reader);
        for (const TdxTextRunBorder& border : pages.GetTextRunBorders()) {
          pages.UpdateCharacterProperties(border.FOffset, factory);
          auto container = factory.CreatePropertyContainer({});
          pages.UpdateParagraphProperties(border.FOffset, *container);
        }
        break;
      }
      default: {
        // The grpprl is the first half, "Data" the whole.
        const std::span<const uint8_t> grpprl(bytes.data(), bytes.size() / 2);
        auto container = CreateDocPropertyContainerFromGrpprl(grpprl, factory, &reader);
        for (const auto& command : ParseGrpprlCommands(grpprl, factory)) {
          ByteWriter writer;
          try {
            command->Write(writer);
          } catch (const ENotSupportedException&) {
          }
        }
        break;
      }
    }
  } catch (const EFormatError&) {
  }
  return 0;
}
