// Turns a C function pointer into a Thunk: each parameter is taken from the
// parsed values by its C type.
#pragma once

#include <limits>
#include <type_traits>
#include <utility>

#include "calls/calls.h"
#include "ktic.h"

namespace ktic::calls::detail {

template <class T>
T arg(Value &v) {
  using P = std::remove_cv_t<std::remove_pointer_t<T>>;
  if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(v.num);
  } else if constexpr (std::is_same_v<P, unsigned char>) {
    return v.bytes.data();
  } else if constexpr (std::is_same_v<P, char>) {
    if constexpr (std::is_const_v<std::remove_pointer_t<T>>) {
      return v.text.c_str();
    } else {
      return reinterpret_cast<char *>(v.bytes.data());
    }
  } else if constexpr (std::is_integral_v<P> && sizeof(P) == 2) {
    return reinterpret_cast<T>(&v.out16);
  } else {
    static_assert(std::is_integral_v<P> && sizeof(P) == 4, "unsupported argument type");
    return reinterpret_cast<T>(&v.out32);
  }
}

// An integer argument must fit its C type (16 bits in the Windows build):
// cut, it would address something the caller never asked for.
template <class T>
bool fits(const Value &v) {
  if constexpr (std::is_integral_v<T> && sizeof(T) >= sizeof(long long)) {
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    return v.num >= static_cast<long long>(std::numeric_limits<T>::min()) &&
           v.num <= static_cast<long long>(std::numeric_limits<T>::max());
  } else {
    return true;
  }
}

template <auto Fn, class R, class... P, size_t... I>
long long invoke(std::vector<Value> &v, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    Fn(arg<P>(v[I])...);
    return 0;
  } else {
    return static_cast<long long>(Fn(arg<P>(v[I])...));
  }
}

template <class... P, size_t... I>
bool fits_all(const std::vector<Value> &v, std::index_sequence<I...>) {
  return (fits<P>(v[I]) && ...);
}

template <auto Fn, class R, class... P>
Thunk make(R (*)(P...)) {
  return [](std::vector<Value> &v) -> long long {
    if (v.size() != sizeof...(P)) return KT_ERR_LENGTH;
    if (!fits_all<P...>(v, std::index_sequence_for<P...>{})) return KT_ERR_LENGTH;
    return invoke<Fn, R, P...>(v, std::index_sequence_for<P...>{});
  };
}

// Whether a row's argument letter fits the C parameter it stands for.
template <class T>
constexpr bool letter_fits(char k) {
  using P = std::remove_pointer_t<T>;
  using B = std::remove_cv_t<P>;
  constexpr bool bytes = std::is_pointer_v<T> && (std::is_same_v<B, unsigned char> || std::is_same_v<B, char>);
  switch (k) {
    case 'h':
    case 'n':
      return std::is_integral_v<T>;
    case 'x':
      return bytes && std::is_const_v<P>;
    case 'o':
      return bytes && !std::is_const_v<P>;
    case 'r':
      return std::is_pointer_v<T> && !std::is_const_v<P> && std::is_integral_v<B> && sizeof(B) >= 2;
    case 's':
      return bytes && std::is_const_v<P>;
    default:
      return false;
  }
}

// One letter per parameter, each fitting its parameter's type.
template <class R, class... P>
constexpr bool kinds_match(const char *kinds, R (*)(P...)) {
  size_t n = 0;
  while (kinds[n]) ++n;
  if (n != sizeof...(P)) return false;
  size_t i = 0;
  return (letter_fits<P>(kinds[i++]) && ... && true);
}

template <bool kMatch>
struct CheckedKinds {
  static_assert(kMatch, "a row's argument letters do not match its function's parameters");
  static constexpr bool value = kMatch;
};

}  // namespace ktic::calls::detail

// A thunk for the exported function f.
#define KTIC_THUNK(f) ::ktic::calls::detail::make<&f>(&f)
// A row's name and argument letters: the name is the function's, and the
// letters must match its parameters, one each, or the table does not
// compile.
#define KTIC_OP(f, kinds) \
  #f, (::ktic::calls::detail::CheckedKinds<::ktic::calls::detail::kinds_match(kinds, &f)>::value ? kinds : kinds)
