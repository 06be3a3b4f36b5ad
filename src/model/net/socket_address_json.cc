// The JSON form of a socket address: its text form as a string.

#include <string>

#include "model/json/cursor.h"
#include "model/json/emitter.h"
#include "model/net/socket_address.h"

namespace model {

bool read_json_value(json::Reader& r, SocketAddress& out) {
  json::Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != json::Kind::string) return r.type_error("socket address");
  std::string text;
  if (!r.read_string(text, "socket address")) return false;
  auto parsed = SocketAddress::parse(text);
  if (!parsed) return r.data_error("invalid socket address syntax");
  out = *parsed;
  return true;
}

void write_json_value(json::Writer& w, const SocketAddress& address) { w.string(address.to_string()); }

}  // namespace model
