#include "client/layout.h"

#include <algorithm>
#include <optional>

#include "model/fs/files.h"
#include "model/core/text.h"
#include "model/paths.h"
#include "model/core/uuid.h"

namespace client::layout {

namespace fs = std::filesystem;

fs::path state_dir(const fs::path& folder) { return folder / model::state_dir_name; }

fs::path lock_file(const fs::path& state_dir) { return state_dir / "client.lock"; }
fs::path state_file(const fs::path& state_dir) { return state_dir / "state.json"; }
fs::path status_file(const fs::path& state_dir) { return state_dir / "status.json"; }

fs::path downloads_dir(const fs::path& state_dir) { return state_dir / "downloads"; }

fs::path staged_file(const fs::path& state_dir, std::string_view hash) { return downloads_dir(state_dir) / hash; }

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

// A conflict name is the stem, the tag and the extension: the stem cut to its first 70
// characters, and further, at a character boundary, until the name fits in one path
// component and the whole path in the path limit. The tag (device and UUID) and the
// extension stay whole.
struct ConflictNameParts {
  std::string_view stem;  // cut to 70 characters only
  std::string extension;  // with its leading ".", or empty
};

// What follows a name's last dot is its extension only when it looks like a file type:
// anything longer (the rest of "Minutes 12.03 …") is part of the name, cut with it.
bool short_extension(std::string_view extension) {
  return extension.size() <= longest_kept_extension && extension.find(' ') == std::string_view::npos;
}

ConflictNameParts conflict_name_parts(std::string_view name) {
  std::string_view stem = name;
  std::optional<std::string_view> extension;
  std::size_t dot = name.rfind('.');
  if (name != ".." && dot != std::string_view::npos && dot != 0 && short_extension(name.substr(dot + 1))) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  if (!model::is_utf8(stem)) stem = "file";

  ConflictNameParts parts;
  parts.stem = model::first_code_points(stem, conflict_stem_characters);
  if (extension) parts.extension = "." + std::string(*extension);
  return parts;
}

std::string conflict_tag(std::string_view device, std::string_view uuid) {
  return " (conflict " + std::string(device) + " " + std::string(uuid) + ")";
}

// The path of the conflict name in `directory` (empty: the folder itself), when at least
// one character of the stem fits there.
std::optional<std::string> conflict_name_in(std::string_view directory, const ConflictNameParts& parts,
                                            std::string_view tag) {
  std::string prefix = directory.empty() ? std::string() : std::string(directory) + "/";
  std::size_t fixed = tag.size() + parts.extension.size();
  std::size_t path_room = model::largest_path - std::min(prefix.size(), model::largest_path);
  std::size_t limit = std::min(model::largest_component, path_room);
  std::string_view stem = model::cut_to_characters(parts.stem, limit > fixed ? limit - fixed : 0);
  if (stem.empty()) return std::nullopt;
  return prefix + std::string(stem) + std::string(tag) + parts.extension;
}

std::string_view parent_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The conflict path in `within` or, where the name does not fit there, in the nearest
// directory above it where it does; the folder itself takes it in any case.
std::string conflict_name(std::string_view within, const ConflictNameParts& parts, std::string_view tag) {
  for (std::string_view directory = within; !directory.empty(); directory = parent_of(directory))
    if (std::optional<std::string> name = conflict_name_in(directory, parts, tag)) return *name;
  return conflict_name_in("", parts, tag).value_or(std::string(tag) + parts.extension);
}

}  // namespace

model::Result<std::string> conflict_path(std::string_view path, std::string_view device, std::string_view uuid) {
  return conflict_path_in(path, parent_of(path), device, uuid);
}

model::Result<std::string> conflict_path_in(std::string_view path, std::string_view within, std::string_view device,
                                            std::string_view uuid) {
  std::string result = conflict_name(within, conflict_name_parts(name_of(path)), conflict_tag(device, uuid));
  if (!model::is_utf8(result)) return model::fail("invalid conflict filename");
  return result;
}

bool is_conflict_copy(std::string_view candidate, std::string_view path) {
  return is_conflict_copy_in(candidate, path, parent_of(path));
}

bool is_conflict_copy_in(std::string_view candidate, std::string_view path, std::string_view within) {
  ConflictNameParts parts = conflict_name_parts(name_of(path));
  const std::string closing = ")" + parts.extension;
  std::string_view name = name_of(candidate);
  if (!name.ends_with(closing)) return false;
  // "<stem> (conflict <device> <uuid>": the device is what lies between the last opening
  // of the tag and the UUID.
  std::string_view opened = name.substr(0, name.size() - closing.size());
  constexpr std::string_view opening = " (conflict ";
  constexpr std::size_t uuid_length = 36;
  std::size_t at = opened.rfind(opening);
  if (at == std::string_view::npos || opened.size() < at + opening.size() + uuid_length + 2) return false;
  std::string_view uuid = opened.substr(opened.size() - uuid_length);
  if (opened[opened.size() - uuid_length - 1] != ' ' || model::parse_uuid(uuid) != std::string(uuid)) return false;
  std::string_view device = opened.substr(at + opening.size(), opened.size() - uuid_length - 1 - at - opening.size());
  return conflict_name(within, parts, conflict_tag(device, uuid)) == candidate;
}

}  // namespace client::layout
