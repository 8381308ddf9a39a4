// One folder's entries: what a Windows listing's attributes and reparse tag
// make of an entry (a table that runs on every platform), and the listing of
// a real folder.
#include "platform/folder_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/os.h"
#include "support/test_support.h"

namespace {

// Attribute bits and reparse tags as Windows gives them.
constexpr uint32_t DIRECTORY = 0x10;
constexpr uint32_t ARCHIVE = 0x20;
constexpr uint32_t REPARSE_POINT = 0x400;
constexpr uint32_t RECALL_ON_DATA_ACCESS = 0x400000;
constexpr uint32_t TAG_MOUNT_POINT = 0xA0000003;
constexpr uint32_t TAG_SYMLINK = 0xA000000C;
constexpr uint32_t TAG_CLOUD = 0x9000001A;
constexpr uint32_t TAG_CLOUD_6 = 0x9000601A;  // the one OneDrive's folders carry
constexpr uint32_t TAG_DEDUP = 0x80000013;
constexpr uint32_t TAG_WOF = 0x80000017;

TEST(WindowsEntryKind, OnlySymbolicLinksAndJunctionsAreLinks) {
  struct Case {
    const char* name;
    uint32_t attributes;
    uint32_t tag;
    FolderEntryKind kind;
  };
  const Case cases[] = {
      {"a plain folder", DIRECTORY, 0, FolderEntryKind::Folder},
      {"a plain file", ARCHIVE, 0, FolderEntryKind::Other},
      {"no attributes at all", 0, 0, FolderEntryKind::Other},
      {"a symbolic link to a folder", DIRECTORY | REPARSE_POINT, TAG_SYMLINK, FolderEntryKind::Link},
      {"a symbolic link to a file", ARCHIVE | REPARSE_POINT, TAG_SYMLINK, FolderEntryKind::Link},
      {"a junction", DIRECTORY | REPARSE_POINT, TAG_MOUNT_POINT, FolderEntryKind::Link},
      {"a cloud folder", DIRECTORY | REPARSE_POINT, TAG_CLOUD, FolderEntryKind::Folder},
      {"a cloud folder not yet fetched", DIRECTORY | REPARSE_POINT | RECALL_ON_DATA_ACCESS, TAG_CLOUD_6,
       FolderEntryKind::Folder},
      {"a cloud file", ARCHIVE | REPARSE_POINT, TAG_CLOUD_6, FolderEntryKind::Other},
      {"a deduplicated file", ARCHIVE | REPARSE_POINT, TAG_DEDUP, FolderEntryKind::Other},
      {"a compressed file", ARCHIVE | REPARSE_POINT, TAG_WOF, FolderEntryKind::Other},
      // What Wine shows for a folder link of the file system underneath it.
      {"a folder reparse point without a tag", DIRECTORY | REPARSE_POINT, 0, FolderEntryKind::Link},
      // Without the reparse point attribute the tag field means nothing.
      {"a folder with a leftover tag field", DIRECTORY, TAG_SYMLINK, FolderEntryKind::Folder},
      {"a file with a leftover tag field", ARCHIVE, TAG_MOUNT_POINT, FolderEntryKind::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_entry_kind(c.attributes, c.tag), c.kind) << c.name;
  }
}

const FolderEntry* entry_named(const std::vector<FolderEntry>& entries, const std::string& name) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const FolderEntry& e) { return path_text(e.path.filename()) == name; });
  return it == entries.end() ? nullptr : &*it;
}

TEST(ListFolderEntries, FoldersFilesAndNativelyLinks) {
  TempDir dir;
  const fs::path top = dir / "upscaled";
  write_text(top / "a.dds", std::string(1234, 'a'));
  write_text(top / "world" / "b.dds", "b");
  const bool native = std::string(exe_suffix()).empty();
  // Under Wine a program cannot make a link of either kind.
  if (native) fs::create_directory_symlink(top / "world", top / "world link");

  const auto entries = list_folder_entries(top);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), native ? 3u : 2u);
  const FolderEntry* file = entry_named(*entries, "a.dds");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, FolderEntryKind::Other);
  EXPECT_EQ(file->size, 1234u);
  const FolderEntry* folder = entry_named(*entries, "world");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->kind, FolderEntryKind::Folder);
  EXPECT_EQ(folder->path, top / "world");
  if (native) {
    const FolderEntry* link = entry_named(*entries, "world link");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind, FolderEntryKind::Link);
  }

  EXPECT_FALSE(list_folder_entries(top / "a.dds")) << "a file is not a folder";
  EXPECT_FALSE(list_folder_entries(dir / "missing"));
}

}  // namespace
