// The image pack's exception, raised with the literal messages the image
// code names ("Tag %s,%s cannot be a number", "Read Error", ...).
#pragma once

#include <stdexcept>
#include <string>

class EIEException : public std::runtime_error {
 public:
  explicit EIEException(const std::string& message) : std::runtime_error(message) {}
};
