// Helpers shared by the XML tests.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/containers/xml/XmlReader.h"

namespace ktv::xmltest {

// A memory stream made from and read back as a byte string.
class TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(std::string_view s = {}) : TMemoryStream(std::vector<uint8_t>(s.begin(), s.end())) {}
  std::string Data() const { return std::string(Bytes().begin(), Bytes().end()); }
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Runs a shell command of fixed test text and returns its standard output;
// exitCode gets the status (-1 when it could not run).
inline std::string RunCommand(const std::string& command, int* exitCode = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (exitCode) *exitCode = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

inline bool HaveTool(const std::string& name) {
  int rc = 0;
  RunCommand("command -v " + name + " >/dev/null 2>&1", &rc);
  return rc == 0;
}

inline std::u16string U(std::string_view utf8) { return Utf8ToUtf16(utf8); }
inline std::string S(std::u16string_view text) { return Utf16ToUtf8(text); }

// Reads a whole document and returns the message of the error that stopped it
// (empty when it read to the end).
inline std::string ReadToEnd(const std::string& data, TdxXmlReaderSettings settings = {}) {
  try {
    TStringStream stream(data);
    auto reader = settings.CreateReader(&stream);
    while (reader->Read()) {
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace ktv::xmltest
