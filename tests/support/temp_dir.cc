/*
 * Creates a uniquely named scratch directory for tests and deletes it again on destruction, with
 * small helpers that read, write and inspect files. The constructor has mkdtemp fill in the
 * pattern's X's and stores the canonical result. The destructor first gives the owner full rights
 * on nested directories and then removes the tree, ignoring every error.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "verrow-test-XXXXXX").string();
  // mkdtemp rewrites the X's in the buffer itself, so afterwards `pattern` names the directory it
  // created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolve symbolic links (e.g. a linked /tmp) so paths compare equal to canonical ones.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  // Errors are collected in `ec` and never thrown, so the destructor cannot throw.
  std::error_code ec;
  // Make every folder writable again so that tests that drop permissions still clean up.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped because permissions() follows them and would change their targets
    // instead.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  // lstat reports a symlink itself rather than its target. A missing path gives 0.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // The 07777 mask keeps the permission bits plus setuid, setgid and sticky, and drops the
  // file-type bits.
  return st.st_mode & 07777;
}

}  // namespace testing_support
