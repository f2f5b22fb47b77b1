// The session with its clocks at the protocol's values: a login that is never answered waits
// the full 20,000 ms, and the heartbeat goes out as soon as the first link is up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "TcpSession.h"
#include "control_test_util.h"
#include "platform_peer.h"

namespace {

TEST(ControlSessionRealClocks, UnansweredLoginTimesOutAfterTwentySeconds)
{
    LibraryLog log;
    SetCommandXmlErrorCopyPath(nullptr);
    peers::MasterPeer master;
    peers::ControlPeer control;
    control.SetSilent(true);
    master.PointTo("127.0.0.1", control.Port());

    CTcpSession session;  // default clocks
    session.SetSvrList({"127.0.0.1"}, master.Port());
    std::string address;
    int port = 0;
    ASSERT_EQ(session.ConnectSvr("viewer", &address, &port), 1);
    // The heartbeat thread starts with the first link (the master's) and sends at once.
    ASSERT_TRUE(master.WaitFrameCount(CMD_HEARTBEAT, 1, kEventWaitMs));

    SDK_LoginInfo info;
    std::memset(&info, 0, sizeof info);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.CheckLogin("alice", "secret", &info));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 19900);  // the default wait is the protocol's 20,000 ms
    EXPECT_EQ(info.result, -4);
    EXPECT_EQ(log.Count("CheckLogin TimeOut"), 1u);
    EXPECT_EQ(session.TimeoutCmds().Size(), 1u);
    // Twenty seconds after the start the heartbeat thread sent its second heartbeat, now to
    // the control server, which answered it: the link stays up.
    EXPECT_TRUE(control.WaitFrameCount(CMD_HEARTBEAT, 1, kEventWaitMs));
    EXPECT_EQ(session.IsConnected(), 1);
}

}  // namespace
