/*
 * Tests the built-in table of file types and the lookup that turns an extension into one or two
 * matching rows. The table tests pin down row counts, spelling and order, because the lookup
 * depends on the order of rows that share an extension. `GetFileTypes` cleans up the extension in
 * place and reports its findings through reference parameters. The last part runs the command-line
 * tool as a separate process and compares its output with the same table.
 */
#include "CoreTestSupport.h"

#include <QProcess>
#include <QSet>

#include <map>

namespace {

using core_test::TempEnvironment;

class FileTypesTest : public testing::Test {
 protected:
  void SetUp() override { CreateConfiguration(); }
  TempEnvironment env_;
};

// The counts tie together: 416 rows less 9 repeats (two for .CIN, one each for seven others) give
// 407 extensions, of which 398 can be associated and 9 can't. A change to the table has to keep
// these numbers in step, and the 398 is also used by the association tests.
TEST_F(FileTypesTest, TableHasItsRowsCountsAndOrder) {
  const std::vector<FileTypeRecord>& rows = cfg->fileTypes;
  ASSERT_EQ(rows.size(), 416u);

  QSet<QString> extensions;
  QSet<QString> associable;
  // A list and not a set, so a repeated or misplaced row shows up in the comparison.
  QStringList notAssociable;
  std::map<std::pair<int, int>, int> byKindAndCategory;
  for (const FileTypeRecord& row : rows) {
    extensions.insert(row.extension);
    if (row.canAssociate) associable.insert(row.extension);
    else notAssociable.append(row.extension);
    ++byKindAndCategory[{row.kind, row.category}];
    // The length includes the dot, so an extension has one to eight characters after it.
    EXPECT_TRUE(row.extension.startsWith('.') && row.extension.size() >= 2 && row.extension.size() <= 9)
        << row.extension.toStdString();
    // The lookup upper-cases its input, so a row with lower-case letters could not be matched.
    EXPECT_EQ(row.extension, row.extension.toUpper());
    EXPECT_FALSE(row.description.trimmed().isEmpty()) << row.extension.toStdString();
  }
  EXPECT_EQ(extensions.size(), 407);
  EXPECT_EQ(associable.size(), 398);
  EXPECT_EQ(notAssociable, QStringList({".CHM", ".CPIO", ".DMG", ".HFS", ".HTML", ".IHEX", ".ISO",
                                        ".MBR", ".MSI"}));

  // Keys are kind and category. The counts add up to the 416 rows, so a row given the wrong pair
  // disturbs two entries.
  const std::map<std::pair<int, int>, int> expected = {
      {{1, 4}, 3},   {{2, 4}, 5},  {{2, 6}, 2},   {{3, 1}, 8},  {{3, 6}, 14},
      {{3, 9}, 5},   {{4, 3}, 3},  {{6, 1}, 8},   {{6, 2}, 117}, {{6, 5}, 74},
      {{6, 6}, 1},   {{8, 1}, 112}, {{8, 8}, 6},  {{9, 10}, 56}, {{9, 11}, 2}};
  EXPECT_EQ(byKindAndCategory, expected);

  // These four rows stand ahead of the sorted part, and their places are fixed by position.
  EXPECT_EQ(rows[0].extension, ".ACM");
  EXPECT_EQ(rows[1].extension, ".APNG");
  EXPECT_EQ(rows[2].extension, ".VIV");
  EXPECT_EQ(rows[3].extension, ".HNM");
  // Rows 5 on ascend by character codes; the rows of one extension are
  // neighbours (the layers extension keeps its place after .IIQ).
  QStringList seen;
  for (size_t i = 4; i < rows.size(); ++i) {
    const QString& ext = rows[i].extension;
    // Neighbouring rows of one extension count once. If the extension turns up again after a
    // different one, the next check reports it as split.
    if (!seen.isEmpty() && seen.last() == ext) continue;
    EXPECT_FALSE(seen.contains(ext)) << ext.toStdString() << " is split";
    // .REDORIV is out of order, so the comparison is skipped both on reaching it and on leaving
    // it.
    if (!seen.isEmpty() && ext != ".REDORIV" && seen.last() != ".REDORIV") {
      EXPECT_LT(seen.last(), ext) << "row " << i + 1;
    }
    seen.append(ext);
  }
  // The four leading extensions must not occur again in the sorted part.
  for (const char* ext : {".ACM", ".APNG", ".VIV", ".HNM"}) EXPECT_EQ(seen.count(ext), 0);
}

// Compares the rows of each listed extension in table order, since swapping two of them could
// change which one the lookup reports first.
TEST_F(FileTypesTest, ExtensionsWithSeveralRowsKeepTheirOrder) {
  struct Rows {
    const char* extension;
    std::vector<std::tuple<int, int, const char*>> rows;
  };
  const Rows cases[] = {
      {".CIN", {{6, 2, "Delphine Software Video File"}, {6, 2, "ID Software Cinematic Video File"},
                {8, 1, "Kodak Cineon Image File"}}},
      {".DAT", {{3, 9, "Generic Data File"}, {6, 2, "Bullfrog FLIC Video File"}}},
      {".EXR", {{6, 1, "Industrial Light & Magic OpenEXR Image"}, {8, 1, "Industrial Light & Magic OpenEXR Image"}}},
      {".MOD", {{6, 2, "JVC Camcorder Video File"}, {6, 5, "Ultimate Soundtracker Module (Audio File)"}}},
      {".MPC", {{6, 2, "Electronic Arts MPCh Video File"}, {6, 5, "Musepack Compressed Audio File"}}},
      {".PAF", {{6, 2, "Amazing Studio Packed Animation File"}, {6, 5, "Ensoniq Paris Audio File"}}},
      {".PTX", {{6, 1, "V.Flash Game Console Image File"}, {8, 1, "Camera RAW Image File (Pentax)"}}},
      {".SND", {{6, 5, "Electronic Arts Sound File"}, {6, 5, "Musicam Sound File"}}},
  };
  int multiRowExtensions = 0;
  std::map<QString, int> counts;
  for (const FileTypeRecord& row : cfg->fileTypes) ++counts[row.extension];
  // Adds 1 for each extension with more than one row, however many it has. The total of 8 equals
  // the number of cases above, so a newly repeated extension can't go unnoticed.
  for (const auto& [ext, count] : counts) multiRowExtensions += count > 1;
  EXPECT_EQ(multiRowExtensions, 8);

  for (const Rows& c : cases) {
    std::vector<std::tuple<int, int, QString>> found;
    for (const FileTypeRecord& row : cfg->fileTypes) {
      if (row.extension == c.extension) found.emplace_back(row.kind, row.category, row.description);
    }
    std::vector<std::tuple<int, int, QString>> want;
    for (const auto& [kind, category, description] : c.rows) want.emplace_back(kind, category, description);
    EXPECT_EQ(found, want) << c.extension;
  }
}

// One lookup with its expected outputs. `normalised` is the text left in the caller's extension
// string, and a result slot without a row holds kind -1, an empty description and a false flag.
struct LookupCase {
  const char* input;
  const char* normalised;
  bool matched;
  int firstKind;
  const char* firstDescription;
  bool firstMultiPurpose;
  int secondKind;
  const char* secondDescription;
  bool secondMultiPurpose;
};

// One trailing quote of either sort is removed first, then blanks and control characters are
// trimmed from both ends, then a-z are upper-cased. So `.PDF' ` ends in a blank, loses only that
// and keeps its apostrophe, while `.PDF"'` loses the apostrophe and keeps the double quote. Quotes
// at the front stay, and such input finds no row.
TEST_F(FileTypesTest, LookupNormalisesTheExtensionAndPicksUpToTwoRows) {
  // A multi-purpose row gives way to a specific one: .DAT lists the generic row first in the table
  // but reports it second. Alone, as with .LOG, it comes first with its flag set. Of the three
  // .CIN rows the middle one is left out, so the kinds reported are 6 and 8. For .SND both rows
  // have the same kind and are still both reported.
  const LookupCase cases[] = {
      {".docx", ".DOCX", true, 2, "Microsoft Word 2007+ Document", false, -1, "", false},
      {".TXT\"", ".TXT", true, 3, "Text file", false, -1, "", false},
      {".PDF' ", ".PDF'", false, -1, "", false, -1, "", false},
      {".PDF\"'", ".PDF\"", false, -1, "", false, -1, "", false},
      {"'.PDF", "'.PDF", false, -1, "", false, -1, "", false},
      {"\".PDF", "\".PDF", false, -1, "", false, -1, "", false},
      {"  .csv  ", ".CSV", true, 2, "Comma Separated Values File", false, -1, "", false},
      {"\t.pdf\x01\"", ".PDF", true, 1, "Adobe Portable Document Format", false, -1, "", false},
      {".DAT", ".DAT", true, 6, "Bullfrog FLIC Video File", false, 3, "Generic Data File", true},
      {".cin", ".CIN", true, 6, "Delphine Software Video File", false, 8, "Kodak Cineon Image File", false},
      {".MOD", ".MOD", true, 6, "JVC Camcorder Video File", false, 6, "Ultimate Soundtracker Module (Audio File)", false},
      {".SND", ".SND", true, 6, "Electronic Arts Sound File", false, 6, "Musicam Sound File", false},
      {".PTX", ".PTX", true, 6, "V.Flash Game Console Image File", false, 8, "Camera RAW Image File (Pentax)", false},
      {".LOG", ".LOG", true, 3, "Log File", true, -1, "", false},
      {".HTML", ".HTML", true, 2, "HTML Document", false, -1, "", false},
      {".sgi", ".SGI", true, 3, "Silicon Graphics Image File", false, -1, "", false},
      {".bw", ".BW", true, 3, "Raw Black and White Bitmap", false, -1, "", false},
      {".HTM", ".HTM", false, -1, "", false, -1, "", false},
      {".XLT", ".XLT", false, -1, "", false, -1, "", false},
      {".XLTX", ".XLTX", false, -1, "", false, -1, "", false},
      {".MSG", ".MSG", false, -1, "", false, -1, "", false},
      {"", "", false, -1, "", false, -1, "", false},
      {"\"", "", false, -1, "", false, -1, "", false},
      {"   ", "", false, -1, "", false, -1, "", false},
      // Only a-z are upper-cased: a non-ASCII letter keeps its case.
      {".dvr-ms", ".DVR-MS", true, 6, "Microsoft Recorded TV DVR-MS Video File", false, -1, "", false},
      {".\u00e4vi", ".\u00e4VI", false, -1, "", false, -1, "", false},
  };
  for (const LookupCase& c : cases) {
    QString ext = QString::fromUtf8(c.input);
    // The outputs start with values that no case expects together, so a lookup that finds nothing
    // must still overwrite them with -1, empty text and false.
    int firstKind = 99, secondKind = 99;
    QString firstDescription = "x", secondDescription = "x";
    bool firstFlag = true, secondFlag = true;
    const bool matched = cfg->GetFileTypes(ext, firstKind, secondKind, firstDescription,
                                           secondDescription, firstFlag, secondFlag);
    SCOPED_TRACE(c.input);
    EXPECT_EQ(matched, c.matched);
    EXPECT_EQ(ext, QString::fromUtf8(c.normalised));
    EXPECT_EQ(firstKind, c.firstKind);
    EXPECT_EQ(firstDescription, QString::fromUtf8(c.firstDescription));
    EXPECT_EQ(firstFlag, c.firstMultiPurpose);
    EXPECT_EQ(secondKind, c.secondKind);
    EXPECT_EQ(secondDescription, QString::fromUtf8(c.secondDescription));
    EXPECT_EQ(secondFlag, c.secondMultiPurpose);
  }
}

// Looks up each row's extension in lower case. For repeated extensions either result may carry the
// row's kind, which also covers the .CIN row that isn't reported, since it shares kind 6 with the
// first.
TEST_F(FileTypesTest, EveryTableExtensionIsFoundInLowerCase) {
  for (const FileTypeRecord& row : cfg->fileTypes) {
    QString ext = row.extension.toLower();
    int firstKind = 0, secondKind = 0;
    QString d1, d2;
    bool f1 = false, f2 = false;
    ASSERT_TRUE(cfg->GetFileTypes(ext, firstKind, secondKind, d1, d2, f1, f2)) << row.extension.toStdString();
    EXPECT_EQ(ext, row.extension);
    EXPECT_TRUE(firstKind == row.kind || secondKind == row.kind) << row.extension.toStdString();
  }
}

}  // namespace

namespace {

// Runs the tool from the folder named by KTV_BIN_DIR and returns its standard output. `exitCode`
// must not be null. EXPECT is used because the ASSERT macros need a function that returns void.
QString RunTool(const QStringList& args, int* exitCode) {
  QProcess tool;
  tool.start(qEnvironmentVariable("KTV_BIN_DIR") + "/ktvtool", args);
  EXPECT_TRUE(tool.waitForFinished(30000));
  *exitCode = tool.exitCode();
  return QString::fromUtf8(tool.readAllStandardOutput());
}

// Uses no fixture, so there is no `cfg` here and the expected rows come from `StandardFileTypes`.
// The exit code is 0 when a row was found and 1 when none was.
TEST(FileTypesToolTest, PrintsTheLookupAndTheTable) {
  int exitCode = -1;
  // The arguments go to the process without a shell, so the trailing quote reaches the tool and
  // has to be cleaned off there.
  EXPECT_EQ(RunTool({"filetypes", ".dat\""}, &exitCode),
            "extension .DAT\n"
            "first 6 \"Bullfrog FLIC Video File\"\n"
            "second 3 \"Generic Data File\" multi-purpose\n");
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(RunTool({"filetypes", ".XLTX"}, &exitCode), "extension .XLTX\nno row\n");
  EXPECT_EQ(exitCode, 1);

  QStringList lines = RunTool({"filetypes", "--table"}, &exitCode).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(exitCode, 0);
  // 416 rows and the heading line. Skipping empty parts drops the piece after the final line
  // break.
  ASSERT_EQ(lines.size(), 417);
  // Taking the heading off makes `lines[i]` and `rows[i]` refer to the same row.
  EXPECT_EQ(lines.takeFirst(), "kind\textension\tdescription\tcanAssociate\tcategory");
  const std::vector<FileTypeRecord> rows = StandardFileTypes();
  for (int i = 0; i < lines.size(); ++i) {
    const QStringList f = lines[i].split('\t');
    // Stops before the fields are indexed if a line has the wrong number of columns.
    ASSERT_EQ(f.size(), 5) << lines[i].toStdString();
    EXPECT_EQ(f[0].toInt(), rows[i].kind);
    EXPECT_EQ(f[1], rows[i].extension);
    EXPECT_EQ(f[2], rows[i].description);
    EXPECT_EQ(f[3] == "1", rows[i].canAssociate);
    EXPECT_EQ(f[4].toInt(), rows[i].category);
  }
}

}  // namespace
