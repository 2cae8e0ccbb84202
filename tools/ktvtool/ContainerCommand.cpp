// ktvtool container: the containers under the document formats, from outside.
//   container ole list FILE           storages and streams with sizes
//   container ole cat FILE STREAM     one stream's bytes
//   container props FILE              the summary and document-summary properties
//   container decrypt IN OUT --password P   an encrypted package's plain bytes
// Entry names are printed with control characters and "\" as \xHH; STREAM
// takes the same form, its parts joined by "/".
#include "Commands.h"

#include "formats/common/CivilDate.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/containers/encryption/OleCryptoContainer.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/containers/propset/PropertySet.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <set>
#include <vector>

namespace {

// Goes to stdout with kExitOk for --help, and to stderr with kExitUsage after wrong arguments.
const char kContainerUsage[] =
    "usage: ktvtool container ole list FILE\n"
    "       ktvtool container ole cat FILE STREAM\n"
    "       ktvtool container props FILE\n"
    "       ktvtool container decrypt IN OUT --password P\n";

// Escapes characters below U+0020 and the backslash as two lower-case hex digits: U+0005 becomes
// \x05 and a backslash \x5c. Escaping the backslash keeps a name that literally contains "\x05"
// distinct from one with the control character. CatOle compares against this form, so a change
// here changes which paths it accepts.
QString EntryName(const std::u16string& name) {
  QString out;
  for (char16_t c : name) {
    if (c < 0x20 || c == u'\\') out += QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
    else out += QChar(c);
  }
  return out;
}

// The children of an entry, each once.
std::vector<TdxOLEDocumentDirectoryEntry*> Children(const TdxOLEDocumentDirectoryEntry* parent) {
  std::vector<TdxOLEDocumentDirectoryEntry*> out;
  std::set<const TdxOLEDocumentDirectoryEntry*> seen;
  // The walk ends at the first entry met twice, so a sibling chain that loops back on itself in a
  // damaged file cannot run forever.
  for (auto* child = parent->Child(); child && seen.insert(child).second; child = child->Sibling()) out.push_back(child);
  return out;
}

// Walks the tree with an explicit stack instead of recursion, so deep nesting does not use up the
// call stack. The last sibling is printed first, and a storage's contents follow it directly: with
// stream A and storage B holding C, the order is B, B/C, A.
int ListOle(TdxOLEDocument& document) {
  struct Pending {
    TdxOLEDocumentDirectoryEntry* entry;
    QString path;
  };
  std::vector<Pending> stack;
  // Shared by the whole walk, where Children only guards one sibling chain: it stops a storage
  // whose child pointer leads back to an ancestor. The root is entered at the start and so never
  // listed.
  std::set<const TdxOLEDocumentDirectoryEntry*> visited{document.Root()};
  for (auto* child : Children(document.Root())) stack.push_back({child, EntryName(child->Name())});
  QString out;
  while (!stack.empty()) {
    // Copied, not referenced: pop_back destroys the element, and the pushes below may move the
    // stack's storage.
    const Pending item = stack.back();
    stack.pop_back();
    if (!visited.insert(item.entry).second) continue;
    if (item.entry->EntryType() == ET_STREAM) {
      out += QStringLiteral("stream\t%1\t%2\n").arg(item.entry->Size()).arg(item.path);
    } else if (item.entry->EntryType() == ET_STORAGE) {
      // The "-" fills the size column, so storage and stream lines have the same three
      // tab-separated fields.
      out += QStringLiteral("storage\t-\t%1\n").arg(item.path);
      for (auto* child : Children(item.entry)) stack.push_back({child, item.path + '/' + EntryName(child->Name())});
    }
  }
  PrintOut(out);
  return kExitOk;
}

// Resolves the path one part at a time from the root, matching escaped names without regard to
// case. If several siblings match, the last one is taken. An empty part, as from a leading "/",
// matches only an entry with an empty name.
int CatOle(TdxOLEDocument& document, const QString& path) {
  const TdxOLEDocumentDirectoryEntry* entry = document.Root();
  for (const QString& part : path.split('/')) {
    const TdxOLEDocumentDirectoryEntry* found = nullptr;
    for (auto* child : Children(entry))
      if (EntryName(child->Name()).compare(part, Qt::CaseInsensitive) == 0) found = child;
    if (!found) {
      PrintError(QStringLiteral("no such stream: %1").arg(path));
      return kExitFailed;
    }
    entry = found;
  }
  if (entry->EntryType() != ET_STREAM) {
    PrintError(QStringLiteral("not a stream: %1").arg(path));
    return kExitFailed;
  }
  TStream& data = entry->Data();
  data.SetPosition(0);
  std::vector<char> buffer(65536);
  // Copies raw bytes in blocks of up to 64 KiB, bypassing PrintOut, which is for text. A read of
  // zero or less ends the loop.
  for (int64_t n; (n = data.Read(buffer.data(), int64_t(buffer.size()))) > 0;)
    std::fwrite(buffer.data(), 1, size_t(n), stdout);
  return kExitOk;
}

// The names of the properties of the summary and document-summary sets.
const char* PropertyName(bool summary, uint32_t id) {
  // The index is the property ID, so the order must not change and unnamed IDs need a nullptr to
  // hold their place. The same ID means different things in the two sets: 2 is "Title" here and
  // "Category" in kDocument.
  static const char* const kSummary[] = {nullptr,       "CodePage",    "Title",     "Subject",      "Author",
                                         "Keywords",    "Comments",    "Template",  "LastAuthor",   "RevNumber",
                                         "EditTime",    "LastPrinted", "CreateTime", "LastSaveTime", "PageCount",
                                         "WordCount",   "CharCount",   "Thumbnail", "AppName",      "Security"};
  static const char* const kDocument[] = {nullptr,          "CodePage",       "Category",      "PresentationFormat",
                                          "ByteCount",      "LineCount",      "ParagraphCount", "SlideCount",
                                          "NoteCount",      "HiddenSlideCount", "MMClipCount",  "ScaleCrop",
                                          "HeadingPairs",   "TitlesOfParts",  "Manager",       "Company",
                                          "LinksUpToDate",  "CharCountWithSpaces", nullptr,   "SharedDoc",
                                          nullptr,          nullptr,          "HyperlinksChanged", "Version",
                                          nullptr,          nullptr,          "ContentType",   "ContentStatus",
                                          "Language",       "DocVersion"};
  // IDs come from the file and can be any 32-bit value, hence the bounds check; nullptr tells the
  // caller to make up a name from the number.
  if (summary) return id < std::size(kSummary) ? kSummary[id] : nullptr;
  return id < std::size(kDocument) ? kDocument[id] : nullptr;
}

// Tabs separate the output fields and newlines the records, so both are escaped within a value.
// Doubling the backslash keeps a literal "\n" in the text distinct from an escaped line break.
QString OneLine(const std::u16string& text) {
  QString out;
  for (char16_t c : text) {
    if (c == u'\\') out += QStringLiteral("\\\\");
    else if (c == u'\n') out += QStringLiteral("\\n");
    else if (c == u'\r') out += QStringLiteral("\\r");
    else if (c == u'\t') out += QStringLiteral("\\t");
    else out += QChar(c);
  }
  return out;
}

// Days from 1899-12-30 as "YYYY-MM-DD HH:MM:SS", whole seconds.
QString DateText(double days) {
  // The added half millisecond keeps a product that rounding left just under a whole second from
  // being floored to the second before.
  const double seconds = std::floor(days * 86400.0 + 0.0005);
  // Must come before the cast: converting NaN, infinity or a value beyond int64_t to an integer is
  // undefined.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14) return QStringLiteral("invalid");
  const int64_t total = int64_t(seconds);
  int64_t day = total / 86400, rest = total % 86400;
  // Integer division truncates toward zero, so times before the base date need a borrow. For -0.25
  // days, total is -21600, day 0 and rest -21600; the borrow gives day -1 and rest 64800, that is
  // 1899-12-29 18:00:00.
  if (rest < 0) {
    rest += 86400;
    --day;
  }
  int y = 0, m = 0, d = 0;
  ktv::date::CivilFromSerial(day, y, m, d);
  return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", y, m, d, int(rest / 3600), int(rest / 60 % 60),
                           int(rest % 60));
}

// Builds one record of name, type and value separated by tabs, with the overload for the stored
// alternative supplying the last two. A null keeps its empty value field, and 17 significant
// digits are enough to read a double back unchanged.
QString PropertyLine(const QString& name, const TdxPropertyValue& value) {
  struct Visitor {
    QString operator()(std::monostate) const { return QStringLiteral("null\t"); }
    QString operator()(int64_t v) const { return QStringLiteral("int\t%1").arg(v); }
    QString operator()(double v) const { return QStringLiteral("real\t%1").arg(v, 0, 'g', 17); }
    QString operator()(const std::u16string& v) const { return QStringLiteral("text\t") + OneLine(v); }
    QString operator()(const TdxPropertyDateTime& v) const { return QStringLiteral("date\t") + DateText(v.days); }
  };
  return name + '\t' + std::visit(Visitor{}, value) + '\n';
}

int PrintProperties(TdxOLEDocument& document) {
  QString out;
  for (bool summary : {true, false}) {
    // The second literal is split because a hex escape takes in every hex digit that follows:
    // unsplit, the "D" of "Document" would become part of \x05. The "S" of "Summary" is no hex
    // digit, so the first needs no split.
    const std::u16string streamName = summary ? u"\x05SummaryInformation" : u"\x05" u"DocumentSummaryInformation";
    TdxOLEDocumentDirectoryEntry* entry = nullptr;
    for (auto* child : Children(document.Root()))
      if (child->EntryType() == ET_STREAM && child->Name() == streamName) entry = child;
    // A missing set is no error; a file with neither prints nothing and still returns kExitOk.
    if (!entry) continue;
    entry->Data().SetPosition(0);
    TdxOLEDocumentPropertySet set;
    set.LoadFromStream(entry->Data());
    // The first section is the set itself; a second one holds user-defined
    // properties, whose names this reader does not keep.
    for (int s = 0; s < set.SectionCount(); ++s)
      for (const TdxOLEDocumentProperty& property : set.GetSection(s).Properties()) {
        const char* known = s == 0 ? PropertyName(summary, property.ID) : nullptr;
        // IDs without a known name print as "Property" plus the number in the first section and
        // "User" plus the number in later ones, for example "User2".
        const QString name = known ? QString::fromLatin1(known)
                                   : QStringLiteral("%1%2").arg(s == 0 ? "Property" : "User").arg(property.ID);
        out += PropertyLine(name, property.Value);
      }
  }
  PrintOut(out);
  return kExitOk;
}

// Decrypts completely into memory before the target stream is created, so a failed decryption
// returns without touching the output path.
int Decrypt(const QString& in, const QString& out, const QString& password) {
  TFileStream source(in.toStdString(), TFileStream::Mode::Read);
  std::unique_ptr<TMemoryStream> plain;
  if (!TdxOLECryptoContainer::Decrypt(source, password.toStdU16String(), plain) || !plain) {
    PrintError(QStringLiteral("not an encrypted package: %1").arg(in));
    return kExitFailed;
  }
  // The target is replaced only once the whole package is written.
  TSafeFileStream target(out.toStdString());
  const std::vector<uint8_t>& bytes = plain->Bytes();
  if (!bytes.empty()) target.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  if (!target.Commit()) {
    PrintError(QStringLiteral("cannot write %1").arg(out));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int RunContainerCommand(const QStringList& args) {
  // value(0) yields an empty string for an empty list, where args[0] would be out of range; a call
  // without arguments thus reaches the usage error.
  if (args.value(0) == QLatin1String("--help")) {
    PrintOut(kContainerUsage);
    return kExitOk;
  }
  // The size is tested first in each condition, which keeps the indexing in range. The forms need
  // 3, 4, 2 and 5 arguments, so at most one can match, and --password is accepted only after both
  // file names.
  const bool list = args.size() == 3 && args[0] == QLatin1String("ole") && args[1] == QLatin1String("list");
  const bool cat = args.size() == 4 && args[0] == QLatin1String("ole") && args[1] == QLatin1String("cat");
  const bool props = args.size() == 2 && args[0] == QLatin1String("props");
  const bool decrypt = args.size() == 5 && args[0] == QLatin1String("decrypt") && args[3] == QLatin1String("--password");
  if (!list && !cat && !props && !decrypt) {
    PrintError("wrong arguments");
    std::fputs(kContainerUsage, stderr);
    return kExitUsage;
  }
  try {
    if (decrypt) return Decrypt(args[1], args[2], args[4]);
    // The file name follows "list" or "cat" at index 2, but "props" at index 1. The stream is
    // declared before the document that reads from it, so it is destroyed after it.
    TFileStream file((list || cat ? args[2] : args[1]).toStdString(), TFileStream::Mode::Read);
    TdxOLEDocument document(file, TdxOLEDocumentMode::dmReading);
    if (list) return ListOle(document);
    if (cat) return CatOle(document, args[3]);
    return PrintProperties(document);
  } catch (const std::exception& error) {
    PrintError(QString::fromUtf8(error.what()));
    return kExitFailed;
  }
}
