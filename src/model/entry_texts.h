#pragma once
// The pretty JSON text of a record whose member "files" maps paths to entries (a store's
// Manifest, a folder's LocalState), kept entry by entry. Such a file is written whole after
// every change of one entry; keeping each entry's written form makes that rewrite cost the
// copying of the text and the writing of the changed entry alone.

#include <cstddef>
#include <map>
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
  // the held entries as its "files"; `shell.files` must be empty. Fails like json::write.
  // The text lives in a buffer kept for the next call and is valid until then.
  template <class Record>
  Result<std::string_view> text(const Record& shell) {
    std::string head;
    json::Writer writer(head, json::Layout::pretty);
    json::write_from(writer, shell);
    if (writer.error()) return fail(*writer.error());
    return assemble(head);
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
  std::string_view assemble(std::string_view head);

  std::vector<Slot> slots_;
  std::vector<std::size_t> ends_;  // one past the last byte of piece k in `body_`
  std::string body_;
  std::string buffer_;
};

}  // namespace model
