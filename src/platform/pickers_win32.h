// The Windows side of the pickers, open to tests: owners of COM pointers and
// COM strings, and the dialog made ready without being shown (showing it
// would block a test).
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <string>
#include <utility>

#include "platform/com_apartment_win32.h"
#include "platform/result.h"

// Owns one reference to a COM object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a call that hands out a new reference; drops the one held.
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Owns a string that COM allocated with CoTaskMemAlloc.
class CoTaskMemText {
 public:
  CoTaskMemText() = default;
  ~CoTaskMemText() { CoTaskMemFree(p_); }
  CoTaskMemText(const CoTaskMemText&) = delete;
  CoTaskMemText& operator=(const CoTaskMemText&) = delete;

  const wchar_t* get() const { return p_; }
  wchar_t** put() {
    CoTaskMemFree(p_);
    p_ = nullptr;
    return &p_;
  }

 private:
  wchar_t* p_ = nullptr;
};

enum class PickerKind { DiscImage, Folder };

// The system's file-open dialog with the title, the options of the kind (a
// file system folder for Folder; one existing file for DiscImage, with the
// one "Disc image" filter for *.iso), not shown. Needs a COM apartment.
Result<ComPtr<IFileOpenDialog>> make_picker_dialog(PickerKind kind, const std::string& title);
