#pragma once
// The pretty JSON text of a record whose member "files" maps paths to entries (a store's
// Manifest, a folder's LocalState), kept entry by entry. Such a file is written whole after
// every change of one entry; keeping each entry's written form makes that rewrite cost the
// writing of the changed entry alone, and the text is handed out in pieces that lie where
// they are kept, to be written one after another without being copied into one.

#include <array>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/core/error.h"
#include "model/json/json.h"
#include "model/records.h"

namespace model {

class EntryTexts {
 public:
  // Writes the piece of one path again, or drops it.
  void set(const std::string& path, const Entry& entry);
  void erase(const std::string& path);
  // Makes the held pieces those of `files`, writing only the entries that differ from the
  // ones held (all of them the first time); returns how many pieces it wrote or dropped.
  std::size_t update(const std::map<std::string, Entry>& files);

  // Exactly the text json::write(record, Layout::pretty) gives for the record `shell` with
  // the held entries as its "files", in pieces to be joined in order; `shell.files` must be
  // empty. Fails like json::write. The pieces are valid until the next call or change.
  template <class Record>
  Result<std::span<const std::string_view>> text(const Record& shell) {
    head_.clear();
    json::Writer writer(head_, json::Layout::pretty);
    json::write_from(writer, shell);
    if (writer.error()) return fail(*writer.error());
    return pieces();
  }

 private:
  // The held entries in the byte order of their paths, each with the end of its piece in
  // `body_`: the pieces, joined by commas, lie in one buffer in that order, so a text is
  // one sequential copy and an edit moves the bytes after it, not a walk over scattered
  // pieces.
  struct Slot {
    std::string path;
    Entry entry;
  };
  static std::string written_piece(const std::string& path, const Entry& entry);
  std::size_t position(std::string_view path) const;
  std::size_t start_of(std::size_t k) const { return k == 0 ? 0 : ends_[k - 1] + 1; }
  void shift_ends(std::size_t from, std::ptrdiff_t by);
  std::span<const std::string_view> pieces();

  std::vector<Slot> slots_;
  std::vector<std::size_t> ends_;  // one past the last byte of piece k in `body_`
  std::string body_;
  std::string head_;  // the shell's text, the entries to go where its "files" are
  std::array<std::string_view, 4> pieces_;
};

}  // namespace model
