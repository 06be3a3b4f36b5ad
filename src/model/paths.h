#pragma once
// Relative paths of a sync folder: which exist, when two of them would be one file on a
// Mac (whose file system ignores case and Unicode normalisation), and how one is turned
// safely into a location inside the folder.
//
// A relative path is UTF-8 text of 1 to 2048 bytes, components of 1 to 240 bytes
// separated by "/". Paths are compared and ordered by their bytes everywhere.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/core/error.h"

namespace model {

inline constexpr std::size_t largest_path = 2048;
inline constexpr std::size_t largest_component = 240;
// The client's state directory, refused as a path component in any case mix.
inline constexpr std::string_view state_dir_name = ".verrow";

// The portable relative-path rule, checked in this order; errors have no cause:
// length 1-2048, no leading "/", no backslash, no control character (U+0000-U+001F,
// U+007F-U+009F): "unsupported path"; then per component, left to right: empty, ".",
// ".." or over 240 bytes: "unsupported path component"; ending in space or ".", or
// holding ":": "filename is not portable to macOS"; folding to ".verrow" or starting
// with ".verrow-": "reserved path".
Status validate_path(std::string_view rel);

// The comparison key of names: NFC, then each character's full lowercase mapping on its
// own (no context, no language). Equal keys mean one file on a Mac. Never stored or sent.
// Bytes that are not UTF-8 are kept as they are. ASCII text needs no Unicode tables.
// Aborts the process (model::fatal) when ICU's data cannot be used at all (a missing data
// file or memory exhaustion): no key could be right then, and every path check relies on one.
std::string fold_key(std::string_view text);

// Checks a set of paths in the caller's order: each path valid (validate_path's error
// unchanged); no two spellings of one fold key among all path prefixes ("case or Unicode
// filename collision: {first seen} and {this one}"); then no proper prefix of a path
// folding like a file ("file/directory collision at {the deeper path}"). Empty is valid.
Status validate_path_set(const std::vector<std::string>& paths);

struct FoldedPath;  // a path's fold key and its prefixes (paths.cc)

// A set of paths that passed validate_path_set, held with the fold keys of all their
// prefixes so that one more path is checked against it in the time of that path alone.
class PathSet {
 public:
  // The set of `paths`, or validate_path_set's error for them.
  static Result<PathSet> of(const std::vector<std::string>& paths);

  // Whether the held paths with `path` added pass validate_path_set, in the order "every
  // held path but `path` in byte order, then `path`", with that check's error. `path`
  // must be valid; it may be held already.
  Status check_added(std::string_view path) const;
  // Adding a held path or removing one that is not held changes nothing.
  void insert(const std::string& path);
  void erase(const std::string& path);

 private:
  struct Prefix {
    std::string spelling;   // the one spelling of this fold key among the held paths
    std::size_t paths = 0;  // held paths that have it as a prefix
  };
  Status check_spellings(std::string_view path, const FoldedPath& folded) const;
  void insert(const std::string& path, const FoldedPath& folded);

  std::map<std::string, Prefix, std::less<>> prefixes_;  // by fold key
  std::set<std::string, std::less<>> paths_;
};

// `root` / `rel` after checking `rel` with validate_path and every existing step of the
// way without following symbolic links: `root` must be a directory ("sync folder missing
// or replaced"), no step a symbolic link ("symlink refused: {path so far}"), every parent
// a directory ("parent is not directory"), the target absent or a regular file ("target
// is not regular file"). With `create_parents`, missing parents are made one by one with
// the default mode (0777 less the umask); they stay when a later step fails. File system
// errors are returned unchanged. Answers for the moment of its queries only.
Result<std::filesystem::path> checked_join(const std::filesystem::path& root, std::string_view rel,
                                           bool create_parents);

// As checked_join without creating parents, but a directory is accepted as the target too
// (a symbolic link still is not): for the step that clears an emptied directory out of
// the way of a file.
Result<std::filesystem::path> checked_join_clearable(const std::filesystem::path& root, std::string_view rel);

// As checked_join without creating parents, for a look at the file at `rel`: none when no
// regular file can be there, because a step of the way is not a directory or `rel` itself
// is something else (a directory that replaced the file, say). Symbolic links and a
// replaced folder are still refused with checked_join's errors.
Result<std::optional<std::filesystem::path>> checked_lookup(const std::filesystem::path& root, std::string_view rel);

}  // namespace model
