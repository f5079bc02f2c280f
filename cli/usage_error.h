// A command line that cannot work: the tool exits with status 2.
#pragma once

#include <stdexcept>

namespace kv::tool {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace kv::tool
