// Failures travel as values: a result holds either its value or an error text
// in plain English that the caller can show, prefix or wrap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

template <class T>
struct [[nodiscard]] Result {
  std::optional<T> value;
  std::string error;
  // The platform's error code behind error, when the failure had one (for
  // example GetLastError of a process creation); 0 otherwise.
  uint32_t error_code = 0;

  static Result ok(T v) { return Result{std::optional<T>(std::move(v)), {}, 0}; }
  static Result fail(std::string e) { return Result{std::nullopt, std::move(e), 0}; }
  static Result fail(std::string e, uint32_t code) { return Result{std::nullopt, std::move(e), code}; }

  explicit operator bool() const { return value.has_value(); }
  T& operator*() { return *value; }
  const T& operator*() const { return *value; }
  T* operator->() { return &*value; }
  const T* operator->() const { return &*value; }
};
