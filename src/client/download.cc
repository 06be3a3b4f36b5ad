// Bringing the server's version of a path in. The new file is assembled and verified in the
// downloads directory first; only then is the replacement recorded, and `recover` carries
// it out, so a crash at any moment leaves something the next run can finish or drop.

#include <fcntl.h>

#include <optional>
#include <span>
#include <string_view>

#include "client/emptied_directory.h"
#include "client/file_ops.h"
#include "client/layout.h"
#include "client/session.h"
#include "model/content.h"
#include "model/files.h"
#include "model/hash.h"

namespace client {
namespace {

// A chunk cache file read whole into the block buffer; none when it is longer than any
// chunk. The bytes stay valid until the buffer's next use.
model::Result<std::optional<std::string_view>> read_cache_file(const std::filesystem::path& path) {
  FileDescriptor file = VERROW_TRY(open_for_reading(path));
  std::span<char> block = block_buffer();
  std::size_t size = VERROW_TRY(read_block(file.get(), block));
  char more = 0;
  if (VERROW_TRY(read_block(file.get(), std::span<char>(&more, 1))) != 0) return std::nullopt;
  return std::string_view(block.data(), size);
}

}  // namespace

model::Status Session::download(const std::string& path, const std::optional<model::Content>& expected,
                                const model::Entry& target) {
  std::optional<std::filesystem::path> staged;
  if (target.content) {
    // Checked before its hash and chunk ids become file names.
    VERROW_TRY(model::validate_content(*target.content));
    VERROW_TRY(model::private_dir(layout::downloads_dir(state_dir)));
    staged = layout::staged_file(state_dir, target.content->hash);
    bool ready = anything_at(*staged) && VERROW_TRY(describe(*staged)) == *target.content;
    if (!ready) VERROW_TRY(stage(*target.content, *staged));
    // Where no file may be, an emptied directory left by an earlier deletion must not
    // block the new file for good.
    if (!expected) VERROW_TRY(clear_emptied_directory(config.folder, path));
  }
  if (VERROW_TRY(describe_local(path)) != expected)
    return model::fail("file changed before download could be applied");
  state.pending = Pending{.path = path, .expected = expected, .target = target, .staged = staged};
  VERROW_TRY(save_state());
  return recover();
}

// Assembles `content` from its chunks (the cache first, the server for the rest) into a
// fresh file, verifies it and renames it to `staged`.
model::Status Session::stage(const model::Content& content, const std::filesystem::path& staged) {
  VERROW_TRY(model::private_dir(layout::chunk_cache_dir(state_dir)));
  for (const std::string& id : content.chunks) {
    auto cached = layout::chunk_cache_file(state_dir, id);
    if (anything_at(cached)) {
      auto bytes = VERROW_TRY(read_cache_file(cached));
      if (bytes && model::hash(*bytes) == id) continue;
    }
    std::string bytes = VERROW_TRY(fetch_chunk(id));
    VERROW_TRY(model::atomic_bytes(cached, bytes));
  }

  auto assembly = layout::assembly_file(state_dir);
  int fd = ::open(assembly.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return model::fail_errno();
  FileDescriptor file(fd);
  for (const std::string& id : content.chunks) {
    auto bytes = VERROW_TRY(read_cache_file(layout::chunk_cache_file(state_dir, id)));
    if (!bytes) return model::fail("assembled file failed integrity check");
    VERROW_TRY(model::write_all(file.get(), *bytes));
  }
  VERROW_TRY(model::full_flush(file.get()));
  VERROW_TRY(file.close());
  if (VERROW_TRY(describe(assembly)) != content) return model::fail("assembled file failed integrity check");

  std::error_code error;
  std::filesystem::rename(assembly, staged, error);
  if (error) return model::fail_errno(error.value());
  return {};
}

model::Result<std::string> Session::fetch_chunk(const std::string& id) {
  // One byte more than a chunk may hold: a body that reaches it is too long.
  constexpr std::size_t limit = model::chunk_size + 1;
  Response answer = VERROW_TRY(http.get("chunks/" + id, limit));
  VERROW_TRY(expect_success(answer));
  if (answer.body.size() >= limit || model::hash(answer.body) != id)
    return model::fail("download failed integrity check");
  return std::move(answer.body);
}

}  // namespace client
