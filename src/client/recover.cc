// Carrying out a recorded replacement, whether this process recorded it a moment ago or an
// earlier one died with it pending. The local file is looked at three times (before the
// record, against the recovery copy, and just before the rename or removal), and its old
// content is in a recovery folder before it is touched.

#include <system_error>

#include "client/file_ops.h"
#include "client/records.h"
#include "client/layout.h"
#include "client/looks.h"
#include "client/messages.h"
#include "client/session.h"
#include "model/core/clock.h"
#include "model/fs/files.h"
#include "model/json_file.h"
#include "model/paths.h"
#include "model/core/uuid.h"

namespace client {
namespace {

// Whether `kept`, the recovery folder this process made for the pending replacement, still
// keeps `current` of `path`: its copy is there, a file of that size.
bool still_kept(const std::optional<KeptCopy>& kept, const std::string& path, const model::Content& current) {
  if (!kept || kept->path != path || kept->content != current) return false;
  std::error_code ignored;
  const std::filesystem::path copy = layout::recovery_copy(kept->folder);
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(copy, ignored)) &&
         std::filesystem::file_size(copy, ignored) == current.size;
}

}  // namespace

// A replacement found pending (at open, at the start of a pass) that keeps failing is
// retried every time, and each time has to say which file is stuck. A pass names the
// errors of the replacements it records itself.
model::Status Session::recover() {
  if (!state.pending) return {};
  const std::string path = state.pending->path;
  return messages::about(recover(*looks_, Staged::to_check), path);
}

model::Status Session::recover(model::BlockReader& reader, Staged staged) {
  if (!state.pending) return {};
  const Pending pending = *state.pending;
  // Of one size, equal chunk ids mean an equal whole hash: a replacement recorded a moment
  // ago needs no more. One found pending gets the full look.
  const model::Hashes hashes = staged == Staged::just_checked ? model::Hashes::chunk_ids : model::Hashes::both;
  const std::optional<model::Content> looked =
      VERROW_TRY(client::describe_local(reader, *local_folder_, pending.path, hashes));
  auto is = [&](const std::optional<model::Content>& known) {
    return looked && known ? equal_by(*looked, *known, hashes) : looked.has_value() == known.has_value();
  };
  if (is(pending.target.content)) return finish_pending(pending);  // in place already
  if (is(pending.expected)) {
    VERROW_TRY(apply_pending(pending, pending.expected, reader, hashes, staged));
    return finish_pending(pending);
  }
  // Changed since the replacement was prepared: the change is kept, and the next pass
  // decides again.
  state.pending.reset();
  kept_for_pending_.reset();
  return save_change();
}

model::Status Session::apply_pending(const Pending& pending, const std::optional<model::Content>& current,
                                     model::BlockReader& reader, model::Hashes hashes, Staged staged) {
  // On a volume that ignores case, a directory left under another spelling (Docs for
  // docs/a.txt) would take the file in and keep the old spelling for good. Missing parent
  // directories of a new file are made here.
  if (pending.target.content) {
    const std::size_t slash = pending.path.rfind('/');
    if (slash != std::string::npos) VERROW_TRY(local_folder_->respell_directory(pending.path.substr(0, slash)));
  }
  auto destination = VERROW_TRY(model::checked_join(config.folder, pending.path, true));
  // A replacement may fail after its recovery copy was made, and fail again at every pass
  // (a locked file, a read-only folder): while this process retries it, the copy it made
  // is enough. A new process makes a new one, as a stop may have come at any moment.
  if (current && !still_kept(kept_for_pending_, pending.path, *current))
    VERROW_TRY(keep_recovery_copy(pending.path, *current, reader, hashes));
  if (!VERROW_TRY(holds_local(reader, *local_folder_, pending.path, current, hashes)))
    return model::fail("file changed during replacement");

  if (!pending.target.content) {
    if (model::exists_followed(destination)) {
      std::error_code error;
      std::filesystem::remove(destination, error);
      if (error) return model::fail_errno(error.value());
    }
    return model::flush_directory(destination.parent_path());
  }
  if (!pending.staged) return model::fail("missing staged download");
  // state.json may have been edited by hand: only a verified file of our own downloads
  // directory may take the local file's place.
  if (!layout::in_downloads(state_dir, *pending.staged)) return model::fail("staged download missing or damaged");
  if (staged == Staged::to_check && !VERROW_TRY(holds(reader, *pending.staged, *pending.target.content, hashes)))
    return model::fail("staged download missing or damaged");
  VERROW_TRY(model::rename_file(*pending.staged, destination));
  return model::flush_directory(destination.parent_path());
}

model::Status Session::keep_recovery_copy(const std::string& path, const model::Content& current,
                                          model::BlockReader& reader, model::Hashes hashes) {
  const std::filesystem::path recovered = layout::recovered_dir(state_dir);
  VERROW_TRY(model::private_dir(recovered));
  // Built under a temporary name and renamed into place once its file and note are
  // flushed: a stop or a full disk leaves no folder without its note or with part of the
  // file, and a failed attempt takes its space back at once (or, after a stop, when the
  // folder is next opened).
  const std::filesystem::path building = layout::recovery_build_folder(state_dir);
  const std::filesystem::path folder = layout::recovery_folder(state_dir, model::now(), model::new_uuid());
  model::Status built = build_recovery_folder(building, path, current, reader, hashes);
  if (built) built = model::rename_file(building, folder);
  if (!built) {
    std::error_code ignored;
    std::filesystem::remove_all(building, ignored);
    return built;
  }
  VERROW_TRY(model::flush_directory(recovered));
  kept_for_pending_ = KeptCopy{.path = path, .content = current, .folder = folder};
  return {};
}

model::Status Session::build_recovery_folder(const std::filesystem::path& folder, const std::string& path,
                                             const model::Content& current, model::BlockReader& reader,
                                             model::Hashes hashes) const {
  VERROW_TRY(model::private_dir(folder));
  auto source = VERROW_TRY(model::checked_join(config.folder, path, false));
  auto copy = layout::recovery_copy(folder);
  VERROW_TRY(copy_durably(source, copy));
  if (!VERROW_TRY(holds(reader, copy, current, hashes))) return model::fail("file changed during recovery copy");
  model::json::Value note = VERROW_TRY(recovery_note({.path = path, .content = current, .time = model::now()}));
  // Flushes the folder too, so that both names are durable before the folder is renamed.
  return model::write_json(layout::recovery_note(folder), note);
}

model::Status Session::finish_pending(const Pending& pending) {
  state.files[pending.path] = pending.target;
  state.pending.reset();
  kept_for_pending_.reset();
  return save_change(pending.path);
}

}  // namespace client
