// The session's audio engine that cannot be allocated: the connect still succeeds, status event
// (3, 0) goes to the caller on the connecting thread, and the session has no engine. The
// allocation fails for real: this program's nothrow operator new refuses the engine's size once
// when a test asks for it.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "AIOMgr.h"
#include "TcpSession.h"
#include "control_test_util.h"
#include "platform_peer.h"

namespace {

std::atomic<size_t> g_refuseSize{0};
std::atomic<int> g_refused{0};

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    size_t armed = g_refuseSize.load();
    if (armed != 0 && size == armed && g_refuseSize.compare_exchange_strong(armed, 0)) {
        ++g_refused;
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

namespace {

struct StatusCall {
    uint32_t user;
    void* handle;
    int32_t event, value;
    DWORD thread;
};
std::vector<StatusCall> g_calls;

void __stdcall RecordStatus(uint32_t user, void* handle, int32_t event, int32_t value)
{
    g_calls.push_back({user, handle, event, value, GetCurrentThreadId()});
}

TEST(SessionEngine, AnEngineThatCannotBeAllocatedGivesStatusThreeZeroAndTheConnectSucceeds)
{
    LibraryLog log;
    peers::MasterPeer master;
    peers::ControlPeer control;
    master.PointTo("127.0.0.1", control.Port());
    SessionTimings t;
    t.replyWaitMs = 1500;
    t.link.heartbeatPeriodMs = 600000;
    CTcpSession session(t);
    session.SetSvrList({"127.0.0.1"}, master.Port());
    g_calls.clear();
    session.SetStatusCallback(&RecordStatus, 41);
    g_refuseSize = sizeof(CAIOMgr);
    std::string address;
    int port = 0;
    EXPECT_EQ(session.ConnectSvr("viewer", &address, &port), 1);
    g_refuseSize = 0;
    EXPECT_EQ(g_refused.load(), 1) << "the engine's allocation was refused";
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].user, 41u);
    EXPECT_EQ(g_calls[0].handle, &session);
    EXPECT_EQ(g_calls[0].event, 3);
    EXPECT_EQ(g_calls[0].value, 0);
    EXPECT_EQ(g_calls[0].thread, GetCurrentThreadId());
    EXPECT_EQ(session.AIOMgr(), nullptr);
    EXPECT_EQ(port, control.Port());
    EXPECT_TRUE(log.Has("CreateAIOMgr: the audio engine cannot be created"));
}

}  // namespace
