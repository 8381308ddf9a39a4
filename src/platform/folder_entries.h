// One folder's entries as the system lists them, without opening any of the
// files and without following links: what sizes a folder tree cheaply.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

enum class FolderEntryKind : uint8_t {
  Folder,  // a real folder, not a link to one
  Link,    // a symbolic link or another reparse point, whatever it points at
  Other,   // a file or anything else
};

struct FolderEntry {
  fs::path path;
  FolderEntryKind kind = FolderEntryKind::Other;
  // What the listing reports for the entry itself (for a link: the link,
  // not its target).
  uint64_t size = 0;
};

// The entries of the folder ("." and ".." left out), in the system's order;
// none when the folder cannot be listed. An entry whose facts cannot be read
// is left out.
std::optional<std::vector<FolderEntry>> list_folder_entries(const fs::path& folder);
