#pragma once
// Signing a new Mac in: a server profile file and a username and password become a new
// device of the account, and the folder is paired with the credentials the server hands
// out.

#include <filesystem>

#include "client/http_client.h"
#include "client/records.h"
#include "model/account_requests.h"
#include "model/core/error.h"
#include "model/records.h"

namespace client {

// POST /v1/login with `request`, without a device token; the answer is the new device's
// invitation. Errors: "device name: letters, numbers, hyphen and underscore only" before
// anything is sent (the server's rule, model::is_device_name); "Username or password is incorrect" (401), "Too many sign-in
// attempts; wait one minute" (429), the HTTPS client's error for a transport failure, any
// other failure status or an answer that is not an invitation.
model::Result<model::Invitation> sign_in(HttpClient& http, const model::Login& request);

// Signs in with the profile file `profile` and `credentials` and pairs `folder` with the
// new device (client::pair, which writes `config`). Refuses first, touching nothing:
// "client already configured" (something at `config`); "choose a fresh dedicated folder;
// existing sync state cannot change accounts" (`folder`/.verrow holds a state.json, or is
// not a real directory); client::check_not_nested's refusals; the profile file's read error; "unsupported server profile" (protocol not 1); the endpoint
// check of the profile's server. Sign-in creates the device before pairing, and a failed
// pairing leaves it registered.
model::Status login(const std::filesystem::path& profile, const std::filesystem::path& folder,
                    const std::filesystem::path& config, const Credentials& credentials);

}  // namespace client
