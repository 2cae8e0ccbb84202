// Any bytes through the Outlook message-file reader, then the getters, the
// attachments and the writers over whatever loaded.
#include "formats/common/Stream.h"
#include "formats/mail/MailParts.h"
#include "formats/mail/MsgFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (SetMailProgramReader([] { return std::u16string(); }), true);
  (void)quiet;
  TSMMSGFile message;
  TMemoryStream input(std::vector<uint8_t>(data, data + size));
  try {
    message.LoadFromStream(input);
  } catch (const EFormatError&) {
  }
  for (const TMailPartLine& line : MailPartLines(message)) {
    if (line.attachment < 0) continue;
    TMemoryStream out;
    message.Properties().SaveAttachmentToStream(line.attachment, out);
  }
  (void)MailBodies(message);
  (void)message.GetSenderName();
  (void)message.GetMessageDate();
  TMemoryStream eml;
  message.SaveToEMLStream(eml, true);
  return 0;
}
