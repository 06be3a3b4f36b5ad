#include "model/entry_texts.h"

#include <cassert>
#include <iterator>

namespace model {
namespace {

// The "files" member of a record written with no entries, at the top level of the pretty
// layout. Written strings hold no raw line feed, so the text cannot occur anywhere else.
constexpr std::string_view empty_files = "\n  \"files\": {}";

}  // namespace

std::string EntryTexts::written_piece(const std::string& path, const Entry& entry) {
  std::string text;
  json::Writer writer(text, json::Layout::pretty, 2);
  writer.key(path);
  json::write_from(writer, entry);
  return text;
}

void EntryTexts::set(const std::string& path, const Entry& entry) {
  pieces_.insert_or_assign(path, Piece{entry, written_piece(path, entry)});
}

void EntryTexts::erase(const std::string& path) { pieces_.erase(path); }

std::size_t EntryTexts::update(const std::map<std::string, Entry>& files) {
  std::size_t changed = 0;
  auto held = pieces_.begin();
  for (const auto& [path, entry] : files) {
    while (held != pieces_.end() && held->first < path) {
      held = pieces_.erase(held);
      ++changed;
    }
    if (held != pieces_.end() && held->first == path) {
      if (!(held->second.entry == entry)) {
        held->second = Piece{entry, written_piece(path, entry)};
        ++changed;
      }
      ++held;
    } else {
      held = std::next(pieces_.emplace_hint(held, path, Piece{entry, written_piece(path, entry)}));
      ++changed;
    }
  }
  changed += static_cast<std::size_t>(std::distance(held, pieces_.end()));
  pieces_.erase(held, pieces_.end());
  return changed;
}

std::string_view EntryTexts::assemble(std::string_view head) {
  std::size_t at = head.find(empty_files);
  assert(at != std::string_view::npos);
  if (pieces_.empty()) {
    buffer_.assign(head);
    return buffer_;
  }
  std::size_t open_end = at + empty_files.size() - 1;  // up to and with the "{"
  // The buffer keeps its room from the last text, which this one outgrows by an entry at most.
  buffer_.clear();
  buffer_.append(head.substr(0, open_end));
  bool first = true;
  for (const auto& [path, piece] : pieces_) {
    if (!first) buffer_ += ',';
    first = false;
    buffer_ += piece.text;
  }
  buffer_ += "\n  }";
  buffer_.append(head.substr(open_end + 1));
  return buffer_;
}

}  // namespace model
