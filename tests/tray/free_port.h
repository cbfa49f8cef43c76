// A port that no program listens on at the moment: the system picks one
// for a socket bound to port 0, which is then closed. Another program may
// take it before the test does; the tests of one shard run one at a time.
#pragma once

#include <winsock2.h>

inline unsigned short FreePort()
{
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    closesocket(probe);
    return ntohs(address.sin_port);
}
