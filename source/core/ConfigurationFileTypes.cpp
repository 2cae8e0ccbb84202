// The file-type table and the extension lookup.
#include "core/Configuration.h"

#include "core/StringUtils.h"

namespace {

struct FileTypeRow {
  int kind;
  const char16_t* extension;
  const char16_t* description;
  bool canAssociate;
  int category;
};

// Each FILE_TYPE entry of the .def file becomes one row; the u"" in front joins with the plain
// literal and makes it UTF-16. The order of the entries matters, because LookUpFileTypes reports
// matches in table order.
constexpr FileTypeRow kFileTypeRows[] = {
#define FILE_TYPE(kind, extension, description, canAssociate, category) \
  {kind, u"" extension, u"" description, canAssociate, category},
#include "core/FileTypes.def"
#undef FILE_TYPE
};

// The rows live in static storage, so the texts need no copy.
QString StaticText(const char16_t* text) {
  // The QString points at the given characters, so pass only texts that live as long as the
  // program.
  return QString::fromRawData(reinterpret_cast<const QChar*>(text),
                              static_cast<qsizetype>(std::char_traits<char16_t>::length(text)));
}

}  // namespace

std::vector<FileTypeRecord> StandardFileTypes() {
  std::vector<FileTypeRecord> rows;
  rows.reserve(std::size(kFileTypeRows));
  for (const FileTypeRow& row : kFileTypeRows) {
    rows.push_back(FileTypeRecord{row.kind, StaticText(row.extension), StaticText(row.description),
                                  row.canAssociate, row.category});
  }
  return rows;
}

void Configuration::AddAllFileTypes() {
  // Cleared first, so that a repeated call does not double the rows and produce false second
  // matches.
  fileTypes.clear();
  fileTypes.reserve(std::size(kFileTypeRows));
  for (const FileTypeRecord& row : StandardFileTypes()) {
    AddFileType(row.extension, row.kind, row.canAssociate, row.description, row.category);
  }
}

void Configuration::AddFileType(const QString& extension, int kind, bool canAssociate,
                                const QString& description, int category) {
  fileTypes.push_back(FileTypeRecord{kind, extension, description, canAssociate, category});
}

bool Configuration::GetFileTypes(QString& extension, int& firstKind, int& secondKind,
                                 QString& firstDescription, QString& secondDescription,
                                 bool& firstMultiPurpose, bool& secondMultiPurpose) const {
  return LookUpFileTypes(fileTypes, extension, firstKind, secondKind, firstDescription,
                         secondDescription, firstMultiPurpose, secondMultiPurpose);
}

bool LookUpFileTypes(const std::vector<FileTypeRecord>& fileTypes, QString& extension,
                     int& firstKind, int& secondKind, QString& firstDescription,
                     QString& secondDescription, bool& firstMultiPurpose,
                     bool& secondMultiPurpose) {
  // A kind of -1 means no match, so no table row may use it. The outputs are reset before the
  // early return for an empty extension.
  firstKind = -1;
  secondKind = -1;
  firstDescription.clear();
  secondDescription.clear();
  firstMultiPurpose = false;
  secondMultiPurpose = false;

  // Rows are compared exactly, so the table must hold its extensions in capitals. One closing
  // quote is cut as well: .abc" becomes .ABC.
  UpperCaseAscii(extension);
  if (extension.isEmpty()) return false;
  if (extension.endsWith(u'"') || extension.endsWith(u'\'')) extension.chop(1);

  qsizetype begin = 0;
  qsizetype end = extension.size();
  while (begin < end && extension[begin].unicode() <= 32) ++begin;
  while (end > begin && extension[end - 1].unicode() <= 32) --end;
  extension = extension.mid(begin, end - begin);

  for (const FileTypeRecord& row : fileTypes) {
    if (row.extension != extension) continue;
    const bool multiPurpose = row.category == CATEGORY_MULTIPURPOSE;
    // The first match fills the first set. The second set takes the next match and is replaced as
    // long as it repeats the first kind: kinds 3, 3, 5 give 3 and 5, while 3, 3 gives 3 twice.
    if (firstKind == -1) {
      firstKind = row.kind;
      firstDescription = row.description;
      firstMultiPurpose = multiPurpose;
    } else if (secondKind == -1 || secondKind == firstKind) {
      secondKind = row.kind;
      secondDescription = row.description;
      secondMultiPurpose = multiPurpose;
    }
  }

  // The text viewer gives way to the other match, whatever their order in the table; it stays
  // first only when it is the sole match.
  if (firstKind == VIEWER_TEXT && secondKind != -1) {
    std::swap(firstKind, secondKind);
    std::swap(firstDescription, secondDescription);
    std::swap(firstMultiPurpose, secondMultiPurpose);
  }
  return firstKind != -1;
}
