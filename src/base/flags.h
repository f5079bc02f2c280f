// Run-time flags as compile-time ones, the one way the sample loops take them:
// withFlags(a, b, ..., f) calls f(std::bool_constant<a>{}, std::bool_constant<b>{}, ...),
// so that the loop inside f tests none of the flags per sample.
//
// The cost is code: f is instantiated for every one of the 2^N cases, used or not, so N
// flags make 2^N copies of its loop. A flag earns its place only where its test costs more
// inside the loop than the copies cost in code; flags that exclude each other can send the
// impossible cases to a possible one's instantiation inside f.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kv {

namespace flags_detail {

template <bool... kFixed, class F>
[[gnu::always_inline]] inline void fix(F& f) {
  f(std::bool_constant<kFixed>{}...);
}

template <bool... kFixed, class F, class... Rest>
[[gnu::always_inline]] inline void fix(F& f, bool next, Rest... rest) {
  if (next) {
    fix<kFixed..., true>(f, rest...);
  } else {
    fix<kFixed..., false>(f, rest...);
  }
}

template <std::size_t... kFlag, class Arguments>
[[gnu::always_inline]] inline void fixAll(std::index_sequence<kFlag...>, Arguments arguments) {
  static_assert(
      (std::is_same_v<std::remove_cvref_t<std::tuple_element_t<kFlag, Arguments>>, bool> && ...),
      "withFlags takes bool flags");
  fix(std::get<sizeof...(kFlag)>(arguments), std::get<kFlag>(arguments)...);
}

}  // namespace flags_detail

// The flags first, f last.
template <class... Arguments>
[[gnu::always_inline]] inline void withFlags(Arguments&&... arguments) {
  flags_detail::fixAll(std::make_index_sequence<sizeof...(Arguments) - 1>{},
                       std::forward_as_tuple(arguments...));
}

}  // namespace kv
