// A TCP connect that waits at most a given time for the peer to accept, so that a server that
// never answers cannot hold the caller (and the locks it holds) for the system's own connect
// time-out.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>

// ConnectWithLimit's result when no socket could be made.
constexpr int kConnectNoSocket = -1;

// Connects a new socket to address:port, waiting at most limitMs for the connect to finish.
// Returns 0 with *connected set to the socket, which is left non-blocking; otherwise
// *connected is INVALID_SOCKET and the result is kConnectNoSocket, WSAETIMEDOUT when the limit
// passed first, or the connect's error (WSAECONNREFUSED for a failure the socket gives no
// error for).
int ConnectWithLimit(const in_addr& address, uint16_t port, unsigned limitMs, SOCKET* connected);
