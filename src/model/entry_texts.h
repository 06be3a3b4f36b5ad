#pragma once
// The pretty JSON text of a record whose member "files" maps paths to entries (a store's
// Manifest, a folder's LocalState), kept entry by entry. Such a file is written whole after
// every change of one entry; keeping each entry's written form makes that rewrite cost the
// copying of the text and the writing of the changed entry alone.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "model/error.h"
#include "model/json.h"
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
  struct Piece {
    Entry entry;
    std::string text;  // a pretty member two levels deep, without the comma before it
  };
  static std::string written_piece(const std::string& path, const Entry& entry);
  std::string_view assemble(std::string_view head);

  std::map<std::string, Piece, std::less<>> pieces_;
  std::string buffer_;
};

}  // namespace model
