/*
 * Each Mac runs the verrow binary on its own folder and config file. Pairing happens in the
 * constructor, and later syncs pass the same config path. Tests also edit the folder and config
 * file directly and read back files, conflict copies and recovery copies. World::pair makes all
 * invitations first, starts the server only if it is not already running, and then builds the
 * Macs. bytes_of gives repeatable content for a seed.
 */
#include "world.h"

#include <random>

namespace e2e {

using testing_support::RunOptions;
using testing_support::RunResult;

// ---- Mac ------------------------------------------------------------------------------

Mac::Mac(const fs::path& invitation, const fs::path& base, const std::string& name)
    : folder_(base / name), config_(base / (name + ".json")), device_(name) {
  verrow_ok({"pair", "--invitation", invitation.string(), "--folder", folder_.string(), "--config", config_.string()});
}

RunResult Mac::sync() const { return testing_support::verrow({"sync", "--config", config_.string()}); }

void Mac::sync_ok() const { verrow_ok({"sync", "--config", config_.string()}); }

void Mac::sync_fails(const std::string& message) const {
  RunResult r = sync();
  EXPECT_EQ(r.status, 1) << r.err;
  // Only the first line of standard error is compared, so a cause chain after it does not matter.
  // With no newline, find returns npos and substr keeps the whole text.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + message) << r.err;
}

std::unique_ptr<testing_support::Child> Mac::start_sync() const {
  return std::make_unique<testing_support::Child>(VERROW_BIN,
                                                  std::vector<std::string>{"sync", "--config", config_.string()});
}

void Mac::route_through(const Relay& relay) const {
  // The config file is the menu-bar app's and the user's; a test may point it elsewhere.
  std::string text = testing_support::read_file(config_);
  std::string from = "https://127.0.0.1:";
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  auto end = text.find('"', at);
  text.replace(at, end - at, from + std::to_string(relay.port()));
  testing_support::write_file(config_, text);
}

void Mac::set_interval(int seconds) const {
  std::string text = testing_support::read_file(config_);
  std::string key = "\"interval_seconds\": ";
  auto at = text.find(key);
  ASSERT_NE(at, std::string::npos) << text;
  // Only the run of digits after the key is replaced. For example, "interval_seconds": 60, becomes
  // "interval_seconds": 2, and the comma is kept.
  auto end = text.find_first_not_of("0123456789", at + key.size());
  text.replace(at + key.size(), end - at - key.size(), std::to_string(seconds));
  testing_support::write_file(config_, text);
}

void Mac::write(const std::string& rel, const std::string& bytes) const {
  testing_support::write_file(folder_ / rel, bytes);
}

std::string Mac::read(const std::string& rel) const { return testing_support::read_file(folder_ / rel); }

// symlink_status makes a symbolic link count as absent, even when it points at a regular file.
bool Mac::has(const std::string& rel) const { return fs::is_regular_file(fs::symlink_status(folder_ / rel)); }

void Mac::remove(const std::string& rel) const { fs::remove(folder_ / rel); }

std::map<std::string, std::string> Mac::files() const {
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(folder_); it != fs::recursive_directory_iterator(); ++it) {
    // The .verrow entry is skipped without descending into it, so its contents never show up among
    // the synced files.
    if (it->path().filename() == ".verrow") {
      it.disable_recursion_pending();
      continue;
    }
    // Keys are relative to the folder, so maps from two Macs compare equal when their contents
    // match.
    if (it->is_regular_file()) found[fs::relative(it->path(), folder_).string()] = testing_support::read_file(it->path());
  }
  return found;
}

std::vector<std::string> Mac::conflict_copies_of(const std::string& rel) const {
  fs::path p(rel);
  // The prefix comes from the stem, so "f.txt" matches "f (conflict …". Results keep the parent
  // directory, relative to the folder.
  std::string prefix = p.stem().string() + " (conflict ";
  std::vector<std::string> found;
  fs::path dir = folder_ / p.parent_path();
  if (!fs::is_directory(dir)) return found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(prefix))
      found.push_back((p.parent_path() / entry.path().filename()).string());
  return found;
}

std::vector<std::string> Mac::recovery_copies() const {
  std::vector<std::string> found;
  fs::path recovered = state_dir() / "recovered";
  if (!fs::is_directory(recovered)) return found;
  for (const auto& entry : fs::directory_iterator(recovered))
    found.push_back(testing_support::read_file(entry.path() / "file"));
  return found;
}

// ---- World ----------------------------------------------------------------------------

void World::pair(const std::vector<std::string>& names, const std::optional<std::string>& account) {
  std::vector<fs::path> invitations;
  for (const auto& name : names) invitations.push_back(server.invite(name, account));
  if (!server.running()) server.start();
  for (std::size_t i = 0; i < names.size(); ++i)
    macs[names[i]] = std::make_unique<Mac>(invitations[i], dir.path(), names[i]);
}

// ---- Helpers --------------------------------------------------------------------------

std::string bytes_of(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  // Each 64-bit draw fills eight bytes, low byte first, and the last draw is cut short. For
  // example, size 10 takes two draws, using two bytes of the second.
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = random();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

}  // namespace e2e
