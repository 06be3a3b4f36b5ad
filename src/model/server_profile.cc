/*
 * Refuses an existing output before calling the profile maker, so no profile is built when the
 * write could never happen.
 */
#include "model/server_profile.h"

#include "model/fs/files.h"
#include "model/json_file.h"

namespace model {

Status export_server_profile(const std::filesystem::path& output, const std::function<Result<ServerProfile>()>& make) {
  if (exists_followed(output)) return fail("output already exists");
  ServerProfile profile = VERROW_TRY(make());
  return write_json(output, profile);
}

}  // namespace model
