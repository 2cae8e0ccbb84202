// Runs a step of a command whose errors are dropped: the viewer keeps the
// state it reached, and no message is shown.
#pragma once

#include <exception>

namespace ktv::shell {

template <typename Step>
void Quietly(Step step) {
  try {
    step();
  } catch (const std::exception&) {
  }
}

}  // namespace ktv::shell
