#pragma once
// The system symbols that the status item shows.

namespace app::symbol {

inline constexpr const char* rotatingArrows = "arrow.triangle.2.circlepath";
inline constexpr const char* warning = "exclamationmark.triangle";
inline constexpr const char* synced = "checkmark.icloud";
inline constexpr const char* waiting = "exclamationmark.icloud";

}  // namespace app::symbol
