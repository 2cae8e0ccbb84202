/*
 * Compares digests with the system's command line tools and with published values, and checksums
 * with zlib. Hashers are made through a class value that creates a fresh object when called; data
 * then goes in through Add, in one or more pieces, and GetHash closes the calculation until Reset.
 * Stream variants are also held to leaving the stream's position unchanged. The keyword hash is
 * checked for case folding and for its value range.
 */
#include "formats/common/Stream.h"
#include "formats/containers/crypto/Checksums.h"
#include "formats/containers/crypto/HashAlgorithms.h"

#include "formats/containers/ContainerTestSupport.h"

#include <zlib.h>

#include <cctype>

using namespace containers_test;

namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the cast by way of unsigned
  // char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Hex(const TBytes& h) { return Lower(TdxHashAlgorithm::ToString(h)); }

// The digest the tool prints first on its output line.
std::string ToolDigest(const std::string& command) {
  // Gives an empty string when the command fails; the caller takes that as a failed tool, not as a
  // digest.
  CommandResult r = RunCommand(command);
  if (r.status != 0) return "";
  size_t end = r.output.find_first_of(" \n");
  std::string first = r.output.substr(0, end);
  size_t eq = r.output.find("= ");
  // Handles two layouts. In "MD4(in3)= a448...\n" the digest starts 2 characters after the equals
  // sign and runs to the line end; without "= " the text before the first blank is the digest, as
  // md5sum prints it.
  return eq != std::string::npos ? r.output.substr(eq + 2, r.output.find('\n', eq) - eq - 2) : first;
}

struct Algorithm {
  const char* name;
  TdxHashAlgorithmClass cls;
  const char* tool;  // run with the file name appended
};

// OpenSSL 3 keeps MD4 in its legacy provider. The default provider is named as well, because
// loading a provider explicitly stops the automatic loading of the default one.
const Algorithm kAlgorithms[] = {
    {"md4", dxHashClass<TdxMD4HashAlgorithm>, "openssl dgst -provider legacy -provider default -md4 -r"},
    {"md5", dxHashClass<TdxMD5HashAlgorithm>, "md5sum"},
    {"sha1", dxHashClass<TdxSHA1HashAlgorithm>, "sha1sum"},
    {"sha256", dxHashClass<TdxSHA256HashAlgorithm>, "sha256sum"},
    {"sha384", dxHashClass<TdxSHA384HashAlgorithm>, "sha384sum"},
    {"sha512", dxHashClass<TdxSHA512HashAlgorithm>, "sha512sum"},
};

}  // namespace

// Lengths around the padding limits of both block sizes, fed whole and in
// pieces of 1, 63, 64 and 65 bytes, against the system's tools.
TEST(ContainersHash, DigestsMatchTheSystemTools) {
  ScratchDir dir;
  // With 64-byte blocks 55 is the last length whose padding fits: 55 + 1 marker byte + 8 length
  // bytes = 64, while 56 needs another block. With 128-byte blocks the same edge is 111 + 1 + 16 =
  // 128, and 112 spills over.
  for (size_t length : {size_t(0), size_t(3), size_t(55), size_t(56), size_t(63), size_t(64), size_t(111),
                        size_t(112), size_t(113), size_t(1 << 20)}) {
    std::vector<uint8_t> data = Pattern(length, static_cast<uint32_t>(length));
    if (length == 3) data = {'a', 'b', 'c'};
    std::string file = dir / ("in" + std::to_string(length));
    WriteFile(file, data);
    for (const Algorithm& a : kAlgorithms) {
      std::string expected = ToolDigest(std::string(a.tool) + " " + file);
      // A tool that fails is reported and skipped, so the other algorithms are still compared.
      if (expected.empty()) {
        ADD_FAILURE() << a.name << ": the tool failed";
        continue;
      }
      EXPECT_EQ(Hex(TdxHashAlgorithm::Calculate(a.cls, data)), expected) << a.name << " " << length;
      for (size_t piece : {1, 63, 64, 65}) {
        auto h = a.cls();
        // The last piece is cut to what is left. At length 0 the loop does not run, and GetHash
        // must still give the digest of empty input.
        for (size_t at = 0; at < data.size(); at += piece) h->Add(data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(Hex(h->GetHash()), expected) << a.name << " " << length << " in pieces of " << piece;
      }
    }
  }
}

TEST(ContainersHash, PublishedVectors) {
  struct Case {
    TdxHashAlgorithmClass cls;
    std::string input;
    std::string digest;
  };
  // Digests are in upper case because ToString writes them so. MD2 is checked only here, as the
  // table of tools has no row for it.
  const Case cases[] = {
      {dxHashClass<TdxSHA256HashAlgorithm>, "abc",
       "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {dxHashClass<TdxMD2HashAlgorithm>, "", "8350E5A3E24C153DF2275C9F80692773"},
      {dxHashClass<TdxMD2HashAlgorithm>, "abc", "DA853B0D3F88D99B30283A69E6DED6BB"},
      {dxHashClass<TdxMD2HashAlgorithm>, "message digest", "AB4F496BFB2A530B219FF33031FE06B0"},
      {dxHashClass<TdxMD4HashAlgorithm>, "abc", "A448017AAF21D8525FC10AE87AA6729D"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TdxHashAlgorithm::ToString(TdxHashAlgorithm::Calculate(c.cls, c.input.data(), c.input.size())), c.digest)
        << c.input;
  auto md4 = dxMD4Digest("abc", 3);
  EXPECT_EQ(TdxHashAlgorithm::ToString(TBytes(md4.begin(), md4.end())), "A448017AAF21D8525FC10AE87AA6729D");
  // This is the MD5 of the three bytes "abc", so the text is not hashed as UTF-16 units.
  EXPECT_EQ(dxMD5HexOfText(u"abc"), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(ContainersHash, Sha2FinishesOnceAndRefusesMoreInput) {
  TdxSHA512HashAlgorithm h;
  h.Add("abc", 3);
  TBytes first = h.GetHash();
  // A second GetHash must return the stored result; padding the finished state again would change
  // it.
  EXPECT_EQ(h.GetHash(), first);
  try {
    h.Add("d", 1);
    FAIL() << "no exception";
  } catch (const EFormatError& e) {
    EXPECT_STREQ(e.what(), "Hash is already finalized");
  }
  // Reset is the way back from the finished state, and nothing of the earlier input may remain.
  h.Reset();
  h.Add("abc", 3);
  EXPECT_EQ(h.GetHash(), first);
}

TEST(ContainersHash, ArrayRangesAreChecked) {
  struct Case {
    size_t size;
    int index, length;
    const char* message;
  };
  // The message names the rejected argument. Index 0 is already out of range in an empty array,
  // even for length 0; 2 + 4 runs past 4 elements and blames ALength; a negative length is
  // reported as AIndex.
  const Case cases[] = {{0, 0, 0, "AIndex"}, {4, -1, 2, "AIndex"}, {4, 2, 4, "ALength"}, {4, 1, -1, "AIndex"}};
  for (const Case& c : cases) {
    TdxSHA256HashAlgorithm h;
    try {
      h.Add(TBytes(c.size), c.index, c.length);
      ADD_FAILURE() << "no exception for " << c.index << "," << c.length;
    } catch (const ERangeError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ContainersHash, StreamHashKeepsThePosition) {
  TMemoryStream s(Pattern(100000));
  // The digest covers the whole stream, not just what follows position 500, and the position is
  // put back afterwards.
  s.SetPosition(500);
  TBytes h = TdxHashAlgorithm::Calculate(dxHashClass<TdxSHA1HashAlgorithm>, s);
  EXPECT_EQ(s.Position(), 500);
  EXPECT_EQ(h, TdxHashAlgorithm::Calculate(dxHashClass<TdxSHA1HashAlgorithm>, Pattern(100000)));
}

TEST(ContainersChecksum, Crc32AgreesWithZlib) {
  // The standard check value of CRC-32.
  EXPECT_EQ(dxCRC32("123456789", 9), 0xCBF43926u);
  // Sizes on both sides of 8 and 16 catch a loop that takes several bytes at a time and mishandles
  // the rest.
  for (size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 1000, 65537}) {
    std::vector<uint8_t> data = Pattern(size, 7);
    EXPECT_EQ(dxCRC32(data.data(), size), crc32(0, data.data(), static_cast<uInt>(size))) << size;
  }
  std::vector<uint8_t> data = Pattern(200000, 3);
  TMemoryStream s(data);
  s.SetPosition(10);
  // The count comes before the offset: 150000 bytes starting at 1000, wherever the stream stands.
  EXPECT_EQ(dxCRC32OfStream(s, 150000, 1000), crc32(0, data.data() + 1000, 150000));
  EXPECT_EQ(s.Position(), 10);
}

TEST(ContainersChecksum, KeywordHashIgnoresCase) {
  EXPECT_EQ(dxElfHashIgnoreCase(u"Par"), dxElfHashIgnoreCase(u"PAR"));
  EXPECT_EQ(dxElfHashIgnoreCase(u"\u00e9t\u00e9"), dxElfHashIgnoreCase(u"\u00c9T\u00c9"));
  EXPECT_NE(dxElfHashIgnoreCase(u"par"), dxElfHashIgnoreCase(u"pard"));
  EXPECT_EQ(dxElfHashIgnoreCase(u""), 0u);
  // The hash stays within 28 bits. At 4 bits of shift per character, this keyword is long enough
  // to reach the top four bits many times over if they were not folded back.
  EXPECT_EQ(dxElfHashIgnoreCase(u"averyveryverylongkeywordthatoverflows") & 0xF0000000u, 0u);
}
