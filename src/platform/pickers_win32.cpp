/*
 * Shows the system's file-open dialog for a disc image or a folder and returns the choice as UTF-8
 * text. show_picker enters a COM apartment, has make_picker_dialog create and set up the dialog,
 * shows it with no owner, then reads the chosen item's file-system path. make_picker_dialog stops
 * at the first failing COM call and reports that call's name and HRESULT, so the dialog can be
 * prepared without being shown.
 */
#include "platform/pickers.h"

#include <cstdio>

#include "platform/pickers_win32.h"
#include "platform/wide_win32.h"

namespace {

template <class T>
Result<T> com_failure(const char* what, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (0x%08lX)", what, static_cast<unsigned long>(hr));
  return Result<T>::fail(text, static_cast<uint32_t>(hr));
}

// Shows the dialog with no owner window and waits until it closes: the
// chosen item's file-system path, none when it was cancelled or failed.
std::optional<std::string> show_picker(PickerKind kind, const std::string& title) {
  // Declared first so that the dialog, item and path, destroyed in reverse order, are all released
  // before the apartment ends.
  const ComApartment apartment;
  Result<ComPtr<IFileOpenDialog>> dialog = make_picker_dialog(kind, title);
  if (!dialog) return std::nullopt;
  if (FAILED((*dialog)->Show(nullptr))) return std::nullopt;
  ComPtr<IShellItem> item;
  if (FAILED((*dialog)->GetResult(item.put())) || !item) return std::nullopt;
  CoTaskMemText path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.put())) || !path.get()) return std::nullopt;
  return from_wide(path.get());
}

}  // namespace

Result<ComPtr<IFileOpenDialog>> make_picker_dialog(PickerKind kind, const std::string& title) {
  using R = Result<ComPtr<IFileOpenDialog>>;
  ComPtr<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.put()));
  if (FAILED(hr)) return com_failure<ComPtr<IFileOpenDialog>>("CoCreateInstance", hr);
  FILEOPENDIALOGOPTIONS options = 0;
  hr = dialog->GetOptions(&options);
  if (FAILED(hr)) return com_failure<ComPtr<IFileOpenDialog>>("GetOptions", hr);
  // Forcing file-system items is what lets SIGDN_FILESYSPATH give a path for whatever the player
  // picks.
  options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
  options |= kind == PickerKind::Folder ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
  hr = dialog->SetOptions(options);
  if (FAILED(hr)) return com_failure<ComPtr<IFileOpenDialog>>("SetOptions", hr);
  hr = dialog->SetTitle(to_wide(title).c_str());
  if (FAILED(hr)) return com_failure<ComPtr<IFileOpenDialog>>("SetTitle", hr);
  if (kind == PickerKind::DiscImage) {
    const COMDLG_FILTERSPEC disc_image{L"Disc image", L"*.iso"};
    hr = dialog->SetFileTypes(1, &disc_image);
    if (FAILED(hr)) return com_failure<ComPtr<IFileOpenDialog>>("SetFileTypes", hr);
  }
  return R::ok(std::move(dialog));
}

std::optional<std::string> pick_disc_image_file(const std::string& title) {
  return show_picker(PickerKind::DiscImage, title);
}

std::optional<std::string> pick_folder(const std::string& title) { return show_picker(PickerKind::Folder, title); }
