#pragma once
// One open paired folder: its configuration, its state, the HTTPS client that trusts only
// its server, and the folder lock, held from `open` until the session is dropped. Every
// folder command opens one session, runs one operation on it and ends.
//
// Threads. One thread calls the session; its members are not thread-safe. The transfers
// (uploader.h, downloader.h) work on threads of their own, which live as long as the
// session: reading and hashing ahead, storing chunks, and one step that finishes a
// transfer (a commit and its record, or an install with its record and `recover`) while
// the calling thread moves the chunks of the next one. The transfers change `state` only
// through `record_base`, `record_pending` and `recover`, and that step and the calling
// thread never touch `state` or state.json at once: the calling thread only sends or
// fetches chunks until the step is over. `state` in memory is the authority while the session runs;
// every step that changes it writes state.json again (whole, atomically) before the next
// step begins, so a process that dies between two steps leaves the last completed step on
// disk.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/decision.h"
#include "client/downloader.h"
#include "client/http_client.h"
#include "client/local_folder.h"
#include "client/records.h"
#include "client/scan.h"
#include "client/uploader.h"
#include "model/account_requests.h"
#include "model/entry_texts.h"
#include "model/core/error.h"
#include "model/block_reader.h"
#include "model/buffer_pool.h"
#include "model/fs/files.h"
#include "model/records.h"

namespace client {

// A transfer a pass expects to make later, whose chunks may go or come ahead.
struct UpcomingTransfer {
  std::string_view path;
  const model::Content* content = nullptr;
};

// One path of a pass with what the pass does with it, decided as the pass begins; `removes`
// when that takes the path away, here or on the server.
struct Planned {
  std::string path;
  Action action = Action::record;
  bool removes = false;
};

// A recovery folder this process made: the content of the path it keeps a copy of.
struct KeptCopy {
  std::string path;
  model::Content content;
  std::filesystem::path folder;
};

// The next upload and the next download a pass expects after a path, if any.
struct TransfersAhead {
  std::optional<UpcomingTransfer> upload;
  std::optional<UpcomingTransfer> download;
};

class Session {
 public:
  // Opens the folder paired by the config file at `config_path`, checking in this order:
  // the file reads as a ClientConfig (the system's error, or "invalid {path}"); protocol 1
  // and an interval of 2 to 3600 seconds ("unsupported client configuration"); the folder
  // is a real directory, not a symbolic link ("sync folder unavailable"); its ".verrow" is
  // a real directory ("client state is missing; refusing to guess", never created here);
  // the folder lock ("another Verrow process is using this folder"); state.json reads as a
  // LocalState; its store id is the invitation's ("local store identity mismatch"); the
  // HTTPS client can be built. Then removes what stopped sessions left half-written
  // (`remove_leftovers`) and finishes or drops a pending replacement (`recover`), whose
  // failure is the failure of `open`. A missing folder or ".verrow" gives the system's
  // error (not found). A failure before `recover` writes nothing.
  static model::Result<Session> open(const std::filesystem::path& config_path);

  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;

  // Writes state.json again after a change of `state.pending` and at most of the entry of
  // `changed` (set or gone) since the last save; everything else must be as last saved
  // (pretty, atomically and durably). Costs the writing of that entry instead of a look at
  // every entry, which a folder of many files would pay on every file.
  model::Status save_change(const std::optional<std::string>& changed = std::nullopt);

  // What the transfers hand back, each saved at once: `entry` as the base entry of `path`
  // (a commit's answer), and a replacement now pending.
  model::Status record_base(const std::string& path, model::Entry entry);
  model::Status record_pending(Pending pending);

  // The sync folder as this pass's looks see it (looks.h).
  const LocalFolder& local_folder() const { return *local_folder_; }

  // One sync pass: finish a pending replacement, scan the folder, fetch the manifest,
  // give local directories the server's spelling where a volume that ignores case keeps
  // another (spellings.h) and then scan again, decide every path (base, local or server), check local and server paths together for
  // collisions (leaving out those the pass removes), carry the decisions out (removals
  // first, then the rest, each in byte order), then write the "synced" status. Any error
  // ends the pass and names the path it came from; paths carried out before it stay done
  // and saved.
  model::Status cycle();

  // The server's manifest, refused unless it is protocol 1 of this folder's store
  // ("server was replaced; refusing automatic sync") and its live paths pass the path-set
  // check.
  model::Result<model::Manifest> fetch_manifest();

  // Makes sure the server holds every chunk of `chunks`, read afresh from the file at
  // `path` (one HEAD each, a PUT only when the server answers 404). Bytes that no longer
  // hash to their id: "file changed while uploading; retrying later".
  model::Status upload(std::string_view path, const std::vector<std::string>& chunks);

  // Commits `content` (absent: delete) for `path` against `expected_revision` (absent:
  // the server must have no entry) and returns the server's new entry. A refused revision:
  // "another Mac changed {path}; rescanning next cycle"; any other failure names the path.
  model::Result<model::Entry> commit(const std::string& path, std::optional<std::uint64_t> expected_revision,
                                     const std::optional<model::Content>& content);

  // Installs `target` at `path`: assembles and verifies its content in the downloads
  // directory, checks that the local file is still `expected` (absent: no file) ("file
  // changed before download could be applied"), records the pending replacement and runs
  // `recover`. On success the base entry is `target` and nothing is pending. A failure
  // before the record leaves state.json as it was.
  model::Status download(const std::string& path, const std::optional<model::Content>& expected,
                         const model::Entry& target);

  // Finishes the pending replacement, if any: when the local file already holds the
  // target it only records it; when it still holds the expected content it copies it to a
  // recovery folder (once while this process retries it), looks once more and then moves
  // the staged file in (or removes the file); when the file holds anything else it drops
  // the record and leaves the file. A failure keeps the record, so the next open or pass
  // tries again.
  model::Status recover();

  // Whether the staged file of a pending replacement is to be looked at, or this process
  // has just looked at it (or written it) itself.
  enum class Staged { to_check, just_checked };
  // `recover` with the reader of the calling thread. A replacement this process has just
  // recorded (`just_checked`) is looked at with one hash per look and its staged file is
  // not looked at again; any other gets the full look at every step.
  model::Status recover(model::BlockReader& reader, Staged staged);

  // Keeps the folder in sync until status.json cannot be written, and returns that error;
  // it never returns otherwise. Before each pass the status says "syncing"; a failed pass
  // writes one "Sync paused; retrying: {error and causes}" line to `log` and the "waiting"
  // status; then it sleeps `interval_seconds` from the end of the pass.
  model::Error watch(std::ostream& log);

  // Every committed version of the account, ascending by revision (history.cc).
  model::Result<std::vector<model::HistoryRecord>> history();
  // Commits the content of `revision` again as the path's newest version ("revision not
  // found", "this revision is a deletion; choose an earlier revision") and prints the
  // confirmation sentence on standard output. Touches no local file (history.cc).
  model::Status restore(std::uint64_t revision);

  // The account endpoints, with their statuses turned into this client's own messages
  // (account.cc).
  model::Result<model::AccountInfo> account_info();
  model::Result<model::AccountInfo> account_create(const model::NewAccount& account);
  model::Result<model::AccountInfo> account_password(const model::ChangePassword& change);

  ClientConfig config;       // as read; never written by a session
  std::filesystem::path state_dir;  // <folder>/.verrow
  LocalState state;                 // the content of state.json
  HttpClient http;                  // trusts only the invitation's certificate
  model::LockHandle lock;           // client.lock, held until the session goes

 private:
  // `state.files` as last written (or read, when the session opened), entry by entry, so
  // that a save writes again only the entries that changed.
  model::EntryTexts written_state;
  // The buffers of the scan, the looks and the transfers, given back and taken again for
  // as long as the session lives.
  std::shared_ptr<model::BufferPool> buffers_;
  // The looks of the calling thread at files; the transfers. Behind pointers, so that the
  // session moves while what their threads use stays in place.
  std::unique_ptr<model::BlockReader> looks_;
  // The listings the looks of a pass have read; let go as each pass begins.
  std::unique_ptr<LocalFolder> local_folder_;
  std::unique_ptr<Uploader> uploader_;
  std::unique_ptr<Downloader> downloader_;
  // The recovery folder made for the replacement now pending, reused while this process
  // retries it; a new process makes its own.
  std::optional<KeptCopy> kept_for_pending_;

  Session(ClientConfig config, std::filesystem::path state_dir, LocalState state, HttpClient http,
          model::LockHandle lock);

  model::Status write_state();

  // The steps of a pass (cycle.cc).
  model::Status check_collisions(const LocalScan& local, const model::Manifest& manifest,
                                 const std::set<std::string>& removed) const;
  // Carries out the decision of `step`, sending or fetching ahead the chunks of the
  // transfer of its kind that `ahead` expects next; `removed` holds the paths the pass
  // takes away. Its errors name the path.
  model::Status carry_out(const Planned& step, const LocalScan& local, const model::Manifest& manifest,
                          const std::set<std::string>& removed, const TransfersAhead& ahead);
  model::Status record_in_sync(const std::string& path, const model::Entry& remote);
  model::Status write_status(const SyncStatus& status) const;

  // Keeps the local version of `path` as a conflict copy committed under its own name,
  // then installs the entry of `manifest`; with no server entry it stops with "conflict
  // requires a server entry" once the copy is committed. No copy is made when one of this
  // content is committed already (in `manifest` or a base entry) or lies in the folder as
  // `scanned`, unless the pass removes it (`removed`: the paths the pass takes away, here
  // or on the server). The copy goes beside the file, or above a directory on the way that
  // the server replaced by a file (conflict.cc). Its errors name the path.
  model::Status resolve_conflict(const std::string& path, const model::Content& local,
                                 const model::Manifest& manifest, const LocalScan& scanned,
                                 const std::set<std::string>& removed);
  // Copies `path`, whose content must still be `local`, to a new conflict name in the
  // directory `within`, whole or not at all, and commits the copy.
  model::Status make_conflict_copy(const std::string& path, const std::string& within, const model::Content& local);
  model::Status commit_conflict_copy(const std::string& copy_path, const model::Content& local);

  // The steps of `recover` (recover.cc), each look computing `hashes`.
  model::Status apply_pending(const Pending& pending, const std::optional<model::Content>& current,
                              model::BlockReader& reader, model::Hashes hashes, Staged staged);
  model::Status keep_recovery_copy(const std::string& path, const model::Content& current,
                                   model::BlockReader& reader, model::Hashes hashes);
  // Puts the recovery copy of `path` and its note into the new folder `folder`.
  model::Status build_recovery_folder(const std::filesystem::path& folder, const std::string& path,
                                      const model::Content& current, model::BlockReader& reader,
                                      model::Hashes hashes) const;
  model::Status finish_pending(const Pending& pending);
};

}  // namespace client
