// The format registries, managers, filters, detection, the import and export
// roads and the reader and writer bases.
#include "FakeFormats.h"

#include "components/richedit/model/Dump.h"
#include "formats/containers/codepage/Encoding.h"
#include "platform/system/Dialogs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace richedit;

namespace {

std::string Utf8(const std::u16string& text) { return ToUtf8(text); }

template <class List>
std::vector<DocumentFormat> FormatsOf(const List& list) {
  std::vector<DocumentFormat> formats;
  for (const auto& item : list) formats.push_back(item->Format());
  return formats;
}

// Both managers must list their formats in this order. The filter index of the save dialog counts
// along it too: DOCX is 0 and HTML 4.
const std::vector<DocumentFormat> kTableOrder = {DocumentFormat::OpenXml, DocumentFormat::Rtf, DocumentFormat::PlainText,
                                                 DocumentFormat::Doc, DocumentFormat::Html};

// The document dialogs answered from a list, as the platform's scripted
// dialogs answer them.
class ScriptedAnswers {
 public:
  explicit ScriptedAnswers(QStringList answers) {
    auto dialogs = std::make_unique<Bridge>(answers);
    // The pointer is taken before the bridge is handed over, because the move leaves `dialogs`
    // empty. It is good only while the bridge made here stays installed.
    dialogs_ = &dialogs->scripted;
    previous_ = SetDocumentDialogs(std::move(dialogs));
  }
  // Puts back the dialogs found at construction, so scripts that overlap have to end in the
  // reverse order of their creation.
  ~ScriptedAnswers() { SetDocumentDialogs(std::move(previous_)); }
  QStringList Asked() const { return dialogs_->Asked(); }
  const ktv::platform::ScriptedDialogs::FileRequest& LastFileRequest() const { return dialogs_->LastFileRequest(); }

 private:
  // Forwards the three questions to the scripted dialogs. Opening passes a folder where saving
  // passes a file name, so the recorded folderOrFileName means one or the other depending on the
  // dialog. Only the answer Yes confirms a warning.
  struct Bridge : TdxDocumentDialogs {
    explicit Bridge(QStringList answers) : scripted(std::move(answers)) {}
    std::optional<QString> AskOpenFile(QWidget* parent, const QString& folder, const QString& filter,
                                       int selectedFilter) override {
      return scripted.AskOpenFile(parent, QString(), folder, filter, "OpenDialog", {selectedFilter, QString()});
    }
    std::optional<QString> AskSaveFile(QWidget* parent, const QString& fileName, const QString& filter,
                                       int selectedFilter, const QString& defaultExtension) override {
      return scripted.AskSaveFile(parent, QString(), fileName, filter, "SaveDialog",
                                  {selectedFilter, defaultExtension});
    }
    bool ConfirmWarning(const QString& caption, const QString& text) override {
      return scripted.MessageBox(nullptr, caption, text, ktv::platform::BoxButtons::YesNo,
                                 ktv::platform::BoxIcon::Warning) == ktv::platform::BoxAnswer::Yes;
    }
    ktv::platform::ScriptedDialogs scripted;
  };
  ktv::platform::ScriptedDialogs* dialogs_;
  std::unique_ptr<TdxDocumentDialogs> previous_;
};

// Keeps one line per Begin, as name, minimum, maximum and current position. The steps in between
// are dropped, so a test does not depend on how often a reader reports.
struct RecordingProgress : ProgressObserver {
  void Begin(std::u16string_view name, int64_t min, int64_t max, int64_t current) override {
    events.push_back(Utf8(std::u16string(name)) + " " + std::to_string(min) + " " + std::to_string(max) + " " +
                     std::to_string(current));
  }
  void SetProgress(int64_t) override {}
  void End() override { events.push_back("end"); }
  std::vector<std::string> events;
};

}  // namespace

TEST(RichTextRegistry, EntriesRegisterOnceAndTheListGoesWithTheLastOne) {
  // The registry is reached through static calls and shared by the tests of one process, so this
  // holds only if earlier tests unregistered what they registered.
  ASSERT_FALSE(TdxImportFileFormats::HasList());
  fake::Register<DocumentFormat::Rtf>();
  // The second call adds no entry: one importer is listed, and a single Unregister is enough to
  // empty both registries.
  fake::Register<DocumentFormat::Rtf>();
  EXPECT_TRUE(TdxImportFileFormats::IsFormatSupported(DocumentFormat::Rtf));
  EXPECT_FALSE(TdxImportFileFormats::IsFormatSupported(DocumentFormat::Undefined));
  EXPECT_FALSE(TdxExportFileFormats::IsFormatSupported(DocumentFormat::Undefined));
  EXPECT_EQ(TdxDocumentImportManagerService().GetImporters().size(), 1u);
  fake::Unregister<DocumentFormat::Rtf>();
  EXPECT_FALSE(TdxImportFileFormats::HasList());
  EXPECT_FALSE(TdxExportFileFormats::HasList());
  fake::Unregister<DocumentFormat::Rtf>();  // nothing left: nothing happens
}

// Here registrations are counted: after two calls and one release the format is still supported,
// and only the second release removes it.
TEST(RichTextRegistry, PlainTextRegistrationIsCountedAndHasNoReaderObject) {
  dxRegisterPlainTextFormat();
  dxRegisterPlainTextFormat();
  dxUnregisterPlainTextFormat();
  EXPECT_TRUE(TdxImportFileFormats::IsFormatSupported(DocumentFormat::PlainText));
  DocumentModel model;
  // Callers must be ready for null: a supported format need not have a reader object, though plain
  // text does have a writer object.
  EXPECT_EQ(TdxImportFileFormats::GetImporter(DocumentFormat::PlainText, model, nullptr), nullptr);
  EXPECT_NE(TdxExportFileFormats::GetExporter(DocumentFormat::PlainText, model, nullptr), nullptr);
  dxUnregisterPlainTextFormat();
  EXPECT_FALSE(TdxImportFileFormats::IsFormatSupported(DocumentFormat::PlainText));
}

TEST(RichTextRegistry, ManagersListTheFormatsInTableOrderAndRefuseDuplicates) {
  fake::AllFormats formats;
  TdxDocumentImportManagerService imports;
  TdxDocumentExportManagerService exports;
  EXPECT_EQ(FormatsOf(imports.GetImporters()), kTableOrder);
  EXPECT_EQ(FormatsOf(exports.GetExporters()), kTableOrder);
  // A refused duplicate leaves the five entries as they were, and unregistering null does nothing.
  // Removal goes by the object, so the importer is first looked up by its format; a later lookup
  // gives null.
  EXPECT_THROW(imports.RegisterImporter(std::make_shared<fake::Importer<DocumentFormat::Rtf>>()), EListError);
  EXPECT_EQ(imports.GetImporters().size(), 5u);
  imports.UnregisterImporter(nullptr);
  imports.UnregisterImporter(imports.GetImporter(DocumentFormat::Rtf).get());
  EXPECT_EQ(imports.GetImporter(DocumentFormat::Rtf), nullptr);

  TdxPictureFormatsManagerService pictures;
  std::vector<OfficeImageFormat> pictureOrder;
  for (const auto& importer : pictures.GetImporters()) pictureOrder.push_back(importer->Format());
  using F = OfficeImageFormat;
  EXPECT_EQ(pictureOrder, (std::vector<F>{F::Png, F::Gif, F::Wmf, F::Jpeg, F::Bmp, F::Emf, F::Tiff}));
}

TEST(RichTextRegistry, DefaultExtensions) {
  fake::AllFormats formats;
  struct Case {
    DocumentFormat format;
    const char* extension;
  } cases[] = {{DocumentFormat::PlainText, "txt"}, {DocumentFormat::Rtf, "rtf"}, {DocumentFormat::Html, "htm"},
               {DocumentFormat::OpenXml, "docx"}, {DocumentFormat::Doc, "doc"},  {DocumentFormat::Undefined, ""}};
  // An undefined format gives an empty extension, not an exception.
  for (const Case& c : cases) EXPECT_EQ(Utf8(TdxExportFileFormats::GetFileExtension(c.format)), c.extension);
}

TEST(RichTextRegistry, FilterStrings) {
  EXPECT_EQ(Utf8(TdxFileDialogFilter::OpenXml().ToString()), "Word Document (*.docx)|*.docx");
  EXPECT_EQ(Utf8(TdxFileDialogFilter::Html().ToString()),
            "HyperText Markup Language Format (*.htm; *.html)|*.htm; *.html");
  EXPECT_EQ(Utf8(TdxFileDialogFilter::AllFiles().ToString()), "All Files (*.*)|*.*");
  // With no extensions the given description is dropped too, and the all-files filter is written
  // instead.
  EXPECT_EQ(Utf8(TdxFileDialogFilter(u"Nothing", std::vector<std::u16string>{}).ToString()), "All Files (*.*)|*.*");
  TdxFileDialogFilterCollection collection;
  EXPECT_EQ(Utf8(collection.CreateFilterString()), "");
  collection.Add(&TdxFileDialogFilter::OpenXml());
  collection.Add(TdxFileDialogFilter::Rtf().Clone());
  EXPECT_EQ(Utf8(collection.ToString()), "Word Document (*.docx)|*.docx|Rich Text Format (*.rtf)|*.rtf");
  EXPECT_EQ(TdxFileDialogFilter::Clone(nullptr), nullptr);
  // Qt wants entries joined by ";;" with the masks in the description's brackets, so the separate
  // mask part after each bar is dropped.
  EXPECT_EQ(Utf8(QtDialogFilter(collection.ToString())), "Word Document (*.docx);;Rich Text Format (*.rtf)");
}

TEST(RichTextRegistry, ContentDetectionRatesAndRewinds) {
  fake::AllFormats formats;
  TdxDocumentImportManagerService manager;
  struct Case {
    std::string bytes;
    DocumentFormat detected;
  } cases[] = {{"", DocumentFormat::Undefined},
               {"{\\rtf1 hello}", DocumentFormat::Rtf},
               {"ordinary text", DocumentFormat::PlainText},
               {"PK\3\4", DocumentFormat::OpenXml},
               {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), DocumentFormat::Doc},
               {"{\\rt", DocumentFormat::PlainText}};
  for (const Case& c : cases) {
    // The two leading bytes lie before the position where detection starts; it must judge only
    // what follows and then put the position back to 2. A signature that lacks just the final f of
    // "rtf" counts as plain text, while no bytes at all give Undefined.
    TMemoryStream stream = fake::StreamOf("xx" + c.bytes);
    stream.SetPosition(2);
    if (c.bytes.empty()) stream = fake::StreamOf("");
    EXPECT_EQ(manager.DetectFormat(stream), c.detected) << c.bytes;
    EXPECT_EQ(stream.Position(), c.bytes.empty() ? 0 : 2);
  }
  TMemoryStream rtf = fake::StreamOf("{\\rtf1}");
  // The second argument is a format to leave out, here the very one whose signature matches. What
  // remains is a single plain-text entry with a rate of 0.
  const auto ratings = manager.CalculateRatings(rtf, DocumentFormat::Rtf);
  ASSERT_EQ(ratings.size(), 1u);
  EXPECT_EQ(ratings[0].FDocumentFormat, DocumentFormat::PlainText);
  EXPECT_EQ(ratings[0].FRate, 0);
}

// The extension is matched without regard to case and only within the last part of the path, so
// the dots in /a.b/ and /dir.rtf/ mean nothing. Without a match the flag decides between plain
// text and Undefined.
TEST(RichTextRegistry, ImporterByNameUsesTheExtensionThenTheFallback) {
  fake::AllFormats formats;
  DocumentModel model;
  TdxRichEditDocumentServer server(model);
  struct Case {
    const char16_t* name;
    bool fallback;
    DocumentFormat format;
  } cases[] = {{u"letter.DOCX", true, DocumentFormat::OpenXml}, {u"/a.b/page.html", false, DocumentFormat::Html},
               {u"noextension", true, DocumentFormat::PlainText}, {u"noextension", false, DocumentFormat::Undefined},
               {u"report.xyz", true, DocumentFormat::PlainText},  {u"/dir.rtf/report", false, DocumentFormat::Undefined}};
  for (const Case& c : cases)
    EXPECT_EQ(server.AutodetectDocumentFormat(c.name, c.fallback), c.format) << Utf8(c.name);
}

TEST(RichTextRegistry, LoadFallsBackToTheDetectedFormatAndRewinds) {
  fake::AllFormats formats;
  DocumentModel model;
  TdxRichEditDocumentServer server(model);
  TMemoryStream stream = fake::StreamOf("{\\rtfContent");
  server.LoadDocument(stream, DocumentFormat::Doc);  // the DOC try fails, RTF is detected
  EXPECT_EQ(model.CurrentSaveFormat, DocumentFormat::Rtf);
  // The whole content arrives although the DOC reader was tried first, so the stream was set back
  // before the RTF reader ran. The signature is not part of the text, and the closing \r is the
  // paragraph mark.
  EXPECT_EQ(Utf8(model.MainPieceTable().Text()), "Content\r");
  TMemoryStream unknown = fake::StreamOf("{\\rt plain");
  server.LoadDocument(unknown, DocumentFormat::Undefined);
  EXPECT_EQ(model.CurrentSaveFormat, DocumentFormat::PlainText);
}

// A file that a reader recognises but refuses fails with that reader's
// message, never loaded as its bytes in plain text; a name no reader lists
// leaves the choice to the content.
TEST(RichTextRegistry, LoadByNameNeverShowsARecognisedFileAsPlainText) {
  fake::AllFormats formats;
  QTemporaryDir dir;
  const std::string doc = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // empty: loads
    DocumentFormat format;
    const char* text;
  } cases[] = {
      {"old.doc", doc + "REJECT", "Rejected by the reader", DocumentFormat::Undefined, ""},
      {"old.xyz", doc + "REJECT", "Rejected by the reader", DocumentFormat::Undefined, ""},
      {"macros.docm", "PKContent", "", DocumentFormat::OpenXml, "Content\r"},
      {"report.xyz", "plain words", "", DocumentFormat::PlainText, "plain words\r"},
      {"page.doc", "plain words", "", DocumentFormat::PlainText, "plain words\r"},
      {"empty.xyz", "", "", DocumentFormat::PlainText, "\r"},
  };
  // old.xyz is refused although no reader lists its extension, because its content is recognised
  // as DOC. page.doc goes the other way: the name picks DOC, but the bytes carry no known
  // signature and load as plain text. An empty file gives one empty paragraph.
  for (const Case& c : cases) {
    const QString path = dir.filePath(c.name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes.data(), qint64(c.bytes.size()));
    file.close();
    DocumentModel model;
    TdxRichEditDocumentServer server(model);
    // Stays empty when loading succeeds, so one comparison covers both outcomes; after an expected
    // error the format and text of the document are not looked at.
    std::string error;
    try {
      server.LoadDocument(path.toStdString());
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
    if (*c.error) continue;
    EXPECT_EQ(model.CurrentSaveFormat, c.format) << c.name;
    EXPECT_EQ(Utf8(model.MainPieceTable().Text()), c.text) << c.name;
  }
}

TEST(RichTextRegistry, SavingAProtectedDocumentAsksUnlessTheFormatKeepsTheProtection) {
  fake::AllFormats formats;
  DocumentModel model;
  model.EncryptionProperties.Password = u"secret";
  TdxRichEditDocumentServer server(model);
  {
    // The answer no must abort the save before the first byte is written, hence the check that the
    // stream is still empty.
    ScriptedAnswers answers({"no"});
    TMemoryStream output;
    EXPECT_THROW(server.SaveDocument(output, DocumentFormat::Rtf), EAbort);
    EXPECT_EQ(output.Size(), 0);
    ASSERT_EQ(answers.Asked().size(), 1);
    EXPECT_TRUE(answers.Asked()[0].startsWith("KTV-BOX Kestrova Tarnview | This document is password protected."))
        << answers.Asked()[0].toStdString();
  }
  {
    ScriptedAnswers answers({"yes"});
    TMemoryStream output;
    server.SaveDocument(output, DocumentFormat::Rtf);
    EXPECT_GT(output.Size(), 0);
  }
  // The script holds no answers: DOCX keeps the protection, so nothing may be asked.
  ScriptedAnswers none({});
  TMemoryStream output;
  server.SaveDocument(output, DocumentFormat::OpenXml);
  EXPECT_TRUE(none.Asked().isEmpty());
  EXPECT_THROW(server.SaveDocument(output, DocumentFormat::Undefined), EdxRichEditException);
}

TEST(RichTextRegistry, SaveDialogProposesTheCurrentFormatsFilterAndExtension) {
  fake::AllFormats formats;
  DocumentModel model;
  TdxDocumentExportManagerService manager;
  TdxDocumentExportHelper helper(model);
  EXPECT_EQ(helper.GetDefaultFilterIndex(manager.GetExporters()), 0);  // DOCX, first of the list
  struct Case {
    const char* name;
    DocumentFormat current;
    const char16_t* currentFile;
    const char* answer;
    // The place of the current format in the exporter list; an undefined current format falls back
    // to DOCX at 0.
    int selected;
    const char* extension;
    const char* proposed;
    const char* chosen;
    DocumentFormat written;
  } cases[] = {
      {"default format, bare name", DocumentFormat::Undefined, u"", "file:/tmp/out", 0, "docx", "Document1",
       "/tmp/out.docx", DocumentFormat::OpenXml},
      {"another extension typed", DocumentFormat::Undefined, u"", "file:/tmp/out.rtf", 0, "docx", "Document1",
       "/tmp/out.rtf", DocumentFormat::Rtf},
      {"current format HTML", DocumentFormat::Html, u"/data/letters/note.htm", "file:/tmp/page", 4, "htm",
       "/data/letters/note", "/tmp/page.htm", DocumentFormat::Html},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model is shared by the cases, so each one sets all four fields again. A current file is
    // proposed by its path without the extension; with none, DefaultFileName is used. The answer
    // gets the default extension only if it has none: /tmp/out becomes /tmp/out.docx, while
    // /tmp/out.rtf stays as typed and selects RTF.
    model.CurrentSaveFormat = c.current;
    model.CurrentFileName = c.currentFile;
    model.CanSaveToCurrentFile = true;
    model.DefaultFileName = u"Document1";
    ScriptedAnswers answers({c.answer});
    auto target = helper.InvokeExportDialog(nullptr, &manager);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(answers.LastFileRequest().start.selectedFilter, c.selected);
    EXPECT_EQ(answers.LastFileRequest().start.defaultSuffix.toStdString(), c.extension);
    EXPECT_EQ(answers.LastFileRequest().folderOrFileName.toStdString(), c.proposed);
    EXPECT_EQ(Utf8(target->FFileName), c.chosen);
    EXPECT_EQ(target->FExporter->Format(), c.written);
  }
}

TEST(RichTextRegistry, FailedSaveLeavesTheFileAndTheNameRuleAddsTheDefaultExtension) {
  fake::AllFormats formats;
  QTemporaryDir dir;
  const std::string path = QDir(dir.path()).filePath("kept.rtf").toStdString();
  {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old contents");
  }
  DocumentModel model;
  model.MainPieceTable().AppendText(u"new", 0, 0);
  TdxRichEditDocumentServer server(model);
  // The switch is global to the fake formats and would make later saves fail as well, so it is
  // cleared straight after the check. EXPECT_THROW, unlike ASSERT_THROW, goes on after a failure
  // and lets the clearing line run.
  fake::FailingSave = true;
  EXPECT_THROW(server.SaveDocument(path), EWriteError);
  fake::FailingSave = false;
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("old contents"));

  const std::string bare = QDir(dir.path()).filePath("bare").toStdString();
  // A name without an extension gets that of the default format, so the written file is bare.docx.
  // An unknown extension is not lengthened in the same way but refused.
  server.SaveDocument(bare);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(bare + ".docx")));
  EXPECT_THROW(server.SaveDocument(bare + ".xyz"), EdxRichEditException);
}

namespace {

// Notes the stream position at which the base class hands over, which shows whether Import moved
// it.
class Reader : public TdxDocumentModelImporter {
 public:
  using TdxDocumentModelImporter::TdxDocumentModelImporter;
  int64_t startedAt = -1;

 protected:
  void ImportCore(TStream& stream) override { startedAt = stream.Position(); }
  void ThrowInvalidFile() override { throw EdxRichEditArgumentException("Invalid file"); }
};

// Leaves ExportSaveMemory to the base class, whose exception names the writer by ClassName.
class Writer : public TdxCustomDocumentModelExporter {
 public:
  using TdxCustomDocumentModelExporter::TdxCustomDocumentModelExporter;
  void Export(TStream&) override {}
  const char* ClassName() const override { return "TdxRtfExporter"; }
};

}  // namespace

TEST(RichTextRegistry, ReaderAndWriterBases) {
  DocumentModel model;
  RecordingProgress progress;
  model.Progress = &progress;
  Reader reader(model, nullptr);
  TMemoryStream stream(std::vector<uint8_t>(1000, 'x'));
  stream.SetPosition(100);
  // Reading starts where the stream stands. The progress range is reported as 100 and 1000 - 100 =
  // 900, so the second number is the count of bytes left, not the end position.
  reader.Import(&stream);
  EXPECT_EQ(reader.startedAt, 100);
  EXPECT_EQ(progress.events, (std::vector<std::string>{"Loading... 100 900 100", "end"}));
  try {
    reader.Import(static_cast<TStream*>(nullptr));
    FAIL();
  } catch (const EdxRichEditException& e) {
    EXPECT_STREQ(e.what(), "'nil' is not a valid value for 'stream'");
  }
  Writer writer(&model, nullptr);
  try {
    writer.ExportSaveMemory();
    FAIL();
  } catch (const ENotSupportedException& e) {
    EXPECT_STREQ(e.what(), "TdxRtfExporter doesn't implement ExportSaveMemory");
  }
  try {
    // The null model is refused by the constructor itself, with the parameter's name as the
    // message.
    Writer none(nullptr, nullptr);
    FAIL();
  } catch (const EArgumentNilException& e) {
    EXPECT_STREQ(e.what(), "ADocumentModel");
  }
  fake::Exporter<DocumentFormat::Doc> doc;
  EXPECT_TRUE(doc.FormatEquals(DocumentFormat::Doc));
  EXPECT_FALSE(doc.FormatEquals(DocumentFormat::Rtf));
}

TEST(RichTextRegistry, OpenDialogsPickTheImporterOfTheChosenFile) {
  fake::AllFormats formats;
  DocumentModel model;
  TdxDocumentImportManagerService manager;
  TdxDocumentImportHelper helper(model);
  {
    ScriptedAnswers answers({"file:/tmp/letter.rtf"});
    model.CurrentFileName = u"/data/letters/old.docx";
    auto source = helper.InvokeImportDialog(nullptr, &manager);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->FImporter->Format(), DocumentFormat::Rtf);
    EXPECT_EQ(answers.Asked().value(0), "KTV-DIALOG OpenDialog");
    // It opens on the entry of every importer's extensions, in the document's folder.
    EXPECT_EQ(answers.LastFileRequest().start.selectedFilter, 1);
    EXPECT_TRUE(answers.LastFileRequest().filter.startsWith("All Files (*.*);;All Files (*.docx *.rtf"))
        << answers.LastFileRequest().filter.toStdString();
    EXPECT_EQ(answers.LastFileRequest().folderOrFileName.toStdString(), "/data/letters");
  }
  {
    ScriptedAnswers answers({"file:/tmp/notes.unknown"});
    // An extension that no importer lists falls back to plain text.
    EXPECT_EQ(helper.InvokeImportDialog(nullptr, &manager)->FImporter->Format(), DocumentFormat::PlainText);
  }
  ScriptedAnswers cancel({"cancel"});
  // Cancelling gives null, which callers have to check for; a missing manager throws instead.
  EXPECT_EQ(helper.InvokeImportDialog(nullptr, &manager), nullptr);
  EXPECT_THROW(helper.InvokeImportDialog(nullptr, nullptr), EdxRichEditException);
}

TEST(RichTextRegistry, PicturesLoadByExtensionIntoTheImageCache) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath("dot.PNG");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("\x89PNG\r\n\x1a\n-bytes-");
  file.close();
  DocumentModel model;
  TdxPictureFormatsManagerService pictures;
  TdxRichEditImageImportHelper helper(model);
  // The file has 8 signature bytes and 7 more, and the cache keeps all 15 as they are. The
  // extension .PNG is matched in spite of its capitals.
  const std::optional<int32_t> image = helper.ImportFromFileAutodetectFormat(path.toStdU16String(), &pictures);
  ASSERT_TRUE(image);
  EXPECT_EQ(model.Images[*image].RawFormat, OfficeImageFormat::Png);
  EXPECT_EQ(model.Images[*image].Bytes.size(), 15u);
  EXPECT_EQ(helper.ImportFromFileAutodetectFormat(u"/tmp/picture.xyz", &pictures), std::nullopt);  // no fallback
}

TEST(RichTextRegistry, RoadsStartFromTheDocumentsPredefinedOptionsThenTheGivenEncoding) {
  fake::AllFormats formats;
  DocumentModel model;
  auto importDefaults = std::make_unique<TdxPlainTextDocumentImporterOptions>();
  importDefaults->AutoDetectEncoding = false;
  importDefaults->SetEncoding(1251);
  model.ImportOptions.emplace_back(DocumentFormat::PlainText, std::move(importDefaults));
  auto exportDefaults = std::make_unique<TdxPlainTextDocumentExporterOptions>();
  exportDefaults->SetEncoding(65001);
  exportDefaults->WriteEncodingPreamble = false;
  model.ExportOptions.emplace_back(DocumentFormat::PlainText, std::move(exportDefaults));
  std::u16string sourceUri;
  // The hook receives the options the import works with, and the source name is already stored in
  // them. The variable is captured by reference and each import overwrites it, so it is checked
  // straight after the first one.
  model.BeforeImport = [&](DocumentFormat, FormatOptions* options) {
    sourceUri = dynamic_cast<IdxImporterOptions*>(options)->GetSourceUri();
  };
  TdxDocumentImportManagerService imports;
  TdxDocumentExportManagerService exports;

  TMemoryStream cyrillic = fake::StreamOf("\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет" in windows-1251
  TdxDocumentImportHelper(model).Import(cyrillic, DocumentFormat::PlainText, nullptr, &imports, u"/x/a.txt");
  EXPECT_EQ(Utf8(model.MainPieceTable().Text()), "Привет\r");
  EXPECT_EQ(Utf8(sourceUri), "/x/a.txt");

  TMemoryStream latin = fake::StreamOf("\xCF\xF0");
  // A given encoding takes the place of the model's 1251: CF F0 is read as Ïð in windows-1252,
  // where 1251 would give Пр. The earlier text is replaced, not extended.
  TdxDocumentImportHelper(model).Import(latin, DocumentFormat::PlainText, TdxEncoding::GetEncoding(1252), &imports, u"");
  EXPECT_EQ(Utf8(model.MainPieceTable().Text()), "Ïð\r");

  TMemoryStream saved;
  TdxDocumentExportHelper(model).Export(saved, DocumentFormat::PlainText, nullptr, &exports, u"");
  EXPECT_EQ(std::string(saved.Bytes().begin(), saved.Bytes().end()), "Ïð");  // UTF-8, no mark
  TMemoryStream wide;
  // Two characters of two bytes make 4. The given encoding replaces UTF-8, but the model's choice
  // to write no mark still holds, as a mark would add two bytes.
  TdxDocumentExportHelper(model).Export(wide, DocumentFormat::PlainText, TdxEncoding::GetEncoding(1200), &exports, u"");
  EXPECT_EQ(wide.Size(), 4);
  EXPECT_THROW(TdxDocumentImportHelper(model).Import(latin, DocumentFormat::Undefined, nullptr, &imports, u""),
               EdxRichEditException);
}
