/*
 * Serves the bus connection from Asio waits: Process() drains the connection's queue, then Arm()
 * asks the connection what to wait for and sets up the waits that lead back to Process(). Start()
 * has to run once to set up the first waits, and the handlers need this object alive.
 */
#include "bus_event_loop.h"

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include <boost/asio/post.hpp>

namespace zentrel::mpris {

namespace asio = boost::asio;

BusEventLoop::BusEventLoop(asio::io_context& io, sdbus::IConnection& connection)
    // A copy of the descriptor: the connection keeps owning its own.
    : io_(io),
      connection_(connection),
      descriptor_(io, ::dup(connection.getEventLoopPollData().fd)),
      timer_(io)
{
}

void BusEventLoop::Start()
{
    Process();
}

void BusEventLoop::Wake()
{
    // Posted, not called, so that the caller finishes before any bus callback runs.
    asio::post(io_, [this] { Process(); });
}

void BusEventLoop::Process()
{
    while (connection_.processPendingRequest()) {
    }
    Arm();
}

void BusEventLoop::Arm()
{
    const sdbus::IConnection::PollData poll = connection_.getEventLoopPollData();
    // Wake() or the timer can lead here while a wait is still pending; the flag keeps a second one
    // from piling up.
    if (!readWaiting_) {
        readWaiting_ = true;
        descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                               [this](boost::system::error_code error) {
                                   readWaiting_ = false;
                                   if (!error) Process();
                               });
    }
    if ((poll.events & POLLOUT) && !writeWaiting_) {
        writeWaiting_ = true;
        descriptor_.async_wait(asio::posix::descriptor_base::wait_write,
                               [this](boost::system::error_code error) {
                                   writeWaiting_ = false;
                                   if (!error) Process();
                               });
    }
    // The largest value means that sd-bus has no deadline.
    if (poll.timeout_usec == std::numeric_limits<std::uint64_t>::max()) {
        timer_.cancel();
        return;
    }
    // sd-bus counts on CLOCK_MONOTONIC, which is the steady clock here.
    timer_.expires_at(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::microseconds(poll.timeout_usec))));
    // Setting the expiry cancelled any earlier wait, whose handler gets an error and does nothing.
    timer_.async_wait([this](boost::system::error_code error) {
        if (!error) Process();
    });
}

}  // namespace zentrel::mpris
