// The server proper: listens, accepts, gives each connection a slot or a
// busy answer, and fans new states out to the event streams. Internal to
// http/; others know it as a Server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <memory>
#include <string>

#include "tools/web/http/hub.h"
#include "tools/web/http/server.h"

namespace zentrel::web::transport {

class Listener : public Server {
  public:
    Listener(StateSource& source, const ApiSettings& settings, const ServerLimits& limits);
    ~Listener() override;

    bool Listen(const std::string& address, unsigned short port, std::string& error);

    unsigned short Port() const override;
    void Run() override;
    void Stop() override;

  private:
    void Accept();
    void OnAccept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);
    void Admit(boost::asio::ip::tcp::socket socket);
    void Broadcast(const StateSnapshot& snapshot);
    void ScheduleKeepAlive();

    StateSource& source_;
    std::shared_ptr<Hub> hub_;  // destroyed after io_, whose handlers hold it
    boost::asio::io_context io_{1};
    std::shared_ptr<Mailbox> mailbox_;
    ApiSettings settings_;
    const ServerLimits limits_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptRetry_;
    boost::asio::steady_timer keepAlive_;
    unsigned short port_ = 0;
};

}  // namespace zentrel::web::transport
