/*
 * Checks password hashing: the salted, iterated hash against a loop run in Python, and the older
 * short hashes against known values and against each other. The calculator is used through static
 * calls only, so no state passes from one check to the next. The last test covers the choice of a
 * hash algorithm by type, including types that are refused.
 */
#include "formats/common/Errors.h"
#include "formats/containers/crypto/PasswordHash.h"

#include "formats/containers/ContainerTestSupport.h"

using namespace containers_test;

namespace {

// Lower case, to match what Python's hex() prints.
std::string Hex(const TBytes& h) {
  std::string s = TdxHashAlgorithm::ToString(h);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The iterated hash against an independent hashlib loop, both orders.
TEST(ContainersPasswordHash, IteratedHashMatchesHashlib) {
  std::string python = PythonWith("hashlib");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  // The same bytes as range(1,17) in the script below; the two must change together.
  const TBytes salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (bool iteratorFirst : {true, false}) {
    // Spin 0 leaves the plain hash of salt and password, and 1 shows the order of counter and
    // hash. At 100000 the last counter, 99999 or 0x1869F, fills three bytes, so its byte order
    // matters too.
    for (int spin : {0, 1, 100000}) {
      // The doubled backslash leaves the escape for Python to read, which keeps the command line
      // pure ASCII.
      std::string script = python + " -c \"import hashlib,struct\n"
                           "h=hashlib.sha512(bytes(range(1,17))+'P\\u00e4ss'.encode('utf-16-le')).digest()\n"
                           "for i in range(" + std::to_string(spin) + "):\n"
                           "  c=struct.pack('<I',i)\n"
                           "  h=hashlib.sha512(" + (iteratorFirst ? "c+h" : "h+c") + ").digest()\n"
                           "print(h.hex())\"";
      CommandResult r = RunCommand(script);
      ASSERT_EQ(r.status, 0) << r.output;
      TBytes ours = TdxPasswordHashCodeCalculator::CalculatePasswordHash(u"P\u00e4ss", salt, spin,
                                                                         TdxHashAlgorithmType::SHA512, iteratorFirst);
      EXPECT_EQ(Hex(ours) + "\n", r.output) << "spin " << spin << " first " << iteratorFirst;
    }
  }
}

TEST(ContainersPasswordHash, LegacyKeys) {
  using C = TdxPasswordHashCodeCalculator;
  // The well-known 16-bit verifier of "password".
  EXPECT_EQ(C::CalculateKeyLowWord(C::CalculatePasswordBytes(u"password")), 0x83AF);
  // An empty password has a fixed, non-zero verifier.
  EXPECT_EQ(C::CalculateKeyLowWord({}), 0xCE4B);
  // Each character gives one byte: the low one, or the high one when the low is zero. So U+0100
  // becomes 0x01.
  EXPECT_EQ(C::CalculatePasswordBytes(u"a\u0100b"), (TBytes{'a', 0x01, 'b'}));
  const std::u16string longer = u"abcdefghijklmnopqrs";
  // Only the first 15 of these 19 characters count.
  EXPECT_EQ(C::CalculateLegacyPasswordHash(longer), C::CalculateLegacyPasswordHash(longer.substr(0, 15)));
  EXPECT_NE(C::CalculateLegacyPasswordHash(u"abc"), C::CalculateLegacyPasswordHash(u"abd"));
  EXPECT_TRUE(C::CalculateLegacyPasswordHash(u"").empty());
  // The document protection hash of type None is the legacy value itself.
  EXPECT_EQ(C::CalculateRichEditPasswordHash(u"secret", {}, 0, TdxHashAlgorithmType::None),
            C::CalculateLegacyPasswordHash(u"secret"));
  // 20 bytes is the length of a SHA-1 digest.
  EXPECT_EQ(C::CalculateOpenOfficePasswordHash(u"abc").size(), 20u);
}

TEST(ContainersPasswordHash, UnsupportedAlgorithmsAreNamed) {
  for (auto type : {TdxHashAlgorithmType::HMAC, TdxHashAlgorithmType::Ripemd160}) {
    try {
      TdxPasswordHashCodeCalculator::GetHashAlgorithm(type);
      ADD_FAILURE() << "no exception";
    } catch (const EFormatError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Unsupported hash algorithm (Code: " + std::to_string(static_cast<int>(type)) + ").");
    }
  }
  // None is no error but gives null, so a caller has to test for it before creating a hasher.
  EXPECT_EQ(TdxPasswordHashCodeCalculator::GetHashAlgorithm(TdxHashAlgorithmType::None), nullptr);
}
