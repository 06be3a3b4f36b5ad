#include "client/looks.h"

#include <ctime>
#include <span>

#include "model/content.h"
#include "model/fs/files.h"
#include "model/fs/modification_time.h"
#include "model/paths.h"

namespace client {
namespace {

bool valid_time(const timespec& t) { return t.tv_nsec >= 0 && t.tv_nsec < 1'000'000'000; }

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The file `path` as a look at it starts: a regular file, open for reading.
struct Opened {
  struct stat before {};
  model::FileDescriptor fd{-1};
};

model::Result<Opened> open_regular(const std::filesystem::path& path) {
  Opened opened;
  opened.before = VERROW_TRY(query_entry(path));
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
          .ahead = static_cast<std::uint64_t>(opened.before.st_size) >= read_beside_from};
}

// The file must be as it was when the look began: same size, same modification time, and
// every byte of that size read.
model::Status check_unchanged(const std::filesystem::path& path, const struct stat& before, std::uint64_t bytes_read) {
  auto after = VERROW_TRY(query_entry(path));
  timespec t0 = model::modification_time(before), t1 = model::modification_time(after);
  if (!valid_time(t0) || !valid_time(t1)) return model::fail("invalid timestamp");
  if (before.st_size != after.st_size || !same_time(t0, t1) || bytes_read != static_cast<std::uint64_t>(before.st_size))
    return model::fail("file changed while scanning; retrying later");
  return {};
}

// The file that a look at `rel` finds: none when nothing is there, when a directory or a
// file in a parent's place stands in the way, or when a file system that ignores case
// finds it only under another spelling of a name on the way.
model::Result<std::optional<std::filesystem::path>> local_file(const LocalFolder& folder, std::string_view rel) {
  auto path = VERROW_TRY(model::checked_lookup(folder.root(), rel));
  if (!path) return std::optional<std::filesystem::path>();
  // Whatever stops the query (a missing parent included) means there is no file to look at.
  if (!model::exists_followed(*path)) return std::optional<std::filesystem::path>();
  if (!VERROW_TRY(folder.spelled_as(rel))) return std::optional<std::filesystem::path>();
  return path;
}

}  // namespace

model::Result<struct stat> query_entry(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return model::fail_errno();
  return st;
}

model::Result<model::Content> describe(const std::filesystem::path& path) {
  model::BlockReader reader;
  return describe(reader, path, model::Hashes::both);
}

model::Result<model::Content> describe(model::BlockReader& reader, const std::filesystem::path& path,
                                       model::Hashes hashes) {
  Opened opened = VERROW_TRY(open_regular(path));
  model::StopReading stop(reader);
  reader.start(file_job(opened, hashes));
  model::Content content;
  std::uint64_t bytes_read = 0;
  while (std::optional<model::BlockReader::Block> block = VERROW_TRY(reader.next())) {
    bytes_read += block->bytes.size();
    if (hashes != model::Hashes::whole) content.chunks.push_back(std::move(block->id));
    reader.release(*block);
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

model::Result<std::optional<model::Content>> describe_local(model::BlockReader& reader, const LocalFolder& folder,
                                                            std::string_view rel, model::Hashes hashes) {
  auto path = VERROW_TRY(local_file(folder, rel));
  if (!path) return std::optional<model::Content>();
  return std::optional<model::Content>(VERROW_TRY(describe(reader, *path, hashes)));
}

model::Result<bool> holds_local(model::BlockReader& reader, const LocalFolder& folder, std::string_view rel,
                                const std::optional<model::Content>& known, model::Hashes hashes) {
  auto path = VERROW_TRY(local_file(folder, rel));
  if (!path) return !known.has_value();
  if (!known) return false;
  return holds(reader, *path, *known, hashes);
}

}  // namespace client
