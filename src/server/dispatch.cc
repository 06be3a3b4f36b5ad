/*
 * Links the request to its connection and queues its handler on the registry's turns for that
 * connection. The buffer is returned to the pool, and the response is posted back to the executor
 * for `done`.
 */
#include <boost/asio/post.hpp>

#include "server/transport.h"

namespace server::transport {

void dispatch(Registry& registry, const Routes::Route& route, Request request, Executor executor,
              std::shared_ptr<Connection> connection, std::function<void(Response)> done) {
  // A connection that goes while the request waits ends the request's hearing too.
  request.hearing.follow(connection->hearing());
  // The tracked executor keeps the service running until the answer is back.
  auto tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  const Connection* line = connection.get();
  registry.turns().add(line, [&route, request = std::move(request), tracked, connection = std::move(connection),
                              buffers = registry.routes().buffers(), done = std::move(done)]() mutable {
    Response response = request.hearing.ended() ? Response(unheard_error()) : Routes::answer(route, request);
    // The body's buffer goes back to the pool whether or not the handler ran.
    buffers->give_back(std::move(request.body));
    asio::post(tracked, [done = std::move(done), response = std::move(response)]() mutable {
      done(std::move(response));
    });
  });
}

}  // namespace server::transport
