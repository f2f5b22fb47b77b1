/*
 * Opens a TCP connection without blocking in connect: the socket is made non-blocking first, and
 * WaitConnected then waits in select for the outcome. A failed attempt closes the socket before
 * returning its error, so the caller owns one only after a result of 0.
 */
#include "ConnectWithLimit.h"

#include <cstring>

namespace {

// Waits for a non-blocking connect to finish: 0 when it did, WSAETIMEDOUT when ms passed first,
// else the socket's error.
int WaitConnected(SOCKET s, unsigned ms)
{
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    // Winsock reports a failed connect in the except set; with the writable set alone, a refusal
    // would last the whole limit.
    FD_SET(s, &failed);
    timeval tv;
    // 2500 ms becomes 2 s and 500000 µs.
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    const int n = select(0, nullptr, &writable, &failed, &tv);
    if (n == 0) return WSAETIMEDOUT;
    if (n == SOCKET_ERROR) return WSAGetLastError();
    int error = 0;
    int len = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) == SOCKET_ERROR)
        return WSAGetLastError();
    // Keeps a failure that left SO_ERROR at 0 from being returned as success.
    if (error == 0 && FD_ISSET(s, &failed)) return WSAECONNREFUSED;
    return error;
}

}  // namespace

int ConnectWithLimit(const in_addr& address, uint16_t port, unsigned limitMs, SOCKET* connected)
{
    *connected = INVALID_SOCKET;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kConnectNoSocket;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr = address;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int error = 0;
    if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) error = WaitConnected(s, limitMs);
    }
    if (error != 0) {
        closesocket(s);
        return error;
    }
    *connected = s;
    return 0;
}
