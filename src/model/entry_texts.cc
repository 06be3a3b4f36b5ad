#include "model/entry_texts.h"

#include <algorithm>
#include <cassert>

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

std::size_t EntryTexts::position(std::string_view path) const {
  auto at = std::lower_bound(slots_.begin(), slots_.end(), path,
                             [](const Slot& slot, std::string_view p) { return std::string_view(slot.path) < p; });
  return static_cast<std::size_t>(at - slots_.begin());
}

void EntryTexts::shift_ends(std::size_t from, std::ptrdiff_t by) {
  // Unsigned wrap-around makes adding a negative shift exact.
  for (std::size_t k = from; k < ends_.size(); ++k) ends_[k] += static_cast<std::size_t>(by);
}

void EntryTexts::set(const std::string& path, const Entry& entry) {
  std::string piece = written_piece(path, entry);
  std::size_t k = position(path);
  if (k < slots_.size() && slots_[k].path == path) {
    std::size_t start = start_of(k);
    body_.replace(start, ends_[k] - start, piece);
    shift_ends(k, static_cast<std::ptrdiff_t>(piece.size()) - static_cast<std::ptrdiff_t>(ends_[k] - start));
    slots_[k].entry = entry;
    return;
  }
  // A new piece takes a comma on the side where it has a neighbour; its text begins where
  // the k-th piece began before it came.
  const std::size_t end = start_of(k) + piece.size();
  std::size_t at = k == 0 ? 0 : ends_[k - 1];
  std::string inserted = slots_.empty() ? piece : k == 0 ? piece + ',' : ',' + piece;
  body_.insert(at, inserted);
  ends_.insert(ends_.begin() + static_cast<std::ptrdiff_t>(k), end);
  shift_ends(k + 1, static_cast<std::ptrdiff_t>(inserted.size()));
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(k), Slot{path, entry});
}

void EntryTexts::erase(const std::string& path) {
  std::size_t k = position(path);
  if (k == slots_.size() || slots_[k].path != path) return;
  // The piece goes with the comma that joined it to a neighbour.
  std::size_t from = 0, to = 0;
  if (slots_.size() == 1) {
    to = body_.size();
  } else if (k == 0) {
    to = ends_[0] + 1;
  } else {
    from = ends_[k - 1];
    to = ends_[k];
  }
  body_.erase(from, to - from);
  ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(k));
  shift_ends(k, -static_cast<std::ptrdiff_t>(to - from));
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(k));
}

std::size_t EntryTexts::update(const std::map<std::string, Entry>& files) {
  // Built afresh in one pass, keeping the written piece of every entry that is unchanged.
  std::vector<Slot> slots;
  std::vector<std::size_t> ends;
  std::string body;
  slots.reserve(files.size());
  ends.reserve(files.size());
  body.reserve(body_.size());
  std::size_t changed = 0;
  std::size_t held = 0;
  for (const auto& [path, entry] : files) {
    while (held < slots_.size() && slots_[held].path < path) {
      ++held;
      ++changed;
    }
    const bool held_here = held < slots_.size() && slots_[held].path == path;
    if (!body.empty()) body += ',';
    if (held_here && slots_[held].entry == entry) {
      std::size_t start = start_of(held);
      body.append(body_, start, ends_[held] - start);
      slots.push_back(std::move(slots_[held]));
    } else {
      body += written_piece(path, entry);
      slots.push_back(Slot{path, entry});
      ++changed;
    }
    if (held_here) ++held;
    ends.push_back(body.size());
  }
  changed += slots_.size() - held;
  slots_ = std::move(slots);
  ends_ = std::move(ends);
  body_ = std::move(body);
  return changed;
}

std::span<const std::string_view> EntryTexts::pieces() {
  const std::string_view head = head_;
  std::size_t at = head.find(empty_files);
  assert(at != std::string_view::npos);
  if (slots_.empty()) {
    pieces_[0] = head;
    return std::span(pieces_).first(1);
  }
  std::size_t open_end = at + empty_files.size() - 1;  // up to and with the "{"
  pieces_ = {head.substr(0, open_end), body_, "\n  }", head.substr(open_end + 1)};
  return pieces_;
}

}  // namespace model
