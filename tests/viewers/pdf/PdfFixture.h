// PDF fixtures made by make_pdf.py (plain objects, A4 pages) and qpdf.
#pragma once

#include "support/ExternalTools.h"

#include <string>

namespace pdf_test {

// Three pages unless told otherwise; with links, page 1 carries a web
// address, a file: address and a launch action, in that order.  hugeImage
// "slow" or "memory": page 1 draws an image that claims 100,000 x 100,000
// pixels, which takes minutes or gigabytes to draw (make_pdf.py).
inline bool MakePdf(const std::string& path, int pages = 3, bool links = false, const std::string& size = {},
                    int rotate = 0, const std::string& hugeImage = {}) {
  const std::string command = "/usr/bin/python3 '" KTV_PDF_MAKER "' '" + path + "' --pages " +
                              std::to_string(pages) + (links ? " --links" : "") + (size.empty() ? "" : " --size " + size) +
                              (rotate ? " --rotate " + std::to_string(rotate) : "") +
                              (hugeImage.empty() ? "" : " --huge-image " + hugeImage);
  return ktv_test::RunShell(command) == 0;
}

// qpdf's encryption with a user and an owner password: 40 bits (RC4),
// 128 bits (RC4, or AES with aes), 256 bits (AES).
inline bool Encrypt(const std::string& in, const std::string& out, const std::string& user,
                    const std::string& owner, int bits, bool aes = false) {
  // Old key kinds are refused unless asked for; readers must still open them.
  std::string command = "qpdf --allow-weak-crypto --encrypt '" + user + "' '" + owner + "' " + std::to_string(bits) + " ";
  if (bits == 40) command += "--print=y ";
  if (bits == 128 && aes) command += "--use-aes=y ";
  command += "-- '" + in + "' '" + out + "'";
  return ktv_test::RunShell(command + " 2>/dev/null") == 0;
}

}  // namespace pdf_test
