// Every writer of the program saved over an existing file while its writes
// fail (short write, full disk, I/O error at a write and at the closing
// flush, a read-only folder, a kill in the middle): the old file must stay
// byte for byte, no temporary file may be left, and the caller must get a
// message that names the file and the system's reason.
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/common/WriteFaults.h"
#include "components/imaging/IEBitmap.h"
#include "components/sevenzip/SevenZip.h"
#include "formats/containers/zip/ZipPackage.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/RichTextFormats.h"
#include "formats/containers/xml/XmlDocument.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/engine/RedorIvMIO.h"
#include "formats/image/tiff/TiffHandler.h"
#include "formats/mail/MsgFile.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "platform/com/RegistryApi.h"
#include "platform/registry/Registry.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as empty. That never passes for the old file, since Writers
// gives each writer old contents of at least one byte.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file when
// the function returns.
void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Paths are relative to the folder, so the listing of one case can be compared with that of
// another folder.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(entry.path(), folder));
  return names;
}

// A writer: saves to the path and returns the message its caller would
// show ("" for success).  Old: what the target holds before the save (the
// registry stores want a hive; the rest take any bytes).
struct Writer {
  using Save = std::function<std::string(const std::string& path)>;
  // A writer that leaves out old gets its old contents later, in Writers.
  Writer(std::string name, std::string fileName, Save save, Bytes old = {})
      : name(std::move(name)), fileName(std::move(fileName)), save(std::move(save)), old(std::move(old)) {}
  std::string name;
  // The same in each case folder. Its extension matters, as some saves choose the format by it.
  std::string fileName;
  Save save;
  Bytes old;
};

// The fixed seed gives the same bytes at each call, so a save that uses them has the same contents
// in the clean run and under each fault.
Bytes SomeBytes() {
  Bytes bytes(3000);
  std::mt19937 random(7);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

template <typename F>
std::string Caught(F&& body) {
  try {
    body();
    return {};
  } catch (const std::exception& error) {
    return error.what()[0] ? error.what() : "(an exception without a message)";
  }
}

// The document writers, one per exporter the registry has.
void AddDocumentWriters(std::vector<Writer>& writers) {
  // This model and server serve only to list the exporters. Each save below builds its own, so a
  // failed save leaves nothing behind for the next one.
  richedit::DocumentModel probe;
  TdxRichEditDocumentServer server(probe);
  std::set<int> seen;
  for (const auto& exporter : server.ExportManager().GetExporters()) {
    // One writer per format: a second exporter of the same format is skipped, and so is one whose
    // filter has no extension to name the file with.
    if (!seen.insert(int(exporter->Format())).second || exporter->Filter().Extensions().empty()) continue;
    const std::string extension = QString::fromStdU16String(exporter->Filter().Extensions()[0]).toStdString();
    writers.push_back({"document ." + extension, "out." + extension, [](const std::string& path) {
                         return Caught([&] {
                           richedit::DocumentModel model;
                           TdxRichEditDocumentServer document(model);
                           document.LoadDocument(std::string(KTV_TEST_DATA) + "/rtf/sample.rtf");
                           document.SaveDocument(path);
                         });
                       }});
  }
}

// The workbook writers, one per format with a writer.
void AddSheetWriters(std::vector<Writer>& writers) {
  for (const auto& format : TdxSpreadSheetFormatsRepository::Formats()) {
    TdxSpreadSheet probe;
    TMemoryStream sink;
    // The writer is made for an empty book and a throwaway stream only to learn whether the format
    // has one. Formats that can only be read give none and are left out.
    if (!format->CreateWriter(probe, sink)) continue;
    const std::string extension = QString::fromStdU16String(format->GetExt()).toStdString();
    writers.push_back({"workbook " + extension, "out" + extension, [](const std::string& path) {
                         return Caught([&] {
                           TdxSpreadSheet book;
                           TdxSpreadSheetFiler::LoadFromFile(book, std::string(KTV_TEST_DATA) + "/xlsx/tint.xlsx");
                           TdxSpreadSheetFiler::SaveToFile(book, path);
                         });
                       }});
  }
}

void FillImage(TIEBitmap& bitmap) {
  // No channel overflows its byte: red goes up to 63 * 4 = 252, green up to 47 * 5 = 235, and
  // blue, from two numbers below 64, up to 63.
  bitmap.Allocate(64, 48, ie24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) bitmap.SetPixelRGB(x, y, CreateRGB(uint8_t(x * 4), uint8_t(y * 5), uint8_t(x ^ y)));
}

// The message of a save that answers true or false and keeps its message
// (or raises it).
std::string Failure(const std::function<bool()>& save, const std::function<std::string()>& lastError) {
  // Success gives an empty text. A false answer gives lastError, an exception its own text. If
  // that is empty too, the text "(failed without a message)" is returned, which
  // SaveEachUnderFaults looks for and rejects.
  std::string message;
  try {
    if (save()) return {};
    message = lastError();
  } catch (const std::exception& error) {
    message = error.what();
  }
  return message.empty() ? "(failed without a message)" : message;
}

// The image writers, one per file type that saves, and the multi-image and
// multi-page ones.
void AddImageWriters(std::vector<Writer>& writers) {
  std::set<int32_t> seen;
  const std::string all = GetAllSupportedFileExtensions(false, true, false);
  // Splits a list such as "*.bmp;*.gif" at the semicolons. Behind the last entry find gives npos,
  // which min cuts down to the length; at then lies past the end and the loop stops.
  for (size_t at = 0; at < all.size();) {
    const size_t end = std::min(all.find(';', at), all.size());
    std::string pattern = all.substr(at, end - at);
    at = end + 1;
    // Entries of another form have no extension to take.
    if (pattern.rfind("*.", 0) != 0) continue;
    const std::string extension = pattern.substr(2);
    const int32_t type = IEExtToFileFormat(extension);
    // Layers files are written from a view's layers (the view's own tests).
    if (type == ioIEV || type == ioIEN || type == ioALL || !seen.insert(type).second) continue;
    writers.push_back({"image ." + extension, "out." + extension, [](const std::string& path) {
                         TRedorIvIO io;
                         FillImage(*io.IEBitmap());
                         return Failure([&] { return io.SaveToFile(path); }, [&] { return io.LastError(); });
                       }});
    // A format that can hold several frames is saved a second time through the multi-image class,
    // with two frames.
    if (IsMultiFrameSaveFormat(type))
      writers.push_back({"frames ." + extension, "frames." + extension, [](const std::string& path) {
                           TIEMultiBitmap frames;
                           for (int i = 0; i < 2; ++i) FillImage(frames.Image(frames.InsertImage(i)));
                           TRedorIvMIO mio(&frames);
                           return Failure([&] { return mio.SaveToFile(path); }, [&] { return mio.LastError(); });
                         }});
  }
  writers.push_back({"PostScript job", "job.ps", [](const std::string& path) {
                       TRedorIvIO io;
                       FillImage(*io.IEBitmap());
                       return Failure(
                           [&] {
                             // The answers of the create and page calls are not looked at. A write
                             // that fails in one of them has to be raised, or be reported by
                             // ClosePSFile at the latest, or the save would pass for a success.
                             io.CreatePSFile(path);
                             io.SaveToPS();
                             io.SaveToPS();
                             return io.ClosePSFile();
                           },
                           [&] { return io.LastError(); });
                     }});
  writers.push_back({"PDF job", "job.pdf", [](const std::string& path) {
                       TRedorIvIO io;
                       FillImage(*io.IEBitmap());
                       return Failure(
                           [&] {
                             // As with the PostScript job, two pages are written and the answer of
                             // the closing call decides.
                             io.CreatePDFFile(path);
                             io.SaveToPDF();
                             io.SaveToPDF();
                             return io.ClosePDFFile();
                           },
                           [&] { return io.LastError(); });
                     }});
}

// A message with two bodies and an attachment.
void FillMessage(TSMMessage& message) {
  TMSGProperties& p = message.Properties();
  p.AddTypedValue(0x0037001F, std::u16string(u"Quarterly report"));
  p.AddTypedValue(0x1000001F, std::u16string(u"Hello,\r\nthe figures follow.\r\n") + std::u16string(2000, u'x'));
  // The attachment is an entry with a property list of its own; its name and its data go in there
  // and not beside the texts above. The reference points into p, so it is taken last, after the
  // other values have been added.
  TMSGProperty& a = p.AddTypedValue(0x37000000, std::u16string(u"__attach_version1.0_#00000000"));
  a.SubProperties().AddTypedValue(0x3707001F, std::u16string(u"data.bin"));
  a.SubProperties().AddTypedValue(0x37010102, TMSGBytes(SomeBytes()));
}

void AddMessageWriters(std::vector<Writer>& writers) {
  using Save = void (TSMMessage::*)(const std::string&, bool) const;
  // The five saves have the same signature, so one table of member pointers serves them all.
  const std::pair<const char*, Save> kForms[] = {{"msg", &TSMMessage::SaveToMsgFile},
                                                 {"eml", &TSMMessage::SaveToEMLFile},
                                                 {"txt", &TSMMessage::SaveToTextFile},
                                                 {"html", &TSMMessage::SaveToHTMLFile},
                                                 {"xml", &TSMMessage::SaveToXMLFile}};
  // The capture save = save makes a copy of the member pointer. A structured binding cannot be
  // captured by its plain name before C++20, and the lambda is called long after this loop has
  // ended.
  for (const auto& [extension, save] : kForms)
    writers.push_back({std::string("message .") + extension, std::string("message.") + extension,
                       [save = save](const std::string& path) {
                         return Caught([&] {
                           TSMMessage message;
                           FillMessage(message);
                           (message.*save)(path, false);
                         });
                       }});
  writers.push_back({"message attachment", "data.bin", [](const std::string& path) {
                       return Caught([&] {
                         TSMMessage message;
                         FillMessage(message);
                         // Index 0 is the one attachment that FillMessage adds. Its data alone is
                         // written, not the message around it.
                         message.Properties().SaveAttachmentToFile(0, path);
                       });
                     }});
}

const char kHive[] =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kestrova\\Tarnview]\n\"Kept\"=\"1\"\n";

void AddRegistryWriters(std::vector<Writer>& writers) {
  // sizeof counts the closing null of the literal, which does not belong in the file.
  const Bytes hive(kHive, kHive + sizeof kHive - 1);
  writers.push_back({"registry store", "HKCU.reg",
                     [](const std::string& path) {
                       // The store is found through this variable, so it must point to the folder
                       // of the case at hand before the registry is opened. TearDown removes it
                       // again.
                       setenv("KTV_REGISTRY_DIR", fs::path(path).parent_path().c_str(), 1);
                       return Caught([&] {
                         TRegistry reg;
                         if (!reg.OpenKey("Software\\Kestrova\\Tarnview", true)) throw std::runtime_error("no key");
                         // The long text makes the new file clearly larger than the old one, which
                         // leaves room for faults in the middle.
                         reg.WriteString("Added", QString(5000, u'v'));
                       });
                     },
                     hive});
  writers.push_back({"registry API", "HKCU.reg",
                     [](const std::string& path) {
                       setenv("KTV_REGISTRY_DIR", fs::path(path).parent_path().c_str(), 1);
                       HKEY key = nullptr;
                       LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kestrova\\Tarnview", 0, nullptr, 0,
                                                     KEY_WRITE, nullptr, &key, nullptr);
                       // The value is set only if the key could be opened, so result holds the
                       // error of the first call that failed. Closing the key does not change it.
                       if (result == ERROR_SUCCESS) {
                         const std::string value(5000, 'v');
                         // For REG_SZ the size includes the closing null, hence size() + 1.
                         result = RegSetValueExA(key, "Added", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                                 DWORD(value.size() + 1));
                         RegCloseKey(key);
                       }
                       // These calls give a number and no text, so SaveEachUnderFaults compares
                       // this message with the expected code instead of looking for a file name.
                       return result == ERROR_SUCCESS ? std::string() : "error " + std::to_string(result);
                     },
                     hive});
}

// Extraction of one member over the old file, beside an archive in the
// folder above (which the checks of the target's folder do not see).
void AddExtractionWriter(std::vector<Writer>& writers) {
  try {
    TSevenZip probe;
  } catch (const sevenzip::ESevenZipError&) {
    // The group then still has ten writers: six for messages, two for the registry, and the XML
    // and TIFF ones. That is above the nine its test asks for.
    return;  // no 7-Zip library: nothing extracts
  }
  writers.push_back({"archive extraction", "member.bin", [](const std::string& path) {
                       const fs::path archive = fs::path(path).parent_path().parent_path() / "member.zip";
                       // The archive lies in the folder above the cases and is built once, at the
                       // first save, which is the fault-free one. Later cases find it there and
                       // only extract.
                       if (!fs::exists(archive)) {
                         // An empty plan holds while the archive is built, so that a fault can
                         // strike the extraction alone.
                         const TScopedWriteFault none({});
                         TMemoryStream bytes;
                         {
                           TdxZIPStreamWriter zip(bytes);
                           const Bytes member = SomeBytes();
                           zip.AddFile("member.bin", member.data(), int64_t(member.size()));
                           zip.Close();
                         }
                         WriteFile(archive, bytes.Bytes());
                       }
                       TSevenZip zip;
                       std::string message;
                       // Keeps the first message. A later one may be only a consequence and would
                       // hide the cause.
                       const auto note = [&](const QString& text) {
                         if (message.empty()) message = text.toStdString();
                       };
                       zip.OnExtractionFailed = [&](TSevenZip*, int, const QString& text, const TArchiveFile&) { note(text); };
                       zip.OnMessage = [&](TSevenZip*, int, const QString& text, const QString&) { note(text); };
                       zip.SZFileName = QString::fromStdString(archive.string());
                       zip.ExtrBaseDir = QString::fromStdString(fs::path(path).parent_path().string());
                       // The old file already stands at the target, so the extraction must be
                       // allowed to replace it.
                       zip.ExtractOptions.ExtractOverwrite = true;
                       zip.ExtractAll(false);
                       // The error code decides. A message that comes without an error does not
                       // make the save a failure.
                       if (zip.ErrCode == kErrNone) return std::string();
                       return message.empty() ? std::string("(failed without a message)") : message;
                     }});
}

void AddOtherWriters(std::vector<Writer>& writers) {
  writers.push_back({"XML document", "out.xml", [](const std::string& path) {
                       return Caught([&] {
                         ktv::TdxXMLDocument document;
                         // The attribute values run from "value a" to "value z" and start over, as
                         // i % 26 stays below 26.
                         for (int i = 0; i < 300; ++i)
                           document.AddChild("item")->SetAttribute("n", std::u16string(u"value ") + char16_t(u'a' + i % 26));
                         document.SaveToFile(path);
                       });
                     }});
  writers.push_back({"TIFF pages", "pages.tif", [](const std::string& path) {
                       const std::string source = path + ".source.tif";
                       {
                         // The source image is made under an empty plan, as only WriteFile is
                         // under test. The inner block ends that plan before the pages are
                         // written.
                         const TScopedWriteFault none({});
                         TRedorIvIO io;
                         FillImage(*io.IEBitmap());
                         if (!io.SaveToFile(source)) return std::string("no source TIFF");
                       }
                       const TIETIFFHandler pages(source);
                       // The source lies in the folder of the case, so it goes before the save;
                       // otherwise it would be listed with the files the save leaves.
                       fs::remove(source);
                       return pages.WriteFile(path) ? std::string() : pages.LastError();
                     }});
}

// The writers in groups of about the same run time, one test each, so that
// ctest runs them in parallel (SHARDS in CMakeLists.txt).
enum class Group { Documents, Workbooks, ImagesEven, ImagesOdd, MessagesAndOthers };

std::vector<Writer> Writers(Group group) {
  std::vector<Writer> writers;
  switch (group) {
    case Group::Documents:
      AddDocumentWriters(writers);
      break;
    case Group::Workbooks:
      AddSheetWriters(writers);
      break;
    case Group::ImagesEven:
    case Group::ImagesOdd: {
      std::vector<Writer> images;
      AddImageWriters(images);
      // One group takes the writers 0, 2, 4 and so on, the other 1, 3, 5, so each image writer
      // runs in exactly one of the two.
      for (size_t i = group == Group::ImagesEven ? 0 : 1; i < images.size(); i += 2) writers.push_back(images[i]);
      break;
    }
    case Group::MessagesAndOthers:
      AddMessageWriters(writers);
      AddRegistryWriters(writers);
      AddOtherWriters(writers);
      AddExtractionWriter(writers);
      break;
  }
  // The registry writers bring a hive of their own and keep it, as their save has to read the old
  // file first.
  for (Writer& writer : writers)
    if (writer.old.empty()) writer.old = SomeBytes();
  return writers;
}

class WriteFaultsTest : public ::testing::Test {
 protected:
  // Must run before Writers is called: the document and workbook writers are found by asking the
  // registered formats.
  static void SetUpTestSuite() {
    RegisterDocumentFormats();
    RegisterSpreadSheetFormats();
  }
  static void TearDownTestSuite() { UnregisterDocumentFormats(); }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "write-faults-XXXXXX").string();
    // mkdtemp writes the real name over the X characters, so pattern holds the path of the new
    // folder afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // break the clean-up that follows.
    fs::remove_all(root_, ignored);
    // The folder it named is gone, so no later test may go on using it.
    unsetenv("KTV_REGISTRY_DIR");
  }

  // A fresh folder holding the writer's old file.
  fs::path Folder(const Writer& writer, const std::string& label) {
    const fs::path folder = root_ / label;
    fs::create_directories(folder);
    WriteFile(folder / writer.fileName, writer.old);
    return folder;
  }

  // Runs each writer of the group through all faults. atLeast is the smallest number of writers
  // accepted; without it a group that found no formats would pass without saving anything.
  void SaveEachUnderFaults(Group group, size_t atLeast);

  fs::path root_;
};

// What a fault-free save gives: the size the faults are placed in, and the
// files it leaves beside the target (a registry's lock file).
struct CleanSave {
  int64_t size = 0;
  std::set<std::string> names;
};

// Each writer first saves without a fault, which gives the size and the file names to measure by.
// Then each fault gets a new folder with the old file in it. The save must fail with a proper
// message or, for the kill, die; the old file must be unchanged and no unknown name may be there.
// Last comes a save with dribbled writes, which must succeed.
void WriteFaultsTest::SaveEachUnderFaults(Group group, size_t atLeast) {
  // The death test forks: only this thread runs in the child.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::vector<Writer> writers = Writers(group);
  ASSERT_GE(writers.size(), atLeast);
  std::string names;
  for (const Writer& writer : writers) names += (names.empty() ? "" : ", ") + writer.name;
  std::printf("%zu writers: %s\n", writers.size(), names.c_str());
  std::fflush(stdout);  // once, not again from the children of the kill cases
  std::random_device seed;
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    CleanSave clean;
    {
      // The pointer difference is the index of the writer, which gives each one a clean folder of
      // its own.
      const fs::path folder = Folder(writer, "clean-" + std::to_string(&writer - writers.data()));
      const std::string message = writer.save(folder / writer.fileName);
      // An ASSERT and not an EXPECT: without a good clean save there is no size to place the
      // faults in, so the whole run stops here.
      ASSERT_EQ(message, "") << "the fault-free save fails";
      clean.size = int64_t(fs::file_size(folder / writer.fileName));
      clean.names = Names(folder);
      ASSERT_GT(clean.size, 0);
    }
    const int64_t middle = clean.size / 2;
    // A different byte on each run, from 0 up to 64 before the end; for 3000 bytes that is 0 to
    // 2936. A file under 64 bytes gives 0. The byte appears in the trace below, so a failing case
    // can be repeated.
    const int64_t killAt = std::uniform_int_distribution<int64_t>(0, std::max<int64_t>(0, clean.size - 64))(seed);
    const struct {
      const char* label;
      TWriteFaultPlan plan;
    } kFaults[] = {
        {"short write at the start", {TWriteFault::Short, 0, {}}},
        {"short write in the middle", {TWriteFault::Short, middle, {}}},
        {"full disk at the start", {TWriteFault::NoSpace, 0, {}}},
        {"full disk in the middle", {TWriteFault::NoSpace, middle, {}}},
        {"I/O error in the middle", {TWriteFault::IoError, middle, {}}},
        // Near the end, not at the last byte: writers that stamp the time
        // vary in size by a byte or so.
        {"I/O error near the end", {TWriteFault::IoError, std::max<int64_t>(0, clean.size - 64), {}}},
        {"I/O error at close", {TWriteFault::CloseError, 0, {}}},
        {"read-only folder", {TWriteFault::ReadOnly, 0, {}}},
        {"kill", {TWriteFault::Kill, killAt, {}}},
    };
    for (const auto& fault : kFaults) {
      // The kill case puts its random byte here too, which is the only record of it.
      SCOPED_TRACE(std::string(fault.label) + " (byte " + std::to_string(fault.plan.atByte) + " of " +
                   std::to_string(clean.size) + ")");
      const fs::path folder = Folder(writer, "case");
      const std::string target = folder / writer.fileName;
      if (fault.plan.fault == TWriteFault::Kill) {
        // The save runs in a forked child, so the plan is set there alone and needs no undoing
        // here. If the fault does not strike, the child ends with 0, and the check for SIGKILL
        // fails.
        EXPECT_EXIT(
            {
              SetWriteFaultPlan(fault.plan);
              writer.save(target);
              std::_Exit(0);
            },
            ::testing::KilledBySignal(SIGKILL), "");
      } else {
        std::string message;
        {
          // The plan ends with this block, before the checks and the clean-up touch the folder.
          const TScopedWriteFault plan(fault.plan);
          message = writer.save(target);
        }
        EXPECT_NE(message, "") << "the save reports success";
        // This is the text Failure and the extraction writer give when a save fails and says
        // nothing.
        EXPECT_EQ(message.find("(failed without"), std::string::npos) << message;
        // The message names the file and the system's reason.
        const int code = fault.plan.fault == TWriteFault::NoSpace ? ENOSPC
                         : fault.plan.fault == TWriteFault::ReadOnly ? EROFS
                                                                     : EIO;
        if (writer.name == "registry API") {
          // A Win32 call has only its error code to say why.
          const int win32 = code == ENOSPC ? ERROR_DISK_FULL : code == EROFS ? ERROR_WRITE_PROTECT : ERROR_WRITE_FAULT;
          EXPECT_EQ(message, "error " + std::to_string(win32));
        } else {
          // The target, or the file beside it that the save writes first.
          bool named = message.find(target) != std::string::npos;
          // A message may name any file that a clean save leaves in the folder, such as the lock
          // file of a registry.
          for (const std::string& name : clean.names) named = named || message.find((folder / name).string()) != std::string::npos;
          EXPECT_TRUE(named) << message;
          // The reason has to be in the system's own words, such as "No space left on device" for
          // ENOSPC.
          EXPECT_NE(message.find(std::strerror(code)), std::string::npos) << message;
        }
      }
      // Holds for the kill as well: the parent looks at what the dead child left.
      EXPECT_TRUE(ReadFile(target) == writer.old) << "the old file changed";
      // Only extra names count. A failed save may stop before it makes a file that the clean one
      // leaves, such as a lock file. After a kill no clean-up code has run, so a save cannot count
      // on removing a temporary name at its end.
      for (const std::string& name : Names(folder))
        EXPECT_TRUE(clean.names.count(name)) << "left behind: " << name;
      // The next fault uses the folder "case" again and must not find anything of this one.
      fs::remove_all(folder);
    }
    // Writes that move a few bytes at a time are no failure (the size may
    // differ by a byte or so: some writers stamp the time).
    const fs::path folder = Folder(writer, "dribble");
    {
      const TScopedWriteFault plan({TWriteFault::Dribble, 0, {}});
      EXPECT_EQ(writer.save(folder / writer.fileName), "") << "dribbled writes fail";
    }
    // Within 16 bytes of the clean size, so a save that lost part of its data and still reported
    // success would show here.
    EXPECT_NEAR(double(fs::file_size(folder / writer.fileName)), double(clean.size), 16.0);
    fs::remove_all(folder);
  }
}

TEST_F(WriteFaultsTest, DocumentSavesKeepTheOldFile) { SaveEachUnderFaults(Group::Documents, 5); }
TEST_F(WriteFaultsTest, WorkbookSavesKeepTheOldFile) { SaveEachUnderFaults(Group::Workbooks, 6); }
TEST_F(WriteFaultsTest, ImageSavesKeepTheOldFile) { SaveEachUnderFaults(Group::ImagesEven, 12); }
TEST_F(WriteFaultsTest, MoreImageSavesKeepTheOldFile) { SaveEachUnderFaults(Group::ImagesOdd, 12); }
TEST_F(WriteFaultsTest, MessageAndStoreSavesKeepTheOldFile) { SaveEachUnderFaults(Group::MessagesAndOthers, 9); }

TEST(WriteFaultPlan, ParsesWhatTheEnvironmentNames) {
  // The form is fault@byte:file. The faults at a byte need their number, so "enospc" alone is
  // refused, while "eio-close" takes none. The number must be whole and not negative: "1x" and
  // "-1" are refused. A file name with a slash and an unknown fault are refused too.
  const struct {
    const char* text;
    bool valid;
    TWriteFault fault;
    int64_t atByte;
    const char* fileName;
  } kCases[] = {
      {"dribble", true, TWriteFault::Dribble, 0, ""},
      {"short@10", true, TWriteFault::Short, 10, ""},
      {"enospc@0:HKCR.reg", true, TWriteFault::NoSpace, 0, "HKCR.reg"},
      {"eio@4096", true, TWriteFault::IoError, 4096, ""},
      {"eio-close", true, TWriteFault::CloseError, 0, ""},
      {"kill@7", true, TWriteFault::Kill, 7, ""},
      {"enospc", false, TWriteFault::None, 0, ""},
      {"eio-close@3", false, TWriteFault::None, 0, ""},
      {"kill@-1", false, TWriteFault::None, 0, ""},
      {"eio@1x", false, TWriteFault::None, 0, ""},
      {"eio@1:a/b", false, TWriteFault::None, 0, ""},
      {"flood@1", false, TWriteFault::None, 0, ""},
  };
  for (const auto& c : kCases) {
    TWriteFaultPlan plan;
    EXPECT_EQ(ParseWriteFaultPlan(c.text, &plan), c.valid) << c.text;
    // For a refused text only the answer counts; the plan is not looked at.
    if (!c.valid) continue;
    EXPECT_EQ(plan.fault, c.fault) << c.text;
    EXPECT_EQ(plan.atByte, c.atByte) << c.text;
    EXPECT_EQ(plan.fileName, c.fileName) << c.text;
  }
}

// A plan for one file name leaves the others alone.
TEST(WriteFaultPlan, StrikesOnlyTheNamedFile) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("write-faults-named-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const uint8_t byte = 1;
  {
    const TScopedWriteFault plan({TWriteFault::NoSpace, 0, "HKCR.reg"});
    EXPECT_FALSE(ReplaceFileSafely(folder / "HKCR.reg", &byte, 1));
    // Checked right after the failed call, before the next one can change errno.
    EXPECT_EQ(errno, ENOSPC);
    // Runs under the same plan, so it is the other name alone that lets this write through.
    EXPECT_TRUE(ReplaceFileSafely(folder / "HKCU.reg", &byte, 1));
  }
  // The failed write must leave nothing, neither the named file nor a temporary one beside it.
  EXPECT_EQ(Names(folder), std::set<std::string>{"HKCU.reg"});
  fs::remove_all(folder);
}

}  // namespace
