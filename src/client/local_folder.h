#pragma once
// The sync folder as the looks of one pass see it: its path, and the listings of its
// directories read so far. A file system that ignores case finds Notes.txt when asked for
// notes.txt; only the listing tells which spelling is on disk, and a pass asks that of the
// same directories over and over, so each listing is read once per pass.

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "model/core/error.h"

namespace client {

class LocalFolder {
 public:
  explicit LocalFolder(std::filesystem::path root) : root_(std::move(root)) {}
  LocalFolder(const LocalFolder&) = delete;
  LocalFolder& operator=(const LocalFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Whether each component of the relative path `rel` is listed under exactly its
  // spelling in the directory above it. A listing that lacks a name is read again before
  // that counts, so a name added since it was read is found; a name gone since is still
  // taken as listed, which a look notices when it finds no file. Errors: the system's
  // error of a listing.
  model::Result<bool> spelled_as(std::string_view rel) const;

  // Lets every listing go: a new pass starts.
  void forget();

  // Gives the relative directory `dir` and each directory above it that the volume finds
  // only under another spelling (it ignores case, and lists Docs where docs was asked for)
  // the spelling of `dir`, by a rename in case only, and flushes its parent: a file
  // received as docs/a.txt then lands in docs, as the server names it. A directory missing
  // on the way is left to be made; one that is something else, to the checked join to
  // refuse. Returns whether it renamed any. Errors: the system's error of a listing, the
  // rename or the flush.
  model::Result<bool> respell_directory(std::string_view dir);

 private:
  using Names = std::set<std::string, std::less<>>;
  // The listing of the directory `dir` (relative, empty for the folder itself), read now.
  model::Result<Names> read(const std::string& dir) const;
  // Whether `dir` lists `name`, from the listing held or, when that lacks it, read again.
  // Called with `mutex_` held.
  model::Result<bool> lists(const std::string& dir, std::string_view name) const;

  std::filesystem::path root_;
  // Guards `listed_`: the looks of a transfer's side thread use it too.
  mutable std::mutex mutex_;
  mutable std::map<std::string, Names, std::less<>> listed_;
};

}  // namespace client
