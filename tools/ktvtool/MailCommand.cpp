// ktvtool mail: mail attachment containers (winmail.dat) and Outlook message
// files (.msg, told by their content), as the attachment panel shows them.
//   mail list FILE         the panel's lines: the body line, then the attachments
//   mail body FILE         the plain-text body as UTF-8
//   mail rtf FILE          the RTF body's bytes
//   mail save FILE N OUT   line N (0: the body) into the file OUT
//   mail save FILE DIR     every part into DIR, as "Save files" does
//   mail export FILE OUT --as msg|eml|txt|html|xml [--all]
//                          the message written in that form (--all: every
//                          property)
// A damaged container prints the reader's message on stderr and what was
// read before the damage; the exit code is then 1.
#include "Commands.h"

#include "formats/common/SafeFileStream.h"
#include "formats/mail/MailParts.h"
#include "formats/mail/MsgFile.h"
#include "formats/mail/TnefFile.h"

#include <cstdio>
#include <memory>

namespace {

const char kMailUsage[] =
    "usage: ktvtool mail list FILE\n"
    "       ktvtool mail body FILE\n"
    "       ktvtool mail rtf FILE\n"
    "       ktvtool mail save FILE N OUT\n"
    "       ktvtool mail save FILE DIR\n"
    "       ktvtool mail export FILE OUT --as msg|eml|txt|html|xml [--all]\n";

int Export(const TSMMessage& message, const QStringList& args) {
  const int as = args.indexOf(QStringLiteral("--as"));
  const QString form = as >= 0 ? args.value(as + 1) : QString();
  const bool all = args.contains(QStringLiteral("--all"));
  const std::string out = args[1].toStdString();
  if (form == QLatin1String("msg")) message.SaveToMsgFile(out, all);
  else if (form == QLatin1String("eml")) message.SaveToEMLFile(out, all);
  else if (form == QLatin1String("txt")) message.SaveToTextFile(out, all);
  else if (form == QLatin1String("html")) message.SaveToHTMLFile(out, all);
  else if (form == QLatin1String("xml")) message.SaveToXMLFile(out, all);
  else return kExitUsage;
  return kExitOk;
}

void WriteBytes(const std::vector<uint8_t>& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

int SaveLine(const TSMMessage& message, int line, const std::string& out) {
  const std::vector<TMailPartLine> lines = MailPartLines(message);
  if (line < 0 || size_t(line) >= lines.size()) {
    PrintError(QStringLiteral("no line %1").arg(line));
    return kExitFailed;
  }
  if (line == 0) {
    const std::vector<TMailBody> bodies = MailBodies(message);
    if (bodies.empty()) {
      PrintError(QStringLiteral("the message has no body"));
      return kExitFailed;
    }
    if (!ReplaceFileSafely(out, bodies.front().bytes.data(), bodies.front().bytes.size())) {
      PrintError(QStringLiteral("cannot write %1").arg(QString::fromStdString(out)));
      return kExitFailed;
    }
    return kExitOk;
  }
  TSafeFileStream file(out);
  message.Properties().SaveAttachmentToStream(lines[size_t(line)].attachment, file);
  if (!file.Commit()) {
    PrintError(QStringLiteral("cannot write %1").arg(QString::fromStdString(out)));
    return kExitFailed;
  }
  return kExitOk;
}

int Run(const QString& action, const TSMMessage& message, const QStringList& args) {
  if (action == QLatin1String("list")) {
    QString out;
    for (const TMailPartLine& line : MailPartLines(message)) out += QString::fromStdU16String(line.caption) + u'\n';
    PrintOut(out);
    return kExitOk;
  }
  if (action == QLatin1String("body")) {
    PrintOut(QString::fromStdU16String(message.GetBody()));
    return kExitOk;
  }
  if (action == QLatin1String("rtf")) {
    for (const TMailBody& body : MailBodies(message))
      if (body.extension == "rtf") WriteBytes(body.bytes);
    return kExitOk;
  }
  if (action == QLatin1String("export")) return Export(message, args);
  if (args.size() == 3) {
    bool number = false;
    const int line = args[1].toInt(&number);
    if (!number) return kExitUsage;
    return SaveLine(message, line, args[2].toStdString());
  }
  std::string folder = args[1].toStdString();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  int result = kExitOk;
  for (const std::string& name : SaveAllMailParts(message, folder)) {
    PrintError(QStringLiteral("cannot write %1").arg(QString::fromStdString(name)));
    result = kExitFailed;
  }
  return result;
}

}  // namespace

int RunMailCommand(const QStringList& args) {
  const QString action = args.value(0);
  const bool known = (args.size() == 2 && (action == QLatin1String("list") || action == QLatin1String("body") ||
                                           action == QLatin1String("rtf"))) ||
                     (action == QLatin1String("save") && (args.size() == 3 || args.size() == 4)) ||
                     (action == QLatin1String("export") && (args.size() == 5 || args.size() == 6));
  if (!known) {
    std::fputs(kMailUsage, args.value(0) == QLatin1String("--help") ? stdout : stderr);
    return args.value(0) == QLatin1String("--help") ? kExitOk : kExitUsage;
  }
  const std::string file = args[1].toStdString();
  std::unique_ptr<TSMMessage> loaded;
  if (StgIsStorageFile(file)) loaded = std::make_unique<TSMMSGFile>();
  else loaded = std::make_unique<TSMTNEFFile>();
  TSMMessage& message = *loaded;
  int result = kExitOk;
  try {
    message.LoadFromFile(file);
  } catch (const EFormatError& error) {
    PrintError(QString::fromStdString(error.Message()));
    if (message.Properties().Count() == 0) return kExitFailed;
    result = kExitFailed;
  }
  try {
    const int ran = Run(action, message, args.mid(1));
    if (ran == kExitUsage) std::fputs(kMailUsage, stderr);
    return ran != kExitOk ? ran : result;
  } catch (const EFormatError& error) {
    PrintError(QString::fromStdString(error.Message()));
    return kExitFailed;
  }
}
