#pragma once
// The opening every route of a device shares: the store mutex, then the device's token.

#include <concepts>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

#include "server/auth.h"
#include "server/http.h"
#include "server/store_mutex.h"

namespace server {

// A route handler for the calls of a device. Under the store mutex (take_turn: a request
// nobody can hear any more gets unheard_error() and nothing runs) the caller is
// authenticated (auth's 401 is the answer, and `handler` is not called), then `handler`
// runs with the caller's AccountStore (or the whole Store, when it takes that), the Caller
// and the body: the record of a JSON route, read before and outside the mutex, else the
// Request. It returns the Response, or std::expected<T, ApiError> of a record T that is
// written as JSON once the mutex is released.
template <class Handler>
auto as_device(std::shared_ptr<StoreMutex> shared, Handler handler);

// ---- Templates ------------------------------------------------------------------------

namespace device_route {

template <class Handler, class Body>
auto under_mutex(StoreMutex& shared, const Request& request, const Handler& handler, Body&& body) {
  constexpr bool takes_account = std::is_invocable_v<const Handler&, AccountStore&, const Caller&, Body&&>;
  using State = std::conditional_t<takes_account, AccountStore, Store>;
  using Answer = std::invoke_result_t<const Handler&, State&, const Caller&, Body&&>;
  auto refused = [](ApiError error) {
    if constexpr (std::same_as<Answer, Response>) return Answer(std::move(error));
    else return Answer(std::unexpected(std::move(error)));
  };
  auto turn = take_turn(shared, request.hearing);
  if (!turn) return refused(unheard_error());
  auto caller = auth(request.headers, shared.store);
  if (!caller) return refused(caller.error());
  if constexpr (takes_account)
    return handler(shared.store.stores.at(caller->account), *caller, std::forward<Body>(body));
  else
    return handler(shared.store, *caller, std::forward<Body>(body));
}

template <class Handler, class Body>
Response answer(StoreMutex& shared, const Request& request, const Handler& handler, Body&& body) {
  auto answer = under_mutex(shared, request, handler, std::forward<Body>(body));
  if constexpr (std::same_as<decltype(answer), Response>) {
    return answer;
  } else {
    if (!answer) return answer.error();
    return json_answer(*answer);
  }
}

}  // namespace device_route

template <class Handler>
auto as_device(std::shared_ptr<StoreMutex> shared, Handler handler) {
  return [shared = std::move(shared), handler = std::move(handler)](const Request& request,
                                                                    auto&&... record) -> Response {
    if constexpr (sizeof...(record) == 0)
      return device_route::answer(*shared, request, handler, request);
    else
      return device_route::answer(*shared, request, handler, std::forward<decltype(record)>(record)...);
  };
}

}  // namespace server
