#pragma once
// Failures are values: every fallible operation returns a Result.
//
// Read a Result with `if (!r)`, `*r`, `r->` and `r.error()`. `value()` throws and needs an
// exception mapping for E, which only error_code has; the bridge never throws its own errors.
// Return a failure with `return fail(error);`: it converts to any Result with that error type,
// also where T could itself be built from E.

#include <string>
#include <type_traits>
#include <utility>

#include <boost/system/result.hpp>

template <class T, class E = std::string>
using Result = boost::system::result<T, E>;

template <class E>
struct Failure {
  E error;

  template <class T>
  operator boost::system::result<T, E>() && {
    return boost::system::result<T, E>(boost::system::in_place_error, std::move(error));
  }
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

inline Failure<std::string> fail(const char* text) { return {std::string(text)}; }
