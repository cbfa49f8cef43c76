// The HTTP side: accepts connections, hands each request to HandleRequest,
// and carries out its action (a response, a command or playlist read by the
// state source, an event stream). Beast and Asio stay inside http/*.cpp
// (the listener, sessions, event streams, slots), which build for Windows
// and natively alike.
#pragma once

#include <memory>
#include <string>

#include "tools/web/api/api.h"
#include "tools/web/http/server_limits.h"

namespace zentrel::web {

class StateSource;

struct ServerSettings {
    std::string address;  // an IP literal, without brackets
    unsigned short port = 0;
    ApiSettings api;
    ServerLimits limits;
};

class Server {
  public:
    // Binds and listens; nullptr and error (one line) when it cannot. The
    // source outlives the server; the server stops listening to it when it
    // is destroyed.
    static std::unique_ptr<Server> Create(const ServerSettings& settings, StateSource& source,
                                          std::string& error);
    virtual ~Server() = default;

    // The port listened on (the one the system picked for port 0).
    virtual unsigned short Port() const = 0;
    // Serves until Stop; on the calling thread.
    virtual void Run() = 0;
    // May be called from any thread.
    virtual void Stop() = 0;
};

}  // namespace zentrel::web
