#include "tools/web/http/listener.h"

#include <boost/asio/strand.hpp>

#include "tools/web/api/token_digest.h"
#include "tools/web/http/event_stream.h"
#include "tools/web/http/session.h"
#include "tools/web/http/slot.h"

namespace zentrel::web {

namespace transport {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

bool OutOfResources(const beast::error_code& ec)
{
    return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
           ec == net::error::no_memory;
}

}  // namespace

Listener::Listener(StateSource& source, const ApiSettings& settings, const ServerLimits& limits)
    : source_(source),
      mailbox_(std::make_shared<Mailbox>(io_)),
      settings_(settings),
      limits_(limits),
      acceptor_(io_),
      acceptRetry_(io_),
      keepAlive_(io_)
{
}

Listener::~Listener()
{
    // Once this returns the source calls the listener no more; then the
    // mailbox drops what the source's callbacks still bring, and the
    // connections end with io_.
    source_.SetChangeListener(nullptr);
    mailbox_->Close();
    // Their sockets close while io_ still exists.
    if (hub_) hub_->awaiting.clear();
}

bool Listener::Listen(const std::string& address, unsigned short port, std::string& error)
{
    beast::error_code ec;
    net::ip::address ip = net::ip::make_address(address, ec);
    if (ec) {
        error = "'" + address + "' is not an IP address";
        return false;
    }
    tcp::endpoint endpoint(ip, port);
    // No SO_REUSEADDR: on Windows it would let us share a port that another
    // program listens on.
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        std::string where = ip.is_v6() ? "[" + address + "]" : address;
        error =
            "cannot listen on " + where + ":" + std::to_string(port) + ": " +
            (ec == net::error::address_in_use ? std::string("the port is in use") : ec.message());
        return false;
    }
    port_ = acceptor_.local_endpoint().port();
    // The cookie is this port's: another program on another port of the
    // same host cannot replace it, nor use it there.
    if (settings_.tokenRequired) {
        settings_.tokenCookieName = TokenCookieName(port_);
        settings_.tokenCookieValue = TokenCookieValue(settings_.token, port_);
        if (settings_.tokenCookieValue.empty()) {
            error = "the system's crypto cannot make the token cookie";
            return false;
        }
    }
    hub_ = std::make_shared<Hub>(source_, settings_, limits_, mailbox_);
    // New states reach the streams on the server's thread.
    source_.SetChangeListener(
        [mailbox = mailbox_, this](std::shared_ptr<const StateSnapshot> snapshot) {
            mailbox->Post([this, snapshot] { Broadcast(*snapshot); });
        });
    return true;
}

unsigned short Listener::Port() const
{
    return port_;
}

void Listener::Run()
{
    Accept();
    ScheduleKeepAlive();
    io_.run();
}

void Listener::Stop()
{
    mailbox_->Post([this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
        acceptRetry_.cancel();
        keepAlive_.cancel();
        io_.stop();
    });
}

void Listener::Accept()
{
    acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
        OnAccept(ec, std::move(socket));
    });
}

void Listener::OnAccept(beast::error_code ec, tcp::socket socket)
{
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec && OutOfResources(ec)) {
        // Out of descriptors or memory: try again a little later rather
        // than spin.
        acceptRetry_.expires_after(limits_.acceptRetry);
        acceptRetry_.async_wait([this](beast::error_code ec) {
            if (!ec) Accept();
        });
        return;
    }
    // Any other failure is a client that left before it was accepted
    // (Windows reports its reset here): the next one at once.
    if (!ec) Admit(std::move(socket));
    Accept();
}

void Listener::Admit(tcp::socket socket)
{
    beast::error_code peerError;
    auto peer = socket.remote_endpoint(peerError);
    if (peerError) return;  // gone already
    if (!Slot::Full(*hub_, peer.address())) {
        auto slot = std::make_unique<Slot>(hub_, peer.address());
        std::make_shared<Session>(std::move(socket), hub_, std::move(slot))->Start();
    } else if (hub_->refusing < limits_.maxRefusing) {
        std::make_shared<Session>(std::move(socket), hub_, nullptr)->Start();
    }
    // Else the socket closes here: a flood gets no answers.
}

void Listener::Broadcast(const StateSnapshot& snapshot)
{
    hub_->LiveStreams();
    for (const auto& weak : hub_->streams) {
        if (auto stream = weak.lock()) stream->Send(snapshot);
    }
}

void Listener::ScheduleKeepAlive()
{
    keepAlive_.expires_after(limits_.keepAliveEvery);
    keepAlive_.async_wait([this](beast::error_code ec) {
        if (ec) return;
        auto comment = std::make_shared<const std::string>(": keep-alive\n\n");
        hub_->LiveStreams();
        for (const auto& weak : hub_->streams) {
            if (auto stream = weak.lock()) stream->Queue(comment);
        }
        ScheduleKeepAlive();
    });
}

}  // namespace transport

std::unique_ptr<Server> Server::Create(const ServerSettings& settings, StateSource& source,
                                       std::string& error)
{
    auto server = std::make_unique<transport::Listener>(source, settings.api, settings.limits);
    if (!server->Listen(settings.address, settings.port, error)) return nullptr;
    return server;
}

}  // namespace zentrel::web
