/*
 * Judges a request before its body is read. An oversized head gets 431, then the route lookup may
 * refuse, and only then is an announced length over body_limit refused.
 */
#include "server/transport.h"

namespace server::transport {

std::expected<const Routes::Route*, Response> admit(const Routes& routes, Request& request, bool head_over_limit,
                                                    std::optional<std::uint64_t> announced_length) {
  if (head_over_limit) return std::unexpected(Response(431, "", ""));
  auto route = routes.find(request);
  if (!route) return route;
  if (announced_length && *announced_length > body_limit) return std::unexpected(Response(too_large_error()));
  return route;
}

}  // namespace server::transport
