// A listening TCP socket on 127.0.0.1 for the simulated servers: the given port, or any free one
// for 0. INVALID_SOCKET when it cannot be made; *boundPort gets the port taken.
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace peers {

inline SOCKET OpenLoopbackListener(uint16_t port, int backlog, uint16_t* boundPort, bool reuseAddress = false)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    if (reuseAddress) {
        BOOL yes = TRUE;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, backlog) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    if (boundPort) *boundPort = ntohs(addr.sin_port);
    return s;
}

}  // namespace peers
