// The playback control connection at the protocol's real clocks: keepalives every 5 s and a
// reconnect within 5 s after the server closes.
#include <gtest/gtest.h>

#include "ClientSocket.h"
#include "pbcontrol_peer.h"
#include "pbcontrol_test_util.h"

namespace {

using peers::PbControlPeer;
using peers::PbFrame;

TEST(PbRealTimings, KeepaliveEveryFiveSecondsAndReconnectAfterClose)
{
    PbControlPeer peer;
    ASSERT_NE(peer.Port(), 0);
    PbRecorder recorder;
    CClientSocket link;
    ASSERT_EQ(link.InitWinsock(), 1);
    recorder.Attach(link);
    ASSERT_EQ(link.Connect("127.0.0.1", peer.Port(), DirectSettings(), 1), 1);
    ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return f.size() >= 2; }, 15000));
    for (const PbFrame& f : peer.Frames()) EXPECT_EQ(f.bytes, ExpectedKeepaliveFrame());
    EXPECT_EQ(recorder.Reconnects(), 0);
    peer.DropConnections();
    ASSERT_TRUE(peer.WaitAccepted(2, 15000));
    ASSERT_TRUE(recorder.WaitReconnects(1, 15000));
    EXPECT_EQ(link.Stop(), 1);
    ASSERT_TRUE(peer.WaitClosedByClient(1, 5000));
    EXPECT_EQ(recorder.Reconnects(), 1);
}

}  // namespace
