#pragma once
// A fresh directory under the system's temporary folder, removed with its content
// when the object goes.

#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole file content; empty when the file cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes `content` to `path` (plain write, parents created), for fixtures.
void write_file(const std::filesystem::path& path, const std::string& content);
// The file's permission bits (e.g. 0600).
unsigned file_mode(const std::filesystem::path& path);

}  // namespace testing_support
