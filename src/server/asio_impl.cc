// The compiled parts of Asio, its TLS layer and Beast, built once here instead of in
// every file of the HTTPS service (BOOST_ASIO_SEPARATE_COMPILATION).

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
