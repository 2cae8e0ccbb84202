// Containers for the mail tests: written by make_tnef.py (from the layout of
// [MS-OXTNEF]) or byte by byte, and loaded from files or memory.
#pragma once

#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mail_test {

inline const std::string kMailScripts = std::string(KTV_TEST_DATA) + "/../formats/mail/";
inline const std::string kMakeTnef = kMailScripts + "make_tnef.py";

// Runs make_tnef.py with the arguments; false when it failed.
inline bool MakeTnef(const std::string& out, const std::string& args) {
  return ktv_test::RunShell("/usr/bin/python3 " + kMakeTnef + " -o '" + out + "' " + args) == 0;
}

inline bool HaveGsf() {
  return ktv_test::RunShell("/usr/bin/python3 -c \"import gi; gi.require_version('Gsf', '1')\" 2>/dev/null") == 0;
}

// Runs make_msg.py (an Outlook message file written through libgsf).
inline bool MakeMsg(const std::string& out, const std::string& args) {
  return ktv_test::RunShell("/usr/bin/python3 " + kMailScripts + "make_msg.py -o '" + out + "' " + args) == 0;
}

// Little-endian pieces of a container written by hand.
struct TnefBytes {
  std::vector<uint8_t> bytes;
  TnefBytes& U8(uint8_t v) { bytes.push_back(v); return *this; }
  TnefBytes& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
  TnefBytes& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
  TnefBytes& Raw(const std::vector<uint8_t>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); return *this; }
  TnefBytes& Text(const std::string& v) { bytes.insert(bytes.end(), v.begin(), v.end()); return *this; }
  TnefBytes& Attribute(uint8_t level, uint32_t id, const std::vector<uint8_t>& data) {
    return U8(level).U32(id).U32(uint32_t(data.size())).Raw(data).U16(0);
  }
  // Signature, key and the version record.
  static TnefBytes Header() {
    TnefBytes t;
    t.U32(0x223E9F78).U16(1);
    return t.Attribute(1, 0x00089006, {0x00, 0x00, 0x01, 0x00});
  }
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace mail_test
