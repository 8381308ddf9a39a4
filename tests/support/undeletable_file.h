// A file that this process holds open so that nobody can delete it while the
// object lives, the way another program (a scanner, an editor) holds one on
// Windows. Outside Windows an open file never stops a deletion: held() is
// false there and the object does nothing.
#pragma once

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

class UndeletableFile {
 public:
  // Creates the file when missing and holds it.
  explicit UndeletableFile(const fs::path& path);
  ~UndeletableFile();
  UndeletableFile(const UndeletableFile&) = delete;
  UndeletableFile& operator=(const UndeletableFile&) = delete;
  bool held() const;

 private:
  struct Hold;
  std::unique_ptr<Hold> hold_;
};
