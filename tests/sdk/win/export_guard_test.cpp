// The export guard: the body's result passes through, the API lock is held around the body
// only when asked for, whatever the body throws becomes the failure value and one log line, and
// the session test accepts the current session only.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "ExportGuard.h"
#include "ProcessState.h"
#include "sdk_capture.h"

namespace {

using sdktest::LogCapture;

// Runs small bodies through GuardedExport and looks at what comes back, at the log, and at the API
// lock as a second thread sees it. The fixture brings the process state up before each test and
// down after it, since the probe and the guards use g_apiMutex, which must be initialised first.
// The session test replaces g_curSession and puts the old value back at its end.
class ExportGuardTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ProcessStartup()); }
    void TearDown() override { ProcessShutdown(); }

    // Whether another thread could take the API lock right now.
    static bool LockFreeForOthers()
    {
        std::atomic<bool> taken{false};
        // A critical section is re-entrant, so the thread that holds it could enter again; asking
        // from a new thread gives the true answer. The try does not block, so a held lock gives
        // false and not a deadlock in join.
        std::thread t([&] {
            if (TryEnterCriticalSection(&g_apiMutex)) {
                taken = true;
                LeaveCriticalSection(&g_apiMutex);
            }
        });
        t.join();
        return taken.load();
    }
};

TEST_F(ExportGuardTest, TheBodysResultPassesThroughAndTheLockIsHeldOnlyWhenAskedFor)
{
    LogCapture log;
    // Starts as the opposite of what the body should find, so a body that did not run fails the
    // check too.
    bool freeInside = true;
    EXPECT_EQ(GuardedExport("Locked", ApiLocking::kTake, -1, [&] {
                  freeInside = LockFreeForOthers();
                  return 42;
              }),
              42);
    EXPECT_FALSE(freeInside) << "kTake holds the API lock around the body";
    EXPECT_TRUE(LockFreeForOthers()) << "and leaves it on return";
    freeInside = false;
    EXPECT_EQ(GuardedExport("Unlocked", ApiLocking::kNone, -1, [&] {
                  freeInside = LockFreeForOthers();
                  return 7;
              }),
              7);
    EXPECT_TRUE(freeInside) << "kNone runs the body without the API lock";
    int ran = 0;
    GuardedExport("Void", ApiLocking::kTake, [&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(log.Text(), "") << "a body that does not throw logs nothing";
}

TEST_F(ExportGuardTest, AThrowBecomesTheFailureValueAndOneLogLine)
{
    for (ApiLocking locking : {ApiLocking::kTake, ApiLocking::kNone}) {
        // A new capture per round keeps the first round's lines from satisfying the second.
        LogCapture log;
        void* const failure = nullptr;
        int dummy = 0;
        EXPECT_EQ(GuardedExport("VELK_VIEW_Sample", locking, failure, [&]() -> void* {
                      if (dummy == 0) throw std::runtime_error("broken pipe");
                      return &dummy;
                  }),
                  failure);
        EXPECT_FALSE(GuardedExport("VELK_VIEW_Other", locking, false, [&]() -> bool {
            // An int has no what() to log, so this case gets the general text; the other two throw
            // types derived from std::exception and log their what().
            if (dummy == 0) throw 5;
            return true;
        }));
        GuardedExport("VELK_VIEW_Void", locking, [&] {
            if (dummy == 0) throw std::bad_alloc();
        });
        const std::string text = log.Text();
        EXPECT_NE(text.find("VELK_VIEW_Sample: broken pipe\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("VELK_VIEW_Other: unexpected failure\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("VELK_VIEW_Void: std::bad_alloc\r\n"), std::string::npos) << text;
        EXPECT_TRUE(LockFreeForOthers()) << "a throw leaves the API lock too";
    }
}

TEST_F(ExportGuardTest, TheSessionTestAcceptsTheCurrentSessionOnly)
{
    CTcpSession* const saved = g_curSession;
    // Two distinct non-null addresses; neither buffer holds a real session, so the test relies on
    // comparing pointers alone.
    alignas(8) static char fakeSession[8];
    alignas(8) static char otherSession[8];
    g_curSession = reinterpret_cast<CTcpSession*>(fakeSession);
    {
        LockGuard lock(g_apiMutex);
        EXPECT_EQ(CurrentSession(fakeSession), reinterpret_cast<CTcpSession*>(fakeSession));
        EXPECT_EQ(CurrentSession(otherSession), nullptr);
        EXPECT_EQ(CurrentSession(nullptr), nullptr);
    }
    g_curSession = nullptr;
    {
        LockGuard lock(g_apiMutex);
        EXPECT_EQ(CurrentSession(nullptr), nullptr) << "null is refused also without a current session";
        EXPECT_EQ(CurrentSession(fakeSession), nullptr);
    }
    g_curSession = saved;
}

}  // namespace
