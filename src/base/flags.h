// Two run-time flags as compile-time ones: f is instantiated for each of the
// four cases, so the loop inside it tests neither flag per sample.
#pragma once

#include <type_traits>

namespace kv {

template <class F>
[[gnu::always_inline]] inline void withFlags(bool a, bool b, F&& f) {
  if (a) {
    if (b) {
      f(std::true_type{}, std::true_type{});
    } else {
      f(std::true_type{}, std::false_type{});
    }
  } else if (b) {
    f(std::false_type{}, std::true_type{});
  } else {
    f(std::false_type{}, std::false_type{});
  }
}

}  // namespace kv
