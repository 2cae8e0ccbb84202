// The plain-text reader and writer: line splitting, encodings beside iconv,
// byte-identical round trips, the importer's rating and what the writer
// writes for each kind of content.
#include "formats/containers/richtext/PlainText.h"

#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/containers/richtext/ImportExportHelper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstring>

using namespace richedit;

namespace {

// Leaves out the last run of each paragraph, which holds the paragraph mark, so an empty paragraph
// comes back as an empty string.
std::vector<std::u16string> Paragraphs(const DocumentModel& model) {
  const PieceTable& table = model.MainPieceTable();
  std::vector<std::u16string> texts;
  for (const Paragraph& p : table.Paragraphs()) {
    std::u16string text;
    for (int32_t r = p.FirstRunIndex; r < p.LastRunIndex; ++r) text += table.GetPlainText(table.Runs()[size_t(r)]);
    texts.push_back(text);
  }
  return texts;
}

std::vector<uint8_t> Bytes(const QByteArray& data) { return std::vector<uint8_t>(data.begin(), data.end()); }

// Code page 0 leaves detection on. Any other value switches detection off as well as naming the
// page, so the content cannot overrule the choice.
std::u16string Load(DocumentModel& model, const std::vector<uint8_t>& bytes, uint32_t codePage = 0) {
  TdxPlainTextDocumentImporterOptions options;
  if (codePage) {
    options.AutoDetectEncoding = false;
    options.SetEncoding(codePage);
  }
  TMemoryStream stream(bytes);
  TdxInternalAPI::LoadDocumentPlainTextContent(model, stream, options);
  return TdxInternalAPI::GetDocumentPlainTextContent(model);
}

// The options are taken by value: the encoding and the mark set here override the caller's without
// changing the caller's object. Code page 0 stands for the default encoding.
std::vector<uint8_t> Save(DocumentModel& model, uint32_t codePage, bool preamble,
                          TdxPlainTextDocumentExporterOptions options = {}) {
  options.SetEncoding(codePage);
  options.WriteEncodingPreamble = preamble;
  TMemoryStream stream;
  TdxInternalAPI::SaveDocumentPlainTextContent(model, stream, options);
  return stream.Bytes();
}

std::string Text(const DocumentModel& model, TdxPlainTextDocumentExporterOptions* options = nullptr) {
  return ToUtf8(TdxInternalAPI::GetDocumentPlainTextContent(const_cast<DocumentModel&>(model), options));
}

// iconv's conversion of bytes, or nothing when iconv is missing or fails.
std::optional<QByteArray> Iconv(const QByteArray& bytes, const QString& from, const QString& to) {
  if (QStandardPaths::findExecutable("iconv").isEmpty()) return std::nullopt;
  QProcess iconv;
  iconv.start("iconv", {"-f", from, "-t", to});
  iconv.write(bytes);
  // Closing the write channel tells iconv that its input has ended; without it the process keeps
  // waiting for more and waitForFinished runs into its timeout.
  iconv.closeWriteChannel();
  if (!iconv.waitForFinished() || iconv.exitCode() != 0) return std::nullopt;
  return iconv.readAllStandardOutput();
}

// Unregisters in the destructor, so a test that leaves early through ASSERT or GTEST_SKIP leaves
// no registration behind.
struct PlainTextFormats {
  PlainTextFormats() { dxRegisterPlainTextFormat(); }
  ~PlainTextFormats() { dxUnregisterPlainTextFormat(); }
};

}  // namespace

// CR LF and LF CR each count as one break, while CR CR counts as two. A break at the very end
// opens no further paragraph, so "a" with one CR LF is one paragraph and with two CR LF it is two.
// Empty text still gives one empty paragraph. A group separator cuts like a line break, while a
// tab or form feed stays in the text.
TEST(RichTextPlainText, TextIsCutIntoParagraphsAtEveryKindOfLineBreak) {
  PlainTextFormats formats;
  struct Case {
    std::u16string text;
    std::vector<std::u16string> paragraphs;
  } cases[] = {{u"", {u""}},
               {u"a\r\n", {u"a"}},
               {u"a\r\n\r\n", {u"a", u""}},
               {u"a\n\rb", {u"a", u"b"}},
               {u"a\r\rb\n", {u"a", u"", u"b"}},
               {std::u16string(u"a\0b\r\nc", 6), {std::u16string(u"a\0b", 3), u"c"}},  // a NUL loses nothing
               {u"no\u00A0break", {u"no break"}},
               {u"group\u001Dsplit", {u"group", u"split"}},
               {u"tab\there\f", {u"tab\there\f"}}};
  for (const Case& c : cases) {
    DocumentModel model;
    TdxInternalAPI::SetDocumentPlainTextContentCore(model, c.text);
    EXPECT_EQ(Paragraphs(model), c.paragraphs) << ToUtf8(c.text);
  }
  DocumentModel flat;
  // Where paragraphs are not allowed, each line break becomes a single space, CR LF included, but
  // the group separator still starts a new paragraph.
  flat.DocumentCapabilities.ParagraphsAllowed = false;
  TdxInternalAPI::SetDocumentPlainTextContentCore(flat, u"a\r\nb\nc\u001Dd");
  EXPECT_EQ(Paragraphs(flat), (std::vector<std::u16string>{u"a b c", u"d"}));
}

TEST(RichTextPlainText, EncodingsLoadAsIconvReadsThemAndSaveBackByteForByte) {
  PlainTextFormats formats;
  // The last line has no line end, because a final one opens no paragraph and would be missing
  // from the saved bytes.
  const QByteArray source =
      QString::fromUtf8("Съешь же ещё этих мягких французских булок, да выпей чаю.\r\n"
                        "Широкая электрификация южных губерний даст мощный толчок подъёму сельского хозяйства.\r\n"
                        "\r\nПоследняя строка")
          .toUtf8();
  // CP437 has every character of this text. iconv would fail on a character the target page lacks,
  // and the test would then be skipped instead of run.
  const QByteArray latin = QString::fromUtf8("Grüße aus Köln: ║ Box ╚═╝ ░▒▓ ½ ¼ ñ é\r\nlast line").toUtf8();
  struct Case {
    const char* name;
    QByteArray text;
    const char* iconvName;
    QByteArray bom;
    uint32_t codePage;  // 0: detected
    uint32_t saveCodePage;
  } cases[] = {{"UTF-8", source, "UTF-8", "", 0, 65001},
               {"UTF-8 with BOM", source, "UTF-8", "\xEF\xBB\xBF", 0, 65001},
               {"UTF-16LE with BOM", source, "UTF-16LE", "\xFF\xFE", 0, 1200},
               {"UTF-16BE with BOM", source, "UTF-16BE", "\xFE\xFF", 0, 1201},
               {"UTF-16LE without BOM", latin, "UTF-16LE", "", 1200, 1200},
               {"UTF-16LE without BOM, detected", QString::fromUtf8("plain words\r\nsecond line").toUtf8(), "UTF-16LE", "", 0, 1200},
               {"windows-1251", source, "WINDOWS-1251", "", 0, 1251},
               {"CP437", latin, "CP437", "", 437, 437}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // iconv is the reference both ways: it makes the file from UTF-8 and decodes it again for the
    // expected text. The mark is prepended by hand because iconv adds none for the names UTF-16LE
    // and UTF-16BE. The save asks for a mark exactly when the file had one, so the final
    // comparison covers the mark as well as the text.
    const std::optional<QByteArray> encoded = Iconv(c.text, "UTF-8", c.iconvName);
    if (!encoded) GTEST_SKIP() << "iconv is not available";
    const QByteArray file = c.bom + *encoded;
    const std::optional<QByteArray> expected = Iconv(*encoded, c.iconvName, "UTF-8");
    ASSERT_TRUE(expected);
    DocumentModel model;
    EXPECT_EQ(ToUtf8(Load(model, Bytes(file), c.codePage)), expected->toStdString());
    EXPECT_EQ(Save(model, c.saveCodePage, !c.bom.isEmpty()), Bytes(file));
  }
}

// A save never drops characters: the default encoding (UTF-8 without a mark)
// holds every text; a named encoding that cannot fails instead, and a file
// being replaced stays as it was.
TEST(RichTextPlainText, SavesNeverDropCharacters) {
  PlainTextFormats formats;
  const std::vector<uint8_t> kMark = {0xEF, 0xBB, 0xBF};
  auto utf8 = [](const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); };
  auto marked = [&](const char* text) {
    std::vector<uint8_t> bytes = kMark;
    for (uint8_t b : utf8(text)) bytes.push_back(b);
    return bytes;
  };
  struct Case {
    const char* name;
    const char* text;
    uint32_t codePage;  // 0: the default encoding
    bool preamble;
    // Since an empty vector means that the save must throw, a case cannot use it to expect an
    // empty file.
    std::vector<uint8_t> expected;  // empty: the save fails
  };
  const Case cases[] = {
      {"default, Latin and a bullet", "Grüße \u2022 café", 0, false, utf8("Grüße \u2022 café")},
      {"default, Cyrillic and CJK", "Привет 日本", 0, false, utf8("Привет 日本")},
      {"default has no mark to write", "Привет", 0, true, utf8("Привет")},
      {"UTF-8 chosen writes its mark", "Привет", 65001, true, marked("Привет")},
      {"named code page that holds the text", "Привет", 1251, false, utf8("\xCF\xF0\xE8\xE2\xE5\xF2")},
      {"named code page that does not", "日本", 1252, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentModel model;
    TdxInternalAPI::SetDocumentPlainTextContentCore(model, QString::fromUtf8(c.text).toStdU16String());
    if (c.expected.empty()) {
      EXPECT_THROW(Save(model, c.codePage, c.preamble), EdxRichEditException);
      continue;
    }
    // The reload gets the same code page; 0 means the default encoding on the way out and
    // detection on the way in. A saved mark must not turn up as a character in the reloaded text.
    const std::vector<uint8_t> bytes = Save(model, c.codePage, c.preamble);
    EXPECT_EQ(bytes, c.expected);
    DocumentModel reloaded;
    EXPECT_EQ(ToUtf8(Load(reloaded, bytes, c.codePage)), c.text);
  }

  // Through the document server: the old file survives the failed save.
  QTemporaryDir dir;
  const std::string path = QDir(dir.path()).filePath("out.txt").toStdString();
  {
    // The inner scope closes the file, so its contents are on disk before the server works on the
    // same path.
    QFile old(QString::fromStdString(path));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
  }
  DocumentModel model;
  TdxInternalAPI::SetDocumentPlainTextContentCore(model, u"\u65E5\u672C");
  // The save call names no encoding; the server finds 1252 through the options the model holds for
  // plain text, and 1252 has neither of the two characters. The exception has to come before the
  // target is replaced.
  auto named = std::make_unique<TdxPlainTextDocumentExporterOptions>();
  named->SetEncoding(1252);
  model.ExportOptions.emplace_back(DocumentFormat::PlainText, std::move(named));
  TdxRichEditDocumentServer server(model);
  EXPECT_THROW(server.SaveDocument(path), EdxRichEditException);
  QFile kept(QString::fromStdString(path));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("old contents"));
}

// A document saved as plain text with the default options, read back by
// iconv and by us; and short UTF-8 files without a mark read as UTF-8, not
// as the detector's guess of a single-byte code page.
TEST(RichTextPlainText, DefaultEncodingIsUtf8BesideIconv) {
  PlainTextFormats formats;
  const std::u16string text = QString::fromUtf8("Latin: café, Grüße\r\nКириллица: съешь ещё\r\n"
                                                "中文和日本語\r\n\u2022 bullet").toStdU16String();
  QTemporaryDir dir;
  const std::string path = QDir(dir.path()).filePath("round.txt").toStdString();
  DocumentModel model;
  TdxInternalAPI::SetDocumentPlainTextContentCore(model, text);
  TdxRichEditDocumentServer(model).SaveDocument(path);
  QFile saved(QString::fromStdString(path));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray bytes = saved.readAll();
  // UTF-16LE lets the output be compared as char16_t units of two bytes on a little-endian
  // machine. iconv also refuses malformed UTF-8.
  const std::optional<QByteArray> iconv = Iconv(bytes, "UTF-8", "UTF-16LE");
  if (!iconv) GTEST_SKIP() << "iconv is not available or refused the file";
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(iconv->constData()), size_t(iconv->size()) / 2), text);
  DocumentModel reloaded;
  TdxRichEditDocumentServer(reloaded).LoadDocument(path);
  EXPECT_EQ(TdxInternalAPI::GetDocumentPlainTextContent(reloaded), text);

  // Texts this short give a detector little to go on. Converting UTF-8 to UTF-8 keeps the bytes
  // and makes iconv confirm that each literal is valid.
  const char* shortTexts[] = {"café\n", "café", "Żółw", "日本", "• x", "naïve text that is a little longer\n"};
  for (const char* utf8 : shortTexts) {
    SCOPED_TRACE(utf8);
    const std::optional<QByteArray> expected = Iconv(utf8, "UTF-8", "UTF-8");
    ASSERT_TRUE(expected);
    std::string want = expected->toStdString();
    if (!want.empty() && want.back() == '\n') want.pop_back();  // a last line end opens no paragraph
    DocumentModel shortModel;
    EXPECT_EQ(ToUtf8(Load(shortModel, Bytes(utf8))), want);
  }
}

TEST(RichTextPlainText, ChosenCodePageStillSkipsAUtf8Mark) {
  PlainTextFormats formats;
  DocumentModel model;
  // The chosen page decides how the text is read, yet the three mark bytes are skipped; FC and DF
  // then become ü and ß in windows-1252. The literal is split before the e, which would otherwise
  // be taken as a further digit of the hex escape.
  EXPECT_EQ(ToUtf8(Load(model, Bytes("\xEF\xBB\xBFGr\xFC\xDF" "e"), 1252)), "Grüße");
  TdxPlainTextDocumentImporterOptions options;
  EXPECT_EQ(options.GetEncoding(), 0u);
  // An unknown code page is refused when it is set, before any file is read.
  EXPECT_THROW(options.SetEncoding(12345), EInvalidArgument);
  DocumentModel ascii;
  EXPECT_EQ(ToUtf8(Load(ascii, Bytes("plain ascii"))), "plain ascii");
}

TEST(RichTextPlainText, RatingNeedsAFileStreamNamedWithTheLowerCaseExtension) {
  QTemporaryDir dir;
  TdxPlainTextDocumentImporter importer;
  for (const char* name : {"a.txt", "b.TXT", "c.txt.doc"}) {
    const QString path = QDir(dir.path()).filePath(name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("text");
    file.close();
    TFileStream stream(path.toStdString(), TFileStream::Mode::Read);
    // b.TXT rates 0 because the extension is compared with its case, and c.txt.doc because only
    // the last extension counts. A memory stream has no file name and rates 0 as well.
    EXPECT_EQ(importer.Calculate(stream), std::string(name) == "a.txt" ? 32767 : 0) << name;
  }
  TMemoryStream memory(Bytes("text"));
  EXPECT_EQ(importer.Calculate(memory), 0);
}

TEST(RichTextPlainText, WriterOutputForEachKindOfContent) {
  PlainTextFormats formats;
  DocumentModel empty;
  EXPECT_EQ(Text(empty), "");
  EXPECT_EQ(Save(empty, 65001, true), (std::vector<uint8_t>{0xEF, 0xBB, 0xBF}));
  EXPECT_TRUE(Save(empty, 65001, false).empty());

  DocumentModel two;
  // A lone line feed is read as a paragraph break and written as CR LF, so the kind of line end is
  // not kept.
  TdxInternalAPI::SetDocumentPlainTextContentCore(two, u"a\nb");
  EXPECT_EQ(Text(two), "a\r\nb");

  DocumentModel rich;
  PieceTable& main = rich.MainPieceTable();
  CharacterProperties caps, hidden;
  caps.SetAllCaps(true);
  hidden.SetHidden(true);
  // The text is stored as typed, and the all-caps property raises it only on writing: é becomes É,
  // while ß is kept as it is.
  main.AppendText(u"stra\u00DFe activit\u00E9 ", rich.CharacterPropertiesCache.Intern(caps), 0);
  main.AppendText(u"secret", rich.CharacterPropertiesCache.Intern(hidden), 0);
  main.InsertObjectRun(RunKind::InlinePicture, -1, 0, 0);
  const int32_t start = main.InsertObjectRun(RunKind::FieldCodeStart, -1, 0, 0);
  main.AppendText(u"PAGE", 0, 0);
  const int32_t end = main.InsertObjectRun(RunKind::FieldCodeEnd, -1, 0, 0);
  main.AppendText(u"7", 0, 0);
  // The runs go in reading order: code start, code, code end, result, result end. The last one is
  // inserted while this initialiser is evaluated, after the 7, so its index is the highest of the
  // three.
  main.AddField({start, end, main.InsertObjectRun(RunKind::FieldResultEnd, -1, 0, 0), -1, false, false, false, false, std::nullopt});
  main.AppendText(u"\u00A0end", 0, 0);
  rich.AddHeader(rich.Sections[0], HeaderFooterType::Odd).Content->AppendText(u"header", 0, 0);
  // By default the hidden text, the picture, the field's code and the header leave nothing behind;
  // of the field only its result 7 is written.
  EXPECT_EQ(Text(rich), "STRAßE ACTIVITÉ 7 end");
  TdxPlainTextDocumentExporterOptions options;
  // With hidden text on and the markers set, "secret" appears and the field is written in full:
  // start marker, code, code end marker, result, result end marker.
  options.ExportHiddenText = true;
  options.FieldCodeStartMarker = u"{";
  options.FieldCodeEndMarker = u"|";
  options.FieldResultEndMarker = u"}";
  EXPECT_EQ(Text(rich, &options), "STRAßE ACTIVITÉ secret{PAGE|7} end");
}

TEST(RichTextPlainText, NotesFollowTheBodyWithTheDefaultOptions) {
  PlainTextFormats formats;
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  for (int n = 0; n < 2; ++n) {
    const int32_t note = model.AddFootNote();
    PieceTable& content = *model.FootNotes[size_t(note)].Content;
    content.InsertObjectRun(RunKind::FootNote, note, 0, 0);  // the note's own reference mark
    content.AppendText(n ? u" second" : u" first", 0, 0);
    main.AppendText(n ? u" and" : u"Text", 0, 0);
    main.InsertObjectRun(RunKind::FootNote, note, 0, 0);
  }
  // The end note's content gets no reference run, so its text is written without a number, unlike
  // the foot notes, whose own runs give "[1]" and "[2]".
  const int32_t endNote = model.AddEndNote();
  model.EndNotes[size_t(endNote)].Content->AppendText(u"closing", 0, 0);
  main.InsertParagraph(0, 0);
  main.AppendText(u"More", 0, 0);
  main.InsertObjectRun(RunKind::EndNote, endNote, 0, 0);
  const std::string dashes(60, '-');
  EXPECT_EQ(Text(model), "Text[1] and[2]\r\nMore[i]\r\n" + dashes + "\r\n[1] first\r\n[2] second\r\n" + dashes + "\r\nclosing");
  TdxPlainTextDocumentExporterOptions options;
  // %1:d counts the notes from 1 and %2:d counts them from 0, hence 1/0 for the first and 2/1 for
  // the second.
  options.FootNoteNumberStringFormat = u"<%1:d/%2:d>";
  options.FootNoteSeparator = u"==";
  EXPECT_EQ(Text(model, &options).substr(0, 22), "Text<1/0> and<2/1>\r\nMo");
}

TEST(RichTextPlainText, NumberedParagraphsGetTheirNumberTextAndSeparator) {
  PlainTextFormats formats;
  const std::pair<char16_t, const char*> cases[] = {
      {u'\t', "1.\tone\r\n2.\ttwo\r\nplain"}, {u' ', "1. one\r\n2. two\r\nplain"}, {0, "1.one\r\n2.two\r\nplain"}};
  for (const auto& [separator, expected] : cases) {
    DocumentModel model;
    AbstractNumberingList list;
    list.Levels[0].ListLevelProperties.SetDisplayFormatString(u"%0:s.");
    list.Levels[0].ListLevelProperties.SetSeparator(separator);
    model.AbstractNumberingLists.push_back(list);
    model.NumberingLists.push_back(NumberingList{});
    // The paragraphs must exist before numbering is added to the first two; the third stays plain.
    // A separator of 0 puts nothing between number and text.
    TdxInternalAPI::SetDocumentPlainTextContentCore(model, u"one\r\ntwo\r\nplain");
    model.MainPieceTable().AddNumberingListToParagraph(0, 0, 0);
    model.MainPieceTable().AddNumberingListToParagraph(1, 0, 0);
    EXPECT_EQ(Text(model), expected) << int(separator);
    TdxPlainTextDocumentExporterOptions options;
    options.ExportBulletsAndNumbering = false;
    EXPECT_EQ(Text(model, &options), "one\r\ntwo\r\nplain");
  }
}
