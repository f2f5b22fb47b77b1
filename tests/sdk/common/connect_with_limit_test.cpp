// Connect with a time limit: to a listening loopback port (the peer sees the connection, the
// socket comes back non-blocking), to a closed port, and to a listener that never answers.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "ConnectWithLimit.h"

namespace {

const DWORD kGuardMs = 10000;  // failure guard of every wait in these tests

in_addr Loopback()
{
    in_addr a;
    a.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on 127.0.0.1 at a free port.
SOCKET Listen(int backlog, uint16_t* port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr = Loopback();
    int len = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    *port = ntohs(addr.sin_port);
    return s;
}

bool Readable(SOCKET s, unsigned ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = {static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    return select(0, &set, nullptr, nullptr, &tv) == 1;
}

class ConnectWithLimitTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &m_wsa), 0); }
    void TearDown() override { WSACleanup(); }

private:
    WSADATA m_wsa;
};

TEST_F(ConnectWithLimitTest, ConnectsToAListeningPort)
{
    uint16_t port = 0;
    SOCKET listener = Listen(4, &port);
    ASSERT_NE(listener, INVALID_SOCKET);
    SOCKET s = INVALID_SOCKET;
    EXPECT_EQ(ConnectWithLimit(Loopback(), port, 5000, &s), 0);
    ASSERT_NE(s, INVALID_SOCKET);
    // The peer has the connection, and bytes sent on it arrive.
    ASSERT_TRUE(Readable(listener, kGuardMs));
    SOCKET accepted = accept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_EQ(send(s, "ab", 2, 0), 2);
    ASSERT_TRUE(Readable(accepted, kGuardMs));
    char got[2] = {0, 0};
    EXPECT_EQ(recv(accepted, got, 2, 0), 2);
    EXPECT_EQ(std::memcmp(got, "ab", 2), 0);
    // The socket stays non-blocking: a receive with nothing there does not wait.
    char byte;
    EXPECT_EQ(recv(s, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    closesocket(accepted);
    closesocket(s);
    closesocket(listener);
}

TEST_F(ConnectWithLimitTest, AClosedPortIsRefused)
{
    uint16_t port = 0;
    SOCKET listener = Listen(1, &port);
    ASSERT_NE(listener, INVALID_SOCKET);
    closesocket(listener);  // nobody listens there any more
    SOCKET s = 12345;
    EXPECT_EQ(ConnectWithLimit(Loopback(), port, 5000, &s), WSAECONNREFUSED);
    EXPECT_EQ(s, INVALID_SOCKET);
}

// A listener whose queue of pending connections is full answers no further connect: the
// connect gives up at its limit instead of the system's own time-out.
TEST_F(ConnectWithLimitTest, APeerThatNeverAnswersTimesOutAtTheLimit)
{
    uint16_t port = 0;
    SOCKET listener = Listen(0, &port);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr = Loopback();
    addr.sin_port = htons(port);
    // Connects that are never accepted, until one is not answered either.
    std::vector<SOCKET> fillers;
    bool full = false;
    while (!full && fillers.size() < 64) {
        SOCKET f = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(f, INVALID_SOCKET);
        u_long nb = 1;
        ioctlsocket(f, FIONBIO, &nb);
        connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(f);
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(f, &writable);
        timeval tv = {0, 500 * 1000};
        full = select(0, nullptr, &writable, nullptr, &tv) == 0;
    }
    ASSERT_TRUE(full);
    std::future<int> result = std::async(std::launch::async, [&] {
        SOCKET s = 12345;
        const int r = ConnectWithLimit(Loopback(), port, 300, &s);
        return s == INVALID_SOCKET ? r : -2;
    });
    // A failure guard, not a measure: far above the limit, far below the system's time-out.
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(kGuardMs)), std::future_status::ready);
    EXPECT_EQ(result.get(), WSAETIMEDOUT);
    for (SOCKET f : fillers) closesocket(f);
    closesocket(listener);
}

}  // namespace
