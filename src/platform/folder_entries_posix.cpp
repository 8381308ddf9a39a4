/*
 * Lists a folder with readdir and runs lstat on each entry, so that links are reported as links
 * and never followed. Entries that lstat cannot read, such as ones removed in the meantime, are
 * skipped.
 */
#include "platform/folder_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

std::optional<std::vector<FolderEntry>> list_folder_entries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<FolderEntry> entries;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    FolderEntry entry;
    entry.path = folder / d->d_name;
    // lstat: the entry itself, never what a link names.
    struct stat st {};
    if (::lstat(entry.path.c_str(), &st) != 0) continue;
    // An entry that is neither a link nor a folder keeps the default kind, Other.
    if (S_ISLNK(st.st_mode)) {
      entry.kind = FolderEntryKind::Link;
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = FolderEntryKind::Folder;
    }
    // A negative size is reported as 0.
    entry.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}
