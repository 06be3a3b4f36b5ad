#pragma once
// Every name the app builds on disk, in one place: its support folder and what it
// holds, the engine's place in the bundle, and what it reads of a sync folder's state
// directory (which the engine writes).

#include <filesystem>
#include <string>

namespace app {

// The support folder: Application Support plus this.
inline std::filesystem::path supportFolder(const std::filesystem::path& applicationSupport) {
  return applicationSupport / "Verrow";
}
// The engine's config file, which the app passes to every engine run.
inline std::filesystem::path configFile(const std::filesystem::path& support) { return support / "client.json"; }
// The worker's log.
inline std::filesystem::path logFile(const std::filesystem::path& support) { return support / "sync.log"; }
// The process id of the last worker started, in decimal.
inline std::filesystem::path workerRecord(const std::filesystem::path& support) { return support / "worker.pid"; }

// The extension of server profile files: the one the bundle may ship, the exported one,
// and an opened file that goes to sign-in.
inline constexpr const char* profileExtension = "verrow-server";

// The engine inside the bundle. It has a folder of its own: beside the app in
// Contents/MacOS, "verrow" and "Verrow" would name one file on a case-insensitive volume.
inline std::filesystem::path engineIn(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "Helpers" / "verrow";
}

// The sync folder's state directory, the status file the engine keeps there, and the
// folder of recovery copies.
inline std::filesystem::path stateDirectory(const std::filesystem::path& folder) { return folder / ".verrow"; }
inline std::filesystem::path statusFile(const std::filesystem::path& folder) {
  return stateDirectory(folder) / "status.json";
}
inline std::filesystem::path recoveryFolder(const std::filesystem::path& folder) {
  return stateDirectory(folder) / "recovered";
}

}  // namespace app
