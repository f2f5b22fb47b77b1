// The camera query at the protocol's real clock: no answer within 20,000 ms.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "ExportsSession.h"
#include "ProcessState.h"
#include "TcpSession.h"
#include "VELK_VIEW_SDK.h"
#include "file_util.h"
#include "tree_peer.h"

namespace {

bool LogHas(const std::string& needle)
{
    return ReadFileBytes("LOG/Quellor.log").find(needle) != std::string::npos;
}

TEST(SessionRealClock, CameraQueryGivesUpAfterTwentySecondsAndItsLateAnswerChangesNothing)
{
    ASSERT_TRUE(ProcessStartup());
    SetCommandXmlErrorCopyPath(nullptr);
    ResetSessionTimingsForTest();
    {
        peers::MasterPeer master;
        peers::TreePeer tree;
        master.PointTo("127.0.0.1", tree.Port());
        peers::TreeCamera cam;
        cam.id = "c1";
        cam.parent = "5";
        tree.AddCamera(cam);
        const char* list[] = {"127.0.0.1"};
        void* s = VELK_VIEW_Connect(list, 1, master.Port(), "viewer");
        ASSERT_NE(s, nullptr);
        SDK_LoginInfo info;
        ASSERT_TRUE(VELK_VIEW_Login(s, "alice", "secret", &info));
        int32_t count = 0;
        ASSERT_TRUE(VELK_VIEW_GetCameraInfo(s, info.userid, "5", &count));
        ASSERT_EQ(count, 1);

        tree.SetListDelay(21000);
        const auto start = std::chrono::steady_clock::now();
        count = 9;
        EXPECT_FALSE(VELK_VIEW_GetCameraInfo(s, info.userid, "5", &count));
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(19900));  // it did wait for the answer
        EXPECT_EQ(count, 9);
        EXPECT_TRUE(LogHas("GetSXTInfo TimeOut"));
        SDK_CameraInfo one;
        EXPECT_FALSE(VELK_VIEW_GetCameraInfoValue(s, 0, &one));
        // The answer comes a second later and is dropped by the connection.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!LogHas("1003 \xB3\xAC\xCA\xB1") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(LogHas("1003 \xB3\xAC\xCA\xB1"));  // "命令名称：1003 超时，去掉服务器的回复包"
        EXPECT_FALSE(VELK_VIEW_GetCameraInfoValue(s, 0, &one));
        VELK_VIEW_DisConnect(&s);
        EXPECT_EQ(s, nullptr);
    }
    ProcessShutdown();
}

}  // namespace
