/*
 * Encrypts and decrypts password protected packages held in a compound file, where one stream
 * describes the encryption and another carries the encrypted package. Standard encryption is
 * tested as a round trip, while Agile input comes from a Python script because the Agile encryptor
 * refuses to write. Decrypt hands its result over in a new memory stream and leaves that pointer
 * null when it fails. The tests also pin down the error texts, the password prompt with its limit
 * of attempts, and the command line tool built on the same code.
 */
#include "formats/containers/encryption/OleCryptoContainer.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/containers/zip/ZipPackage.h"

#include "formats/containers/ContainerTestSupport.h"

using namespace containers_test;

namespace {

const std::string kMakeAgile = std::string(KTV_TEST_SOURCE) + "/make_agile.py";

// A small DOCX-like package; its size is a multiple of 16 when asked.
std::vector<uint8_t> Package(bool multipleOf16) {
  TMemoryStream out;
  {
    // The inner scope ends the writer before the bytes are read, since no other call here closes
    // the archive.
    TdxZIPStreamWriter writer(out);
    std::string body = "<w:document>" + std::string(9000, 'z') + "</w:document>";
    writer.AddFile("word/document.xml", body.data(), static_cast<int64_t>(body.size()));
    writer.AddFile("word/media/image1.bin", Pattern(20000).data(), 20000);
  }
  std::vector<uint8_t> bytes = out.Bytes();
  // Rounds up to whole blocks with zero bytes: 20100 would become 20115 / 16 * 16 = 20112, while a
  // size that is already a multiple stays as it is.
  if (multipleOf16) bytes.resize((bytes.size() + 15) / 16 * 16, 0);
  return bytes;
}

// Puts each named stream directly under the root. The root entry is created first, and Commit has
// to run before the bytes are taken.
std::vector<uint8_t> Compound(const std::vector<std::pair<std::u16string, std::vector<uint8_t>>>& streams) {
  TMemoryStream out;
  TdxOLEDocument d(out, TdxOLEDocumentMode::dmWriting);
  d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  for (const auto& [name, data] : streams)
    d.CreateStream(nullptr, name).WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  d.Commit();
  return out.Bytes();
}

// Turns the outcome into text for comparison: empty for no exception, "abort" for a cancelled
// prompt, otherwise the message. EAbort is caught ahead of the general handler so that a cancel
// stays distinct from an error.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EAbort&) {
    return "abort";
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Passed to Encrypt as a factory, so that Encrypt creates the encryptor itself.
std::unique_ptr<TdxOLECryptoContainerEncryptor> Standard() {
  return std::make_unique<TdxOLECryptoContainerEncryptorStandard>();
}

// The original package with the contents of the two streams made from it; Compound joins those
// into a file.
struct AgileFixture {
  std::vector<uint8_t> plain, info, package;
};

// Built by python3-cryptography, independently of our cipher code.
bool MakeAgile(const ScratchDir& dir, const std::string& chaining, AgileFixture& f, bool certificateFirst = false) {
  std::string python = PythonWith("cryptography");
  if (python.empty()) return false;
  f.plain = Package(false);
  WriteFile(dir / "plain.docx", f.plain);
  CommandResult r = RunCommand(python + " " + kMakeAgile + " " + (dir / "plain.docx") + " 'S3cr\u00eat' " + chaining +
                               " " + (dir / "info") + " " + (dir / "package") + (certificateFirst ? " cert" : ""));
  EXPECT_EQ(r.status, 0) << r.output;
  f.info = ReadFile(dir / "info");
  f.package = ReadFile(dir / "package");
  return r.status == 0;
}

}  // namespace

// Standard encryption: what we encrypt, msoffcrypto-tool decrypts, and so do we.
TEST(ContainersEncryption, StandardRoundTripAndMsoffcrypto) {
  ScratchDir dir;
  // Both kinds of size matter because a package that fills its last block exactly gains one more
  // block of padding.
  for (bool multiple : {false, true}) {
    std::vector<uint8_t> plain = Package(multiple);
    TMemoryStream source(plain), encrypted;
    TdxOLECryptoContainer::Encrypt(source, encrypted, Standard, u"p\u00e4ssword");
    encrypted.SetPosition(0);
    EXPECT_TRUE(TdxOLECryptoContainer::IsOurStream(encrypted));
    {
      TdxOLEDocument d(encrypted, TdxOLEDocumentMode::dmReading);
      // 8 bytes for the size, then the padded data. A package of 20112 bytes takes (1257 + 1) * 16
      // = 20128 bytes plus 8; one of 20100 takes 1257 * 16 = 20112 plus 8.
      EXPECT_EQ(d.StreamByName(u"EncryptedPackage")->Size(), int64_t(8 + (plain.size() / 16 + 1) * 16));
      // The literal is split because D and a are hex digits and would otherwise be read as part of
      // the escape.
      TdxOLEDocumentDirectoryEntry* spaces = d.FindByName(u"\x0006" u"DataSpaces");
      ASSERT_NE(spaces, nullptr);
      EXPECT_NE(d.FindByName(u"DataSpaceMap", spaces), nullptr);
    }
    std::unique_ptr<TMemoryStream> back;
    encrypted.SetPosition(0);
    ASSERT_TRUE(TdxOLECryptoContainer::Decrypt(encrypted, u"p\u00e4ssword", back));
    EXPECT_EQ(back->Bytes(), plain);
    EXPECT_EQ(back->Position(), 0);

    // Skips only the outside check; the round trip above has already run for this size.
    if (!HaveTool("msoffcrypto-tool")) continue;
    WriteFile(dir / "std.docx", encrypted.Bytes());
    CommandResult r = RunCommand("msoffcrypto-tool -p 'p\u00e4ssword' " + (dir / "std.docx") + " " + (dir / "out.docx"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFile(dir / "out.docx"), plain) << "multiple of 16: " << multiple;
  }
}

// Standard encryption under the other version numbers it may carry (3.2 is
// what LibreOffice writes) reads the same; 4.2 is written.  Extensible
// encryption (minor version 3) is not read.
TEST(ContainersEncryption, StandardEncryptionVersions) {
  std::vector<uint8_t> plain = Package(false);
  TMemoryStream source(plain), encrypted;
  TdxOLECryptoContainer::Encrypt(source, encrypted, Standard, u"pw");
  std::vector<uint8_t> info, package;
  {
    TdxOLEDocument d(encrypted, TdxOLEDocumentMode::dmReading);
    info = d.StreamByName(u"EncryptionInfo")->ReadAll();
    package = d.StreamByName(u"EncryptedPackage")->ReadAll();
  }
  ASSERT_GE(info.size(), 4u);
  // Two 16-bit numbers in little-endian order: major 4, then minor 2.
  EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.begin() + 4), (std::vector<uint8_t>{4, 0, 2, 0}));
  struct Version {
    uint8_t major, minor;
    const char* error;
  };
  // The code in the message holds the minor version in its high half and the major in its low
  // half: 3 * 65536 + 3 = 196611 for 3.3, and 3 * 65536 + 4 = 196612 for 4.3.
  for (const Version& v : {Version{3, 2, ""}, Version{2, 2, ""}, Version{3, 3, "Unsupported encryptor (Code: 196611)."},
                           Version{4, 3, "Unsupported encryptor (Code: 196612)."}}) {
    // Only the low bytes of the version change. The rest of the description and the package stay
    // as written, so an accepted version must lead to the same key.
    info[0] = v.major;
    info[2] = v.minor;
    TMemoryStream file(Compound({{u"EncryptionInfo", info}, {u"EncryptedPackage", package}}));
    std::unique_ptr<TMemoryStream> back;
    EXPECT_EQ(ErrorOf([&] { TdxOLECryptoContainer::Decrypt(file, u"pw", back); }), v.error) << int(v.major) << "." << int(v.minor);
    if (!*v.error) {
      ASSERT_TRUE(back);
      EXPECT_EQ(back->Bytes(), plain);
      // A wrong password must be told apart from an unsupported version, in the same file that was
      // just read with the right one.
      EXPECT_EQ(ErrorOf([&] { TdxOLECryptoContainer::Decrypt(file, u"other", back); }),
                "The password you supplied is not correct.");
    }
  }
}

// Agile packages (CBC as Office writes them, and CFB) decrypt to the original.
TEST(ContainersEncryption, AgilePackagesDecrypt) {
  ScratchDir dir;
  for (std::string chaining : {"CBC", "CFB"}) {
    AgileFixture f;
    // Checked before anything is compared, as the fixture is empty when it could not be made.
    if (!MakeAgile(dir, chaining, f)) GTEST_SKIP() << "python3-cryptography is not installed";
    std::vector<uint8_t> file = Compound({{u"EncryptionInfo", f.info}, {u"EncryptedPackage", f.package}});
    if (chaining == "CBC" && HaveTool("msoffcrypto-tool")) {
      // The fixture itself is sound: an independent reader decrypts it.
      WriteFile(dir / "agile.docx", file);
      CommandResult r = RunCommand("msoffcrypto-tool -p 'S3cr\u00eat' " + (dir / "agile.docx") + " " + (dir / "o.docx"));
      ASSERT_EQ(r.status, 0) << r.output;
      ASSERT_EQ(ReadFile(dir / "o.docx"), f.plain);
    }
    TMemoryStream source(file);
    std::unique_ptr<TMemoryStream> back;
    ASSERT_TRUE(TdxOLECryptoContainer::Decrypt(source, u"S3cr\u00eat", back)) << chaining;
    EXPECT_EQ(back->Bytes(), f.plain) << chaining;

    // Uses the same source again without rewinding it, and a pointer that still holds the first
    // result. The failure must clear that pointer, or a caller could take the old package for the
    // new one.
    EXPECT_EQ(ErrorOf([&] { TdxOLECryptoContainer::Decrypt(source, u"wrong", back); }),
              "The password you supplied is not correct.");
    EXPECT_EQ(back, nullptr);
  }
}

TEST(ContainersEncryption, DamagedAgilePackagesAreRefused) {
  ScratchDir dir;
  AgileFixture f;
  if (!MakeAgile(dir, "CBC", f)) GTEST_SKIP() << "python3-cryptography is not installed";
  const std::string internal = "Internal error occurred while processing a password protected document.";
  std::vector<uint8_t> tampered = f.package;
  // Byte 100 lies beyond the 8-byte size, inside the encrypted data. CBC decrypts an altered block
  // to other bytes without complaint, so noticing this takes an integrity check over the package.
  tampered[100] ^= 1;
  std::vector<uint8_t> lying = f.package;
  // The size is little-endian, so byte 7 is its highest. 0x7F keeps the sign bit clear: the size
  // is huge but positive, and a test for negative numbers alone would let it pass.
  lying[7] = 0x7F;  // a package size far beyond the data
  AgileFixture cert;
  ASSERT_TRUE(MakeAgile(dir, "CBC", cert, true));
  // The XML starts after 8 bytes of header. The lambda below puts the same header back in front of
  // the edited text.
  std::string xml(f.info.begin() + 8, f.info.end());
  std::string noKeyData = xml;
  noKeyData.replace(noKeyData.find("<keyData"), 8, "<keyDatum");
  std::string badChaining = xml;
  badChaining.replace(badChaining.find("ChainingModeCBC"), 15, "ChainingModeECB");
  auto info = [&](const std::string& x) {
    std::vector<uint8_t> bytes(f.info.begin(), f.info.begin() + 8);
    bytes.insert(bytes.end(), x.begin(), x.end());
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> info, package;
  };
  const Case cases[] = {
      {"altered package byte", f.info, tampered},
      {"package size beyond the data", f.info, lying},
      {"certificate key encryptor first", cert.info, cert.package},
      {"no keyData", info(noKeyData), f.package},
      {"unknown chaining", info(badChaining), f.package},
  };
  for (const Case& c : cases) {
    TMemoryStream source(Compound({{u"EncryptionInfo", c.info}, {u"EncryptedPackage", c.package}}));
    std::unique_ptr<TMemoryStream> back;
    // The password is right in each case, so the message must point to the file and not to the
    // password.
    EXPECT_EQ(ErrorOf([&] { TdxOLECryptoContainer::Decrypt(source, u"S3cr\u00eat", back); }), internal) << c.what;
    EXPECT_EQ(back, nullptr) << c.what;
  }
}

TEST(ContainersEncryption, PasswordPromptsAndAttempts) {
  std::vector<uint8_t> plain = Package(false);
  TMemoryStream source(plain), encrypted;
  TdxOLECryptoContainer::Encrypt(source, encrypted, Standard, u"right");
  encrypted.SetPosition(0);
  std::unique_ptr<TMemoryStream> back;
  int calls = 0;
  // A prompt writes the password into its argument and returns true to have it tried; returning
  // false gives up.
  auto wrong = [&](std::u16string& p) {
    ++calls;
    p = u"wrong";
    return true;
  };
  EXPECT_EQ(ErrorOf([&] { TdxOLECryptoContainer::Decrypt(encrypted, back, wrong, 2); }),
            "The password you supplied is not correct.");
  // The limit counts prompts: after two wrong answers the error comes without a third question.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ErrorOf([&] { TdxOLECryptoContainer::Decrypt(encrypted, back, [](std::u16string&) { return false; }, 3); }),
            "abort");
  EXPECT_EQ(back, nullptr);
  std::u16string password = u"wrong";
  auto right = [](std::u16string& p) {
    p = u"right";
    return true;
  };
  // The password passed in is wrong and the limit is 1, so success needs the prompt to be asked
  // even so. The accepted password is handed back in the variable.
  ASSERT_TRUE(TdxOLECryptoContainer::Decrypt(encrypted, back, password, right, 1));
  EXPECT_EQ(password, u"right");
  EXPECT_EQ(back->Bytes(), plain);
  // An empty password counts as a wrong one in the call without a prompt.
  EXPECT_EQ(ErrorOf([&] { TdxOLECryptoContainer::Decrypt(encrypted, u"", back); }),
            "The password you supplied is not correct.");
}

TEST(ContainersEncryption, WhatIsNotAnEncryptedPackage) {
  int calls = 0;
  auto prompt = [&](std::u16string&) {
    ++calls;
    return true;
  };
  std::unique_ptr<TMemoryStream> back;
  // The description alone does not make an encrypted package. Decrypt then returns false instead
  // of throwing, so a caller can go on and open the file as an ordinary one.
  TMemoryStream onlyInfo(Compound({{u"EncryptionInfo", {4, 0, 2, 0}}}));
  EXPECT_FALSE(TdxOLECryptoContainer::IsOurStream(onlyInfo));
  EXPECT_FALSE(TdxOLECryptoContainer::Decrypt(onlyInfo, back, prompt, 3));
  TMemoryStream zip(Package(false));
  EXPECT_FALSE(TdxOLECryptoContainer::Decrypt(zip, back, prompt, 3));
  // The user must not be asked for a password when the file is not encrypted.
  EXPECT_EQ(calls, 0);
  TMemoryStream old(Compound({{u"EncryptionInfo", {1, 0, 1, 0, 0, 0, 0, 0}}, {u"EncryptedPackage", Pattern(100)}}));
  // Version 1.1 gives 1 * 65536 + 1 = 65537. Both streams are there, so this is an encrypted
  // package of an unknown kind and an error, not a plain false.
  EXPECT_EQ(ErrorOf([&] { TdxOLECryptoContainer::Decrypt(old, back, prompt, 3); }),
            "Unsupported encryptor (Code: 65537).");
  // Agile encryption is read only.
  TdxOLECryptoContainerEncryptorAgile agile;
  TMemoryStream out;
  EXPECT_EQ(ErrorOf([&] { agile.SaveInfo(out); }),
            "Internal error occurred while processing a password protected document.");
}

// ktvtool container decrypt gives the package python3-cryptography encrypted
// byte for byte; a wrong password fails and leaves the target as it was.
TEST(ContainersEncryption, KtvtoolDecryptsAnAgilePackage) {
  ScratchDir dir;
  AgileFixture f;
  if (!MakeAgile(dir, "CBC", f)) GTEST_SKIP() << "python3-cryptography is not installed";
  WriteFile(dir / "agile.docx", Compound({{u"EncryptionInfo", f.info}, {u"EncryptedPackage", f.package}}));
  const std::string tool = std::string(KTV_BIN_DIR) + "/ktvtool container decrypt ";
  CommandResult r = RunCommand(tool + (dir / "agile.docx") + " " + (dir / "plain.zip") + " --password 'S3cr\u00eat'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(dir / "plain.zip"), f.plain);

  // The target already has contents, which shows whether the tool touches it before decryption has
  // succeeded.
  WriteFile(dir / "kept.zip", std::string("old"));
  r = RunCommand(tool + (dir / "agile.docx") + " " + (dir / "kept.zip") + " --password wrong");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("The password you supplied is not correct."), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(dir / "kept.zip"), std::vector<uint8_t>({'o', 'l', 'd'}));
  // The input is now the decrypted package. Being unencrypted it is refused with status 1, not
  // copied to the target.
  r = RunCommand(tool + (dir / "plain.zip") + " " + (dir / "kept.zip") + " --password x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(dir / "kept.zip"), std::vector<uint8_t>({'o', 'l', 'd'}));
}
