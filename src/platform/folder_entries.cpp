#include "platform/folder_entries.h"

namespace {
// The values that Windows gives them.
constexpr uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr uint32_t TAG_NONE = 0;
constexpr uint32_t TAG_MOUNT_POINT = 0xA0000003;  // a junction or a mounted volume
constexpr uint32_t TAG_SYMLINK = 0xA000000C;
}  // namespace

FolderEntryKind windows_entry_kind(uint32_t attributes, uint32_t reparse_tag) {
  if (attributes & ATTRIBUTE_REPARSE_POINT) {
    if (reparse_tag == TAG_SYMLINK || reparse_tag == TAG_MOUNT_POINT || reparse_tag == TAG_NONE) {
      return FolderEntryKind::Link;
    }
  }
  return (attributes & ATTRIBUTE_DIRECTORY) ? FolderEntryKind::Folder : FolderEntryKind::Other;
}
