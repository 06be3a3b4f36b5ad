#include "client/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "client/file_ops.h"
#include "model/content.h"
#include "model/files.h"
#include "model/hash.h"
#include "model/text.h"
#include "model/modification_time.h"
#include "model/paths.h"
#include "model/side_thread.h"

namespace client {
namespace {

bool valid_time(const timespec& t) { return t.tv_nsec >= 0 && t.tv_nsec < 1'000'000'000; }

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

model::Result<struct stat> query(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return model::fail_errno();
  return st;
}

// The names in `directory` in the order the system lists them. The listing is taken
// whole and closed before any entry is visited, so a deep tree holds one descriptor at a
// time rather than one per level.
model::Result<std::vector<std::string>> list(const std::filesystem::path& directory) {
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(opendir(directory.c_str()));
  if (!dir) return model::fail_errno();
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return model::fail_errno();
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

// Whether the directory of `path` lists its last component under exactly that spelling.
model::Result<bool> listed_as_spelled(const std::filesystem::path& path) {
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(opendir(path.parent_path().c_str()));
  if (!dir) return model::fail_errno();
  const std::string name = path.filename().string();
  while (true) {
    errno = 0;
    dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return model::fail_errno();
      return false;
    }
    if (name == entry->d_name) return true;
  }
}

bool skipped(std::string_view name, bool top) {
  return (top && name == model::state_dir_name) || name == ".DS_Store" || name.starts_with(model::temp_prefix);
}

// Files from this size on are worth a thread of their own: below it handing one over
// costs about what reading and hashing it does.
constexpr off_t beside_from = 1 << 20;

// Describes the files a walk meets and adds them to the scan, two large files at a time:
// one on a kept side thread while the next is described on the walk's own. A result counts
// in the order the walk met its file, so the failure returned is always the first in that
// order, whichever describe finished first.
class Describer {
 public:
  explicit Describer(LocalScan& scan) : scan_(scan) {}
  Describer(const Describer&) = delete;
  Describer& operator=(const Describer&) = delete;
  ~Describer() { (void)settle(); }

  model::Status add(std::string rel, std::filesystem::path path, const struct stat& st) {
    if (!beside_ && st.st_size >= beside_from) {
      beside_.emplace(Beside{.rel = std::move(rel), .path = std::move(path)});
      side().begin([b = &*beside_] { b->content = describe(b->path); });
      return {};
    }
    model::Result<model::Content> content = describe(path);
    VERROW_TRY(settle());  // the file beside came first
    if (!content) return model::fail(content.error().naming(rel));
    scan_.insert_or_assign(std::move(rel), std::move(*content));
    return {};
  }

  // Waits for the file beside, if any, and adds it; its failure is returned.
  model::Status settle() {
    if (!beside_) return {};
    side().wait();
    Beside done = std::move(*beside_);
    beside_.reset();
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
  static model::SideThread& side() {
    thread_local model::SideThread thread;
    return thread;
  }

  LocalScan& scan_;
  std::optional<Beside> beside_;
};

// The walk itself, feeding every regular file to `files`.
model::Status walk_into(const std::filesystem::path& folder, const std::filesystem::path& directory,
                        Describer& files);

}  // namespace

model::Result<LocalScan> scan(const std::filesystem::path& folder) {
  auto st = VERROW_TRY(query(folder));
  if (!S_ISDIR(st.st_mode)) return model::fail("sync folder unavailable; refusing to interpret as deletions");
  LocalScan found;
  {
    Describer files(found);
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
  auto names = VERROW_TRY(top ? list(directory) : about(list(directory), below.generic_string()));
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
    auto st = VERROW_TRY(about(query(path), rel));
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

model::Result<model::Content> describe(const std::filesystem::path& path, const BlockHook& after_block) {
  auto before = VERROW_TRY(query(path));
  if (!S_ISREG(before.st_mode)) return model::fail("not a regular file: " + path.string());

  model::FileDescriptor fd = VERROW_TRY(model::open_for_reading(path));

  // Two blocks at a time whatever the file's size: one being hashed while the next is read.
  // The memory is two blocks and two hash states.
  std::span<char> buffers[2] = {block_buffer(0), block_buffer(1)};
  model::Sha256 whole;
  model::Content content;
  std::uint64_t bytes_read = 0;
  // A file of one block has its whole-file hash as its only chunk id: hash it once. A
  // larger file needs both hashes of every block, computed side by side.
  const bool single_block = static_cast<std::uint64_t>(before.st_size) <= model::chunk_size;
  thread_local model::SideThread reader;
  model::Result<std::size_t> next = model::read_up_to(fd.get(), buffers[0]);
  for (std::size_t k = 0;; ++k) {
    std::size_t n = VERROW_TRY(std::move(next));
    if (n == 0) break;
    std::string_view block(buffers[k % 2].data(), n);
    std::span<char> ahead = buffers[(k + 1) % 2];
    if (single_block) {
      next = model::read_up_to(fd.get(), ahead);
      whole.update(block);
      content.chunks.emplace_back();  // filled from the whole-file hash below
    } else {
      reader.begin([&] { next = model::read_up_to(fd.get(), ahead); });
      content.chunks.push_back(model::update_and_hash(whole, block));
      reader.wait();
    }
    bytes_read += n;
    if (after_block) after_block(bytes_read);
  }

  auto after = VERROW_TRY(query(path));
  timespec t0 = model::modification_time(before), t1 = model::modification_time(after);
  if (!valid_time(t0) || !valid_time(t1)) return model::fail("invalid timestamp");
  auto size = static_cast<std::uint64_t>(before.st_size);
  if (before.st_size != after.st_size || !same_time(t0, t1) || bytes_read != size)
    return model::fail("file changed while scanning; retrying later");
  content.hash = whole.finish();
  if (single_block && !content.chunks.empty()) content.chunks.front() = content.hash;
  content.size = size;
  return content;
}

model::Result<std::optional<model::Content>> describe_local(const std::filesystem::path& folder,
                                                            std::string_view rel) {
  auto path = VERROW_TRY(model::checked_lookup(folder, rel));
  if (!path) return std::optional<model::Content>();
  struct stat st {};
  // Whatever stops the query (a missing parent included) means there is no file to describe.
  if (stat(path->c_str(), &st) != 0) return std::optional<model::Content>();
  // A file system that ignores case finds Notes.txt when asked for notes.txt: that file is
  // another path's, and this one has none.
  if (!VERROW_TRY(listed_as_spelled(*path))) return std::optional<model::Content>();
  return std::optional<model::Content>(VERROW_TRY(describe(*path)));
}

}  // namespace client
