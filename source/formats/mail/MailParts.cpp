#include "formats/mail/MailParts.h"

#include "formats/common/SafeFileStream.h"
#include "formats/common/Utf8.h"

#include <set>

namespace {

const uint8_t kUtf8Bom[] = {0xEF, 0xBB, 0xBF};

std::vector<uint8_t> Utf8WithBom(std::u16string text) {
  while (!text.empty() && text.back() == 0) text.pop_back();
  std::vector<uint8_t> out(std::begin(kUtf8Bom), std::end(kUtf8Bom));
  const std::string utf8 = dxUtf16ToUtf8(text);
  out.insert(out.end(), utf8.begin(), utf8.end());
  return out;
}

// The expanded RTF holds one character per byte.
std::vector<uint8_t> Latin1(const std::u16string& text) {
  std::vector<uint8_t> out(text.size());
  // U+00E9 becomes the byte 0xE9, while U+20AC has no single byte here and becomes a question
  // mark.
  for (size_t i = 0; i < text.size(); ++i) out[i] = text[i] < 0x100 ? uint8_t(text[i]) : uint8_t('?');
  return out;
}

// Bytes are passed on as they are and text is encoded by kind. A missing property, empty text or
// another value type gives an empty result, which MailBodies takes as no such body.
std::vector<uint8_t> BodyBytes(const TMSGProperty* body, bool rtf) {
  if (!body) return {};
  if (const auto* bytes = std::get_if<TMSGBytes>(&body->Value)) return bytes->Bytes();
  if (const auto* text = std::get_if<std::u16string>(&body->Value)) {
    if (text->empty()) return {};
    return rtf ? Latin1(*text) : Utf8WithBom(*text);
  }
  return {};
}

void WriteSafely(const std::string& path, const std::vector<uint8_t>& bytes) {
  ReplaceFileOrRaise(path, bytes.data(), bytes.size());
}

void WriteAttachment(const TSMMessage& message, int attachment, const std::string& path) {
  TSafeFileStream file(path);
  message.Properties().SaveAttachmentToStream(attachment, file);
  // Reached only when the whole attachment was written; an exception before it skips the commit.
  file.CommitOrRaise();
}

// Puts the number before the last dot: "report.pdf" with 2 becomes "report (2).pdf". A name
// without a dot, or with its only dot in front, gets it at the end, as in ".profile (2)".
std::string Numbered(const std::string& name, int n) {
  const size_t dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(n) + ")";
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

}  // namespace

std::vector<TMailPartLine> MailPartLines(const TSMMessage& message) {
  const TMSGProperties& properties = message.Properties();
  std::u16string subject = properties.GetSubject();
  while (!subject.empty() && subject.back() == 0) subject.pop_back();
  std::vector<TMailPartLine> lines;
  lines.push_back({subject.empty() ? u"<Mail body>" : u"Subject: " + subject, -1, -1});
  int attachment = 0;
  for (int i = 0; i < properties.Count(); ++i) {
    const TMSGProperty& item = properties.Items(i);
    if (item.GetCategory() != mpcAttachment) continue;
    // The two numbers differ: one counts attachments, the other is the index among all properties.
    // Attachments at properties 3 and 5 get 0 and 3, then 1 and 5.
    lines.push_back({item.GetAttachmentFileName(i), attachment++, i});
  }
  return lines;
}

std::vector<TMailBody> MailBodies(const TSMMessage& message) {
  const TMSGProperties& p = message.Properties();
  const TMSGProperty* plain = p.GetPropertyByTag(0x1000001F, false, false);
  if (!plain || p.GetBody().empty()) plain = p.GetPropertyByTag(0x1000001E, false, false);
  // The order is a preference, because SaveMailPart takes the first form that isn't empty.
  const struct {
    const char* extension;
    const TMSGProperty* property;
  } candidates[] = {
      {"rtf", p.GetPropertyByTag(0x10090000, true, false)},
      {"txt", plain},
      {"html", p.GetPropertyByTag(0x10130000, true, false)},
  };
  std::vector<TMailBody> bodies;
  for (const auto& candidate : candidates) {
    // The std::string makes this a comparison of text; two char pointers would compare addresses.
    std::vector<uint8_t> bytes = BodyBytes(candidate.property, candidate.extension == std::string("rtf"));
    if (!bytes.empty()) bodies.push_back({candidate.extension, std::move(bytes)});
  }
  return bodies;
}

// Keeps what follows the last slash, backslash or colon, so a name can't lead out of the folder:
// "..\x\a.txt" becomes "a.txt". A name ending in a separator leaves nothing and gets the numbered
// fallback. The length limit counts UTF-8 bytes, not characters.
std::string CleanAttachmentName(const std::u16string& name, int number) {
  const size_t cut = name.find_last_of(u"/\\:");
  const std::u16string last = cut == std::u16string::npos ? name : name.substr(cut + 1);
  bool control = false;
  for (char16_t c : last) control = control || c < 0x20 || c == 0x7F;
  const std::string utf8 = dxUtf16ToUtf8(last);
  if (utf8.empty() || utf8 == "." || utf8 == ".." || control || utf8.size() > kMaxAttachmentNameBytes)
    return "Attachment " + std::to_string(number);
  return utf8;
}

std::optional<std::string> SaveMailPart(const TSMMessage& message, int line, const std::string& folder) {
  if (line == 0) {
    const std::vector<TMailBody> bodies = MailBodies(message);
    if (bodies.empty()) return std::nullopt;
    const std::string path = folder + "a." + bodies.front().extension;
    WriteSafely(path, bodies.front().bytes);
    return path;
  }
  const std::vector<TMailPartLine> lines = MailPartLines(message);
  if (line < 0 || size_t(line) >= lines.size()) return std::nullopt;
  const TMailPartLine& part = lines[size_t(line)];
  const std::string path = folder + CleanAttachmentName(part.caption, part.record + 1);
  WriteAttachment(message, part.attachment, path);
  return path;
}

std::vector<std::string> SaveAllMailParts(const TSMMessage& message, const std::string& folder) {
  std::vector<std::string> failed;
  std::set<std::string> used;
  // Catches per file, so one failed write doesn't stop the others; exceptions other than
  // EFormatError still end the whole save.
  auto attempt = [&](const std::string& name, auto write) {
    try {
      write(folder + name);
    } catch (const EFormatError&) {
      failed.push_back(name);
    }
  };
  std::vector<uint8_t> rtf;
  std::vector<TMailBody> others;
  for (TMailBody& body : MailBodies(message)) {
    if (body.extension == "rtf") rtf = std::move(body.bytes);
    else others.push_back(std::move(body));
  }
  used.insert("mail.rtf");
  // Written even without an RTF body, in which case the file is empty.
  attempt("mail.rtf", [&](const std::string& path) { WriteSafely(path, rtf); });
  for (const TMailBody& body : others) {
    const std::string name = "mail." + body.extension;
    // Body names are taken before the attachments are named, so an attachment called "mail.rtf" is
    // saved as "mail (2).rtf".
    used.insert(name);
    attempt(name, [&](const std::string& path) { WriteSafely(path, body.bytes); });
  }
  const std::vector<TMailPartLine> lines = MailPartLines(message);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string clean = CleanAttachmentName(lines[i].caption, lines[i].record + 1);
    std::string name = clean;
    // Numbers from the clean name each time, so a third "a.txt" becomes "a (3).txt" and not "a (2)
    // (3).txt".
    for (int n = 2; !used.insert(name).second; ++n) name = Numbered(clean, n);
    attempt(name, [&](const std::string& path) { WriteAttachment(message, lines[i].attachment, path); });
  }
  return failed;
}
