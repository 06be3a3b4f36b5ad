#include "client/scan.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "client/looks.h"
#include "model/block_reader.h"
#include "model/content.h"
#include "model/core/side_thread.h"
#include "model/core/text.h"
#include "model/fs/files.h"
#include "model/paths.h"

namespace client {
namespace {

bool skipped(std::string_view name, bool top) {
  return (top && name == model::state_dir_name) || name == ".DS_Store" || name.starts_with(model::temp_prefix);
}

// Describes the files a walk meets and adds them to the scan, two large files at a time:
// one on a side thread while the next is described on the walk's own, each with a block
// reader of its own. The threads live as long as the walk. A result counts
// in the order the walk met its file, so the failure returned is always the first in that
// order, whichever describe finished first.
class Describer {
 public:
  Describer(LocalScan& scan, const std::shared_ptr<model::BufferPool>& buffers)
      : scan_(scan), own_reader_(2, buffers), beside_reader_(2, buffers) {}
  Describer(const Describer&) = delete;
  Describer& operator=(const Describer&) = delete;
  ~Describer() { (void)settle(); }

  model::Status add(std::string rel, std::filesystem::path path, const struct stat& st) {
    if (!beside_ && static_cast<std::uint64_t>(st.st_size) >= read_beside_from) {
      beside_.emplace(Beside{.rel = std::move(rel), .path = std::move(path)});
      side_.begin([this, b = &*beside_] { b->content = describe(beside_reader_, b->path); });
      return {};
    }
    model::Result<model::Content> content = describe(own_reader_, path);
    VERROW_TRY(settle());  // the file beside came first
    if (!content) return model::fail(content.error().naming(rel));
    scan_.insert_or_assign(std::move(rel), std::move(*content));
    return {};
  }

  // Waits for the file beside, if any, and adds it; its failure is returned.
  model::Status settle() {
    if (!beside_) return {};
    model::Status waited = side_.wait();
    Beside done = std::move(*beside_);
    beside_.reset();
    if (!waited) return model::fail(waited.error().naming(done.rel));
    if (!done.content) return model::fail(done.content.error().naming(done.rel));
    scan_.insert_or_assign(std::move(done.rel), std::move(*done.content));
    return {};
  }

 private:
  struct Beside {
    std::string rel;
    std::filesystem::path path;
    model::Result<model::Content> content = model::Content{};
  };
  LocalScan& scan_;
  std::optional<Beside> beside_;
  model::BlockReader own_reader_;
  model::BlockReader beside_reader_;
  model::SideThread side_;  // last: it goes first, once the file beside is settled
};

// The walk itself, feeding every regular file to `files`.
model::Status walk_into(const std::filesystem::path& folder, const std::filesystem::path& directory,
                        Describer& files);

}  // namespace

model::Result<LocalScan> scan(const std::filesystem::path& folder, const std::shared_ptr<model::BufferPool>& buffers) {
  auto st = VERROW_TRY(query_entry(folder));
  if (!S_ISDIR(st.st_mode)) return model::fail("sync folder unavailable; refusing to interpret as deletions");
  LocalScan found;
  {
    Describer files(found, buffers);
    model::Status walked = walk_into(folder, folder, files);
    // A file met before the walk's own failure may have failed too, and then came first.
    VERROW_TRY(files.settle());
    VERROW_TRY(std::move(walked));
  }
  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (const auto& [rel, content] : found) paths.push_back(rel);
  VERROW_TRY(model::validate_path_set(paths));
  return found;
}

namespace {

// `result`, its error naming the relative path `rel` it is about.
template <class T>
model::Result<T> about(model::Result<T> result, std::string_view rel) {
  if (!result) return std::unexpected(result.error().naming(rel));
  return result;
}

model::Status walk_into(const std::filesystem::path& folder, const std::filesystem::path& directory,
                        Describer& files) {
  std::filesystem::path below = directory.lexically_relative(folder);
  bool top = below.empty() || below == ".";
  std::string prefix = top ? std::string() : below.generic_string() + "/";

  // The folder itself is named by no relative path; what is in it is.
  auto listed = model::list_directory(directory);
  auto names = VERROW_TRY(top ? std::move(listed) : about(std::move(listed), below.generic_string()));
  for (const std::string& name : names) {
    if (!model::is_utf8(name)) {
      model::Error refused("non-UTF8 filename");
      // The name cannot be shown as text; its directory can.
      return model::fail(top ? refused : refused.naming(prefix));
    }
    if (skipped(name, top)) continue;
    std::string rel = prefix + name;
    if (!model::is_utf8(rel)) return model::fail("non-UTF8 path");
    VERROW_TRY(about(model::validate_path(rel), rel));
    std::filesystem::path path = directory / name;
    auto st = VERROW_TRY(about(query_entry(path), rel));
    if (S_ISDIR(st.st_mode)) {
      VERROW_TRY(walk_into(folder, path, files));
    } else if (S_ISREG(st.st_mode)) {
      // Refused before any of it is sent: a commit could never describe it.
      if (static_cast<std::uint64_t>(st.st_size) > model::largest_committed_content)
        return model::fail("file is larger than one commit can describe (" +
                           std::to_string(model::largest_committed_content) +
                           " bytes); move it outside the shared folder: " + rel);
      VERROW_TRY(files.add(std::move(rel), std::move(path), st));
    } else if (S_ISLNK(st.st_mode)) {
      return model::fail("symbolic link is unsupported; move it outside the shared folder: " + rel);
    } else {
      return model::fail("unsupported special file: " + rel);
    }
  }
  return {};
}

}  // namespace

}  // namespace client
