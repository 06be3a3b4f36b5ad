#pragma once
// The client's messages that more than one place builds, and the one way a step names the
// file its failure is about.

#include <string>
#include <string_view>

#include "model/core/error.h"

namespace client::messages {

inline constexpr std::string_view file_changed_since_scan = "file changed since scan";
inline constexpr std::string_view file_changed_before_commit = "file changed before commit";
inline constexpr std::string_view download_integrity = "download failed integrity check";
inline constexpr std::string_view assembled_integrity = "assembled file failed integrity check";
inline constexpr std::string_view history_disappeared = "server history disappeared";
inline constexpr std::string_view conflict_needs_server_entry = "conflict requires a server entry";

// The refusal of a commit whose expected revision the server no longer holds; it names
// `path` in its own words.
inline std::string another_mac_changed(std::string_view path) {
  return "another Mac changed " + std::string(path) + "; rescanning next cycle";
}

// The failure `message` about the file `path`.
inline std::unexpected<model::Error> fail_about(std::string_view message, std::string_view path) {
  return std::unexpected(model::Error(std::string(message)).naming(path));
}

// `result`, its error naming the file `path` it is about (": " and the path after its
// message). Each step names its file once, where it fails.
template <class T>
model::Result<T> about(model::Result<T> result, std::string_view path) {
  if (!result) return std::unexpected(result.error().naming(path));
  return result;
}
inline model::Status about(model::Status result, std::string_view path) {
  if (!result) return std::unexpected(result.error().naming(path));
  return result;
}

}  // namespace client::messages
