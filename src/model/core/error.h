#pragma once
// The one error value of the engine: a message and a chain of causes, returned
// through Result<T>. Context is added where the facts are, once per layer.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace model {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The system's error for `errnum`, with its text (strerror) as the message.
  static Error from_errno(int errnum);
  // `message`, caused by the exception in flight (its what() text, when it has one); only
  // inside a catch block, where a thread's entry turns what a library threw into a value.
  static Error from_exception(std::string message);

  const std::string& message() const { return message_; }
  // The direct cause, or null.
  const Error* cause() const { return cause_.get(); }
  // Messages of all causes, outermost first (this error's own message excluded).
  std::vector<std::string> causes() const;
  // errno of a system error (also found through the causes), 0 when there is none.
  int os_error() const;

  // This error with ": " and `subject` (the file it is about) after its own message; the
  // causes and the system error stay.
  Error naming(std::string_view subject) const&;

  // This message and every cause, joined by `separator`.
  std::string chain(std::string_view separator = ": ") const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int os_error_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected(Error(std::move(message), std::move(cause)));
}
// The current errno (or `errnum`) as an error.
std::unexpected<Error> fail_errno(int errnum);
std::unexpected<Error> fail_errno();

}  // namespace model

// Evaluates a Result; on error returns it from the enclosing function, otherwise
// yields the value (nothing for Status).
#define VERROW_TRY(expr)                                              \
  ({                                                                  \
    auto&& verrow_try_result_ = (expr);                               \
    if (!verrow_try_result_)                                          \
      return std::unexpected(std::move(verrow_try_result_).error());  \
    std::move(verrow_try_result_).value();                            \
  })
