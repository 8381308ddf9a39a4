// Failures travel as values: a result holds either its value or an error text
// in plain English that the caller can show, prefix or wrap.
#pragma once

#include <optional>
#include <string>
#include <utility>

template <class T>
struct [[nodiscard]] Result {
  std::optional<T> value;
  std::string error;

  static Result ok(T v) { return Result{std::optional<T>(std::move(v)), {}}; }
  static Result fail(std::string e) { return Result{std::nullopt, std::move(e)}; }

  explicit operator bool() const { return value.has_value(); }
  T& operator*() { return *value; }
  const T& operator*() const { return *value; }
  T* operator->() { return &*value; }
  const T* operator->() const { return &*value; }
};
