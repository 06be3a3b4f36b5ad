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
#include "model/fs/files.h"
#include "model/block_reader.h"
#include "model/core/hash.h"
#include "model/core/text.h"
#include "model/fs/modification_time.h"
#include "model/paths.h"
#include "model/core/side_thread.h"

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
// one on a side thread while the next is described on the walk's own, each with a block
// reader of its own. The threads and buffers live as long as the walk. A result counts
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
    side_.wait();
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

namespace {

// The file `path` as a look at it starts: a regular file, open for reading.
struct Opened {
  struct stat before {};
  model::FileDescriptor fd{-1};
};

model::Result<Opened> open_regular(const std::filesystem::path& path) {
  Opened opened;
  opened.before = VERROW_TRY(query(path));
  if (!S_ISREG(opened.before.st_mode)) return model::fail("not a regular file: " + path.string());
  opened.fd = VERROW_TRY(model::open_for_reading(path));
  return opened;
}

// The file's blocks from its start to its end, for `reader`; read ahead from the size on
// where that is worth a thread's hand-over.
model::BlockReader::Job file_job(const Opened& opened, model::Hashes hashes) {
  return {.read = [fd = opened.fd.get()](std::size_t index, std::span<char> buffer) {
            return model::read_up_to_at(fd, index * model::chunk_size, buffer.first(model::chunk_size));
          },
          .until_short = true,
          .hashes = hashes,
          .ahead = opened.before.st_size >= beside_from};
}

// The file must be as it was when the look began: same size, same modification time, and
// every byte of that size read.
model::Status check_unchanged(const std::filesystem::path& path, const struct stat& before, std::uint64_t bytes_read) {
  auto after = VERROW_TRY(query(path));
  timespec t0 = model::modification_time(before), t1 = model::modification_time(after);
  if (!valid_time(t0) || !valid_time(t1)) return model::fail("invalid timestamp");
  if (before.st_size != after.st_size || !same_time(t0, t1) || bytes_read != static_cast<std::uint64_t>(before.st_size))
    return model::fail("file changed while scanning; retrying later");
  return {};
}

}  // namespace

model::Result<model::Content> describe(const std::filesystem::path& path, const BlockHook& after_block) {
  model::BlockReader reader;
  return describe(reader, path, model::Hashes::both, after_block);
}

model::Result<model::Content> describe(model::BlockReader& reader, const std::filesystem::path& path,
                                       model::Hashes hashes, const BlockHook& after_block) {
  Opened opened = VERROW_TRY(open_regular(path));
  model::StopReading stop(reader);
  reader.start(file_job(opened, hashes));
  model::Content content;
  std::uint64_t bytes_read = 0;
  while (std::optional<model::BlockReader::Block> block = VERROW_TRY(reader.next())) {
    bytes_read += block->bytes.size();
    if (hashes != model::Hashes::whole) content.chunks.push_back(std::move(block->id));
    reader.release(*block);
    if (after_block) after_block(bytes_read);
  }
  VERROW_TRY(check_unchanged(path, opened.before, bytes_read));
  if (hashes != model::Hashes::chunk_ids) content.hash = reader.whole();
  content.size = bytes_read;
  return content;
}

bool equal_by(const model::Content& looked, const model::Content& known, model::Hashes hashes) {
  if (looked.size != known.size) return false;
  if (hashes != model::Hashes::whole && looked.chunks != known.chunks) return false;
  return hashes == model::Hashes::chunk_ids || looked.hash == known.hash;
}

model::Result<bool> holds(model::BlockReader& reader, const std::filesystem::path& path, const model::Content& known,
                          model::Hashes hashes) {
  Opened opened = VERROW_TRY(open_regular(path));
  // Contents of different sizes differ whatever their bytes.
  if (static_cast<std::uint64_t>(opened.before.st_size) != known.size) return false;
  model::StopReading stop(reader);
  model::BlockReader::Job job = file_job(opened, hashes);
  if (hashes != model::Hashes::whole) job.expected.assign(known.chunks.begin(), known.chunks.end());
  reader.start(std::move(job));
  std::uint64_t bytes_read = 0;
  std::size_t blocks = 0;
  while (std::optional<model::BlockReader::Block> block = VERROW_TRY(reader.next())) {
    // The first block that differs settles it; the rest is not read.
    if (!block->matches || (hashes != model::Hashes::whole && block->index >= known.chunks.size())) return false;
    bytes_read += block->bytes.size();
    ++blocks;
    reader.release(*block);
  }
  VERROW_TRY(check_unchanged(path, opened.before, bytes_read));
  if (hashes == model::Hashes::whole) return reader.whole() == known.hash;
  if (blocks != known.chunks.size()) return false;
  return hashes == model::Hashes::chunk_ids || reader.whole() == known.hash;
}

namespace {

// The file that a look at `rel` finds: none when nothing is there, when a directory or a
// file in a parent's place stands in the way, or when a file system that ignores case
// finds it only under another spelling (Notes.txt asked for as notes.txt: that file is
// another path's, and this one has none).
model::Result<std::optional<std::filesystem::path>> local_file(const std::filesystem::path& folder,
                                                               std::string_view rel) {
  auto path = VERROW_TRY(model::checked_lookup(folder, rel));
  if (!path) return std::optional<std::filesystem::path>();
  struct stat st {};
  // Whatever stops the query (a missing parent included) means there is no file to look at.
  if (stat(path->c_str(), &st) != 0) return std::optional<std::filesystem::path>();
  if (!VERROW_TRY(listed_as_spelled(*path))) return std::optional<std::filesystem::path>();
  return path;
}

}  // namespace

model::Result<std::optional<model::Content>> describe_local(model::BlockReader& reader,
                                                            const std::filesystem::path& folder, std::string_view rel,
                                                            model::Hashes hashes) {
  auto path = VERROW_TRY(local_file(folder, rel));
  if (!path) return std::optional<model::Content>();
  return std::optional<model::Content>(VERROW_TRY(describe(reader, *path, hashes)));
}

model::Result<bool> holds_local(model::BlockReader& reader, const std::filesystem::path& folder, std::string_view rel,
                                const std::optional<model::Content>& known, model::Hashes hashes) {
  auto path = VERROW_TRY(local_file(folder, rel));
  if (!path) return !known.has_value();
  if (!known) return false;
  return holds(reader, *path, *known, hashes);
}

}  // namespace client
