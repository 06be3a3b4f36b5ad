#include "client/export_profile.h"

#include "client/records.h"
#include "model/json_file.h"
#include "model/records.h"
#include "model/server_profile.h"

namespace client {

model::Status export_profile(const std::filesystem::path& config, const std::filesystem::path& output) {
  return model::export_server_profile(output, [&]() -> model::Result<model::ServerProfile> {
    auto client_config = VERROW_TRY(model::read_json<ClientConfig>(config));
    const model::Invitation& invitation = client_config.invitation;
    // A profile holds no credentials: the token and the device stay on this Mac.
    return model::ServerProfile{.protocol = 1,
                                .server = invitation.server,
                                .certificate = invitation.certificate,
                                .server_id = invitation.server_id.value_or(invitation.store_id)};
  });
}

}  // namespace client
