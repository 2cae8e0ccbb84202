// The parts of a mail container as the attachment panel and `ktvtool mail`
// show them: line 0 the body, then one line per attachment record; the
// bodies as the bytes they are saved with; attachment names made safe for
// the file system; saving one part or all of them.
#pragma once

#include "formats/mail/MapiProperties.h"

#include <optional>
#include <string>
#include <vector>

struct TMailPartLine {
  std::u16string caption;
  // The attachment's number among the attachment records (-1: the body).
  int attachment = -1;
  // The record's place in the message's collection.
  int record = -1;
};

std::vector<TMailPartLine> MailPartLines(const TSMMessage& message);

struct TMailBody {
  std::string extension;  // "rtf", "txt" or "html"
  std::vector<uint8_t> bytes;
};

// The bodies that are not empty, RTF first, then plain text, then HTML: the
// RTF as its bytes, an 8-bit body as stored, a UTF-16 body as UTF-8 with a
// byte-order mark.
std::vector<TMailBody> MailBodies(const TSMMessage& message);

// The last part of the name after "/", "\" or a drive colon, as UTF-8; an
// empty name, ".", "..", one with control characters or one too long for a
// file name becomes "Attachment n".
std::string CleanAttachmentName(const std::u16string& name, int number);

inline constexpr size_t kMaxAttachmentNameBytes = 255;

// Writes line `line` into the folder (ending in "/"): an attachment under
// its clean name, the body as "a.rtf", "a.txt" or "a.html".  The path
// written; nullopt when the body line finds no body.  Raises EFormatError
// when the file cannot be written (an existing file stays as it was).
std::optional<std::string> SaveMailPart(const TSMMessage& message, int line, const std::string& folder);

// Writes "mail.rtf" (empty without an RTF body), "mail.txt" and "mail.html"
// when those bodies exist, and every attachment; a name used before gets
// " (2)", " (3)" ... before its extension.  Goes on after a file that cannot
// be written; returns the names that failed.
std::vector<std::string> SaveAllMailParts(const TSMMessage& message, const std::string& folder);
