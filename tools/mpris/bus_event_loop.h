// The D-Bus connection served from the program's one Asio loop, so that
// bus callbacks, the event stream and name changes all run on one thread
// (sdbus-c++ connections are not thread-safe).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sdbus-c++/IConnection.h>

namespace zentrel::mpris {

class BusEventLoop {
  public:
    BusEventLoop(boost::asio::io_context& io, sdbus::IConnection& connection);
    void Start();

    // Call after a bus call made outside a bus callback (a signal, a name
    // request): a blocking call may have read other messages off the socket
    // into the connection's queue, where no readiness of the socket shows
    // them.
    void Wake();

  private:
    void Process();
    void Arm();

    boost::asio::io_context& io_;
    sdbus::IConnection& connection_;
    boost::asio::posix::stream_descriptor descriptor_;
    boost::asio::steady_timer timer_;
    bool readWaiting_ = false;
    bool writeWaiting_ = false;
};

}  // namespace zentrel::mpris
