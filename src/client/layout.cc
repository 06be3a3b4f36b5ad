#include "client/layout.h"

#include <optional>

#include "model/files.h"
#include "model/text.h"
#include "model/paths.h"
#include "model/uuid.h"

namespace client::layout {

namespace fs = std::filesystem;

fs::path state_dir(const fs::path& folder) { return folder / model::state_dir_name; }

fs::path lock_file(const fs::path& state_dir) { return state_dir / "client.lock"; }
fs::path state_file(const fs::path& state_dir) { return state_dir / "state.json"; }
fs::path status_file(const fs::path& state_dir) { return state_dir / "status.json"; }

fs::path downloads_dir(const fs::path& state_dir) { return state_dir / "downloads"; }

fs::path staged_file(const fs::path& state_dir, std::string_view hash) { return downloads_dir(state_dir) / hash; }

fs::path assembly_file(const fs::path& state_dir) { return downloads_dir(state_dir) / model::temporary_name(); }

bool in_downloads(const fs::path& state_dir, const fs::path& staged) {
  // Lexical normal form first: "downloads/../../x" names a file outside, whatever its
  // first components say.
  fs::path inside = downloads_dir(state_dir).lexically_normal();
  fs::path candidate = staged.lexically_normal();
  auto c = candidate.begin();
  for (const fs::path& component : inside) {
    if (component.empty()) continue;  // a trailing separator of the directory itself
    if (c == candidate.end() || *c != component) return false;
    ++c;
  }
  // Something must follow, and it must be a name rather than a trailing separator.
  return c != candidate.end() && !c->empty();
}

fs::path chunk_cache_dir(const fs::path& state_dir) { return downloads_dir(state_dir) / "chunks"; }

fs::path chunk_cache_file(const fs::path& state_dir, std::string_view id) { return chunk_cache_dir(state_dir) / id; }

fs::path recovered_dir(const fs::path& state_dir) { return state_dir / "recovered"; }

fs::path recovery_folder(const fs::path& state_dir, std::uint64_t seconds, std::string_view uuid) {
  return recovered_dir(state_dir) / (std::to_string(seconds) + "-" + std::string(uuid));
}

fs::path recovery_build_folder(const fs::path& state_dir) { return recovered_dir(state_dir) / model::temporary_name(); }

fs::path recovery_copy(const fs::path& recovery_folder) { return recovery_folder / "file"; }
fs::path recovery_note(const fs::path& recovery_folder) { return recovery_folder / "info.json"; }

namespace {

// The first `count` Unicode scalar values of the UTF-8 text `text`.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

// A conflict name is `before` + "<device> <uuid>" + `after`: `before` is the parent, the
// cut stem and " (conflict ", `after` the closing bracket and the extension.
struct ConflictNameParts {
  std::string before;
  std::string after;
};

ConflictNameParts conflict_name_parts(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view parent = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);

  std::string_view stem = name;
  std::optional<std::string_view> extension;
  std::size_t dot = name.rfind('.');
  if (name != ".." && dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  if (!model::is_utf8(stem)) stem = "file";

  ConflictNameParts parts;
  if (!parent.empty()) parts.before = std::string(parent) + "/";
  parts.before += std::string(first_characters(stem, conflict_stem_characters)) + " (conflict ";
  parts.after = ")";
  if (extension) parts.after += "." + std::string(*extension);
  return parts;
}

}  // namespace

model::Result<std::string> conflict_path(std::string_view path, std::string_view device, std::string_view uuid) {
  ConflictNameParts parts = conflict_name_parts(path);
  std::string result = parts.before + std::string(device) + " " + std::string(uuid) + parts.after;
  if (!model::is_utf8(result)) return model::fail("invalid conflict filename");
  return result;
}

bool is_conflict_copy(std::string_view candidate, std::string_view path) {
  ConflictNameParts parts = conflict_name_parts(path);
  if (candidate.size() < parts.before.size() + parts.after.size() || !candidate.starts_with(parts.before) ||
      !candidate.ends_with(parts.after))
    return false;
  std::string_view middle =
      candidate.substr(parts.before.size(), candidate.size() - parts.before.size() - parts.after.size());
  constexpr std::size_t uuid_length = 36;
  // A device id of at least one character, a space, and the UUID as conflict_path writes it.
  if (middle.size() < uuid_length + 2 || middle[middle.size() - uuid_length - 1] != ' ') return false;
  std::string_view uuid = middle.substr(middle.size() - uuid_length);
  return model::parse_uuid(uuid) == std::string(uuid);
}

}  // namespace client::layout
