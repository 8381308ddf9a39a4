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
  Link,    // a symbolic link or a junction, whatever it points at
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

// What a Windows listing's attributes and reparse tag make of an entry. Only
// symbolic links and junctions are links: a folder with another reparse
// point (a cloud storage placeholder and the like) is an ordinary folder to
// its owner. A reparse point without a tag (0, which no real one has; Wine
// shows the links of the file system underneath it so) is taken for a link,
// so that it is never followed. The tag counts only when the reparse point
// attribute is set.
FolderEntryKind windows_entry_kind(uint32_t attributes, uint32_t reparse_tag);
