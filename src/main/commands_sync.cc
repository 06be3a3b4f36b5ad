// Keeping a paired folder in sync: one pass, or passes until stopped.

#include <iostream>

#include "client/session.h"
#include "main/commands.h"

namespace cli {

// Session::open(config), then Session::cycle; prints nothing on success.
model::Status run(const Sync& command) {
  client::Session session = VERROW_TRY(client::Session::open(command.config));
  return session.cycle();
}

// Session::open(config), then Session::watch, which returns only with an error. The
// session and its folder lock stay held for the whole loop, pauses included.
model::Status run(const Watch& command) {
  client::Session session = VERROW_TRY(client::Session::open(command.config));
  return model::fail(session.watch(std::cerr));
}

}  // namespace cli
