/*
 * Builds Error values from errno and from exceptions in flight, and walks an error's cause chain
 * to list, join or search it. naming copies an error and appends a subject to its message.
 */
#include "model/core/error.h"

#include <cerrno>
#include <cstring>
#include <exception>

namespace model {

Error Error::from_errno(int errnum) {
  Error error(std::strerror(errnum));
  error.os_error_ = errnum;
  return error;
}

Error Error::from_exception(std::string message) {
  try {
    // Rethrows the exception being handled so that the catches below can read its type; called
    // outside a catch, this ends the process through std::terminate.
    throw;
  } catch (const std::exception& error) {
    return Error(std::move(message), Error(error.what()));
  } catch (...) {
    return Error(std::move(message));
  }
}

std::vector<std::string> Error::causes() const {
  std::vector<std::string> out;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) out.push_back(e->message());
  return out;
}

int Error::os_error() const {
  for (const Error* e = this; e != nullptr; e = e->cause())
    if (e->os_error_ != 0) return e->os_error_;
  return 0;
}

Error Error::naming(std::string_view subject) const& {
  Error named = *this;
  named.message_ += ": ";
  named.message_ += subject;
  return named;
}

std::string Error::chain(std::string_view separator) const {
  std::string out = message_;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    out += separator;
    out += e->message();
  }
  return out;
}

std::unexpected<Error> fail_errno(int errnum) { return std::unexpected(Error::from_errno(errnum)); }
std::unexpected<Error> fail_errno() { return fail_errno(errno); }

}  // namespace model
