// TSMTNEFFile: a TNEF stream ([MS-OXTNEF], the "winmail.dat" attachment)
// read into the property tree of TSMMessage.  Lenient: whatever records
// parse are kept, checksums are not verified, and a failure in the message
// part keeps what was read before it.
#pragma once

#include "formats/mail/MapiProperties.h"

inline constexpr uint32_t kTnefSignature = 0x223E9F78;
inline constexpr uint32_t kTnefVersion = 0x00010000;

// The property tag that an attribute identifier stands for (by its low 16
// bits), or the identifier itself.
uint32_t MapTNEFAttribute(uint32_t identifier);

class TSMTNEFFile : public TSMMessage {
 public:
  void LoadFromStream(TStream& stream) override;
  // Large attachment data stays in the file, which stays open while the
  // message holds it.
  void LoadFromFile(const std::string& fileName) override;

  void ReadMessageAttributes(TStream& stream);
  void ReadAttachmentAttributes(TStream& stream);
  void ReadMAPIProperty(TStream& stream, TMSGProperties& properties);

 private:
  void Read(TStream& stream);
  void ReadPropertyList(TStream& list, TMSGProperties& properties);
};
