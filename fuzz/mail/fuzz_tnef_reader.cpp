// Any bytes through the TNEF reader; whatever loaded is walked as the
// attachment panel walks it: lines, names, bodies and attachment data.
#include "formats/common/Stream.h"
#include "formats/mail/MailParts.h"
#include "formats/mail/TnefFile.h"

#include <cstddef>
#include <cstdint>

namespace {

// Depth first: each property is read before its children, and a list whose Count() is 0 ends the
// recursion.
void Walk(const TMSGProperties& properties) {
  for (int i = 0; i < properties.Count(); ++i) {
    const TMSGProperty& property = properties.Items(i);
    (void)property.AsString();
    (void)property.GetName(true, false);
    Walk(property.SubProperties());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static, so the reader that returns an empty string is installed on the first
  // input only and stays for later ones. The comma expression gives the bool its value.
  static const bool quiet = (SetMailProgramReader([] { return std::u16string(); }), true);
  (void)quiet;
  TSMTNEFFile message;
  TMemoryStream input(std::vector<uint8_t>(data, data + size));
  // A rejected file does not end the run: the steps below still walk whatever was loaded before
  // the throw. Any other exception type escapes.
  try {
    message.LoadFromStream(input);
  } catch (const EFormatError&) {
  }
  for (const TMailPartLine& line : MailPartLines(message)) {
    (void)CleanAttachmentName(line.caption, line.record + 1);
    if (line.attachment < 0) continue;
    TMemoryStream out;
    message.Properties().SaveAttachmentToStream(line.attachment, out);
  }
  (void)MailBodies(message);
  Walk(message.Properties());
  (void)message.GetSenderName();
  (void)message.GetMessageDate();
  return 0;
}
