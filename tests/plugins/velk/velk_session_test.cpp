// The plug-in's login wrapper over a recording stand-in of the viewing SDK: which SDK calls a
// login, a reused login, a logout and a live play make, the process-wide reference and login
// count, and the host log lines of the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CommonLog.h"
#include "OstrelHost.h"
#include "TestHost.h"
#include "CommonLog.h"
#include "VELKSession.h"
#include "fake_sdk.h"

namespace {

using fakesdk::CallCount;

// Fixture of the session tests. CVELKSession keeps its reference and login counts in process-wide
// globals, so SetUp zeroes them along with the fake SDK and the host log; otherwise a test that
// failed halfway would shift the counts the next one expects.
class SessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        fakesdk::Reset();
        g_nSdkRef = 0;
        g_bSdkInit = 0;
        g_nLoginCount = 0;
        ostrelhost::HostObject::Instance().Reset();
        // The session logs through this global pointer, so it has to point at the test host before
        // a session is built; Lines() then counts what arrived there.
        g_pHostLogger = ostrelhost::HostObject::Instance().Logger();
        // The fake hands this record out on a successful login. The id differs from the login name
        // "alice", so a test can tell which of the two a query was sent with.
        std::strcpy(fakesdk::Get().login.userid, "u-root");
        std::strcpy(fakesdk::Get().login.clubname, "club");
    }
    // Clears the global pointer so that a test outside this fixture starts without a logger.
    void TearDown() override { g_pHostLogger = nullptr; }

    fakesdk::State& sdk() { return fakesdk::Get(); }
    size_t Lines(const wchar_t* text) { return ostrelhost::HostObject::Instance().CountLines(text); }
};

TEST_F(SessionTest, LoginConnectsWithBothServersThenLogsInAndCountsOnce)
{
    CVELKSession s(&fakesdk::Api());
    ASSERT_TRUE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    ASSERT_EQ(sdk().connects.size(), 1u);
    // A reference into the recorded list, valid as long as no further connect is recorded; the
    // logout below adds none.
    const fakesdk::ConnectCall& c = sdk().connects[0];
    EXPECT_EQ(c.count, 2);
    ASSERT_EQ(c.servers.size(), 2u);
    EXPECT_EQ(c.servers[0], "10.1.2.3");
    // The deployment's second master address; without one the configured address again.
    const std::string second = OSTREL_VELK_SECOND_SERVER_FOR_TESTS;
    EXPECT_EQ(c.servers[1], second.empty() ? std::string("10.1.2.3") : second);
    EXPECT_EQ(c.port, 8006);
    EXPECT_EQ(c.user, "alice");
    ASSERT_EQ(sdk().loginUsers.size(), 1u);
    EXPECT_EQ(sdk().loginUsers[0], "alice");
    EXPECT_EQ(sdk().loginPasswords[0], "pw1");
    // The session keeps the login record the SDK filled in, not the name it was given.
    EXPECT_STREQ(s.GetLoginInfo().userid, "u-root");
    EXPECT_TRUE(s.IsConnected());
    EXPECT_TRUE(s.HoldsSdkRef());
    EXPECT_EQ(g_nSdkRef, 1);
    EXPECT_EQ(g_nLoginCount, 1);
    // Every fresh reference registers the status callback with the user value 0, so the SDK
    // never raises a status event and the flag stays clear.
    ASSERT_EQ(sdk().inits.size(), 1u);
    EXPECT_EQ(sdk().inits[0].first, &ProcStatusCallback);
    EXPECT_EQ(sdk().inits[0].second, 0u);
    EXPECT_EQ(g_bSdkInit, 0u);
    // Logging out before the log is read makes the check cover the whole life of the session, its
    // end included.
    s.Logout();
    EXPECT_EQ(Lines(L"ProcStatusCallback"), 0u);
}

TEST_F(SessionTest, UnchangedLoginIsReusedWithoutAnySdkCall)
{
    CVELKSession s(&fakesdk::Api());
    ASSERT_TRUE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    // Comparing the total number of calls, not just the connects, also catches a second login that
    // merely queries the SDK.
    const size_t calls = sdk().calls.size();
    ASSERT_TRUE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    EXPECT_EQ(sdk().calls.size(), calls);
    EXPECT_EQ(g_nLoginCount, 1);
    EXPECT_EQ(g_nSdkRef, 1);
    s.Logout();
}

struct ChangedLogin {
    const char* name;
    const char* address;
    int32_t port;
    const char* user;
    const char* password;
};

class SessionChangedLogin : public SessionTest, public testing::WithParamInterface<ChangedLogin> {};

TEST_P(SessionChangedLogin, AnyChangedValueEndsTheHeldConnectionAndConnectsAnew)
{
    const ChangedLogin& p = GetParam();
    CVELKSession s(&fakesdk::Api());
    ASSERT_TRUE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    // Read before the second login, because afterwards GetHandle returns the new connection's
    // handle.
    void* first = s.GetHandle();
    ASSERT_TRUE(s.Login(p.address, p.port, p.user, p.password));
    EXPECT_EQ(CallCount("Connect"), 2u);
    // The first SDK session is not left behind.
    ASSERT_EQ(sdk().disconnected.size(), 1u);
    EXPECT_EQ(sdk().disconnected[0], first);
    // Two successful logins on one object leave one live session, one counted login and one
    // reference. A count of 2 here would mean that the replaced login was never taken back.
    EXPECT_EQ(sdk().live.size(), 1u);
    EXPECT_EQ(g_nLoginCount, 1);
    EXPECT_EQ(g_nSdkRef, 1);
    s.Logout();
    EXPECT_TRUE(sdk().live.empty());
}

// The last argument makes the row's name the test's suffix, so names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Values, SessionChangedLogin,
                         testing::Values(ChangedLogin{"Address", "10.1.2.4", 8006, "alice", "pw1"},
                                         ChangedLogin{"Port", "10.1.2.3", 8007, "alice", "pw1"},
                                         ChangedLogin{"User", "10.1.2.3", 8006, "bob", "pw1"},
                                         ChangedLogin{"Password", "10.1.2.3", 8006, "alice", "pw2"}),
                         [](const testing::TestParamInfo<ChangedLogin>& i) { return std::string(i.param.name); });

TEST_F(SessionTest, LoginLogoutLoginConnectsAnew)
{
    CVELKSession s(&fakesdk::Api());
    ASSERT_TRUE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    s.Logout();
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(g_nLoginCount, 0);
    EXPECT_EQ(g_nSdkRef, 0);
    // The values equal those of the first login, yet it is not reused: reuse needs a connection
    // that is still held, and the logout ended it.
    ASSERT_TRUE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    EXPECT_EQ(CallCount("Connect"), 2u);
    EXPECT_EQ(CallCount("Login"), 2u);
    EXPECT_EQ(CallCount("Init"), 2u);  // each fresh reference registers again
    s.Logout();
}

TEST_F(SessionTest, LogoutWithoutLoginCallsNothingAndChangesNoCount)
{
    // Starting above zero makes a wrong decrement visible: a logout that counted without holding
    // anything would leave 2 and 1 instead of 3 and 2.
    g_nLoginCount = 3;
    g_nSdkRef = 2;
    CVELKSession s(&fakesdk::Api());
    s.Logout();
    s.StopRealPlay();
    EXPECT_TRUE(sdk().calls.empty());
    EXPECT_EQ(g_nLoginCount, 3);
    EXPECT_EQ(g_nSdkRef, 2);
}

TEST_F(SessionTest, FailedConnectLogsAndHoldsTheReferenceUntilLogout)
{
    sdk().connectOk = false;
    g_nSdkRef = 4;  // other wrappers' references
    CVELKSession s(&fakesdk::Api());
    EXPECT_FALSE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    EXPECT_EQ(Lines(L"Connect error.\n"), 1u);
    // The reference is taken before the connect and a failed connect does not give it back, so a
    // caller has to log out even after a login that returned false. The count runs 4, 5, still 5
    // after the retry, then 4.
    EXPECT_TRUE(s.HoldsSdkRef());
    EXPECT_EQ(g_nSdkRef, 5);
    EXPECT_EQ(g_nLoginCount, 0);
    EXPECT_FALSE(s.IsConnected());
    // A second attempt takes no second reference.
    EXPECT_FALSE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    EXPECT_EQ(g_nSdkRef, 5);
    s.Logout();
    EXPECT_FALSE(s.HoldsSdkRef());
    EXPECT_EQ(g_nSdkRef, 4);
    // No SDK session ever existed, so the logout gives back the reference without a disconnect.
    EXPECT_EQ(CallCount("DisConnect"), 0u);
}

TEST_F(SessionTest, RefusedLoginLogsAndDisconnectsTheNewSessionAtOnce)
{
    sdk().loginOk = false;
    CVELKSession s(&fakesdk::Api());
    EXPECT_FALSE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    EXPECT_EQ(Lines(L"Login error.\n"), 1u);
    // Unlike after a failed connect, an SDK session already exists when the login is refused.
    // Login itself has to end it, as this is checked before any logout.
    ASSERT_EQ(sdk().disconnected.size(), 1u);
    EXPECT_TRUE(sdk().live.empty());
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(g_nLoginCount, 0);
    // Nothing was cached: the same values connect again.
    sdk().loginOk = true;
    EXPECT_TRUE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    EXPECT_EQ(CallCount("Connect"), 2u);
    s.Logout();
    // The refused attempt kept its reference and the retry took no second one, so a single logout
    // brings the count back to 0.
    EXPECT_EQ(g_nSdkRef, 0);
}

TEST_F(SessionTest, NullTextsAreRefusedWithoutAnySdkCall)
{
    CVELKSession s(&fakesdk::Api());
    // The null check has to come before the reference is taken: neither an SDK call nor a count
    // may result. Each call has its null in a different text.
    EXPECT_FALSE(s.Login(nullptr, 8006, "alice", "pw1"));
    EXPECT_FALSE(s.Login("10.1.2.3", 8006, nullptr, "pw1"));
    EXPECT_FALSE(s.Login("10.1.2.3", 8006, "alice", nullptr));
    EXPECT_TRUE(sdk().calls.empty());
    EXPECT_EQ(g_nSdkRef, 0);
}

// Addresses of the settings' full width are cached whole and reused; a longer one is never
// reused (and nothing is written past the cache).
struct AddressCase {
    // Characters without the terminator. 63 plus the terminator make 64, the longest address that
    // is reused; 64 characters need 65 and are not.
    size_t length;
    bool reused;
};

class SessionAddressLength : public SessionTest, public testing::WithParamInterface<AddressCase> {};

TEST_P(SessionAddressLength, ReuseDependsOnTheAddressFittingTheCache)
{
    const std::string address(GetParam().length, 'a');
    CVELKSession s(&fakesdk::Api());
    ASSERT_TRUE(s.Login(address.c_str(), 8006, "alice", "pw1"));
    ASSERT_TRUE(s.Login(address.c_str(), 8006, "alice", "pw1"));
    // An address that does not fit can never compare equal to a cached one, so the second login
    // replaces the first: two connects, but still one counted login.
    EXPECT_EQ(CallCount("Connect"), GetParam().reused ? 1u : 2u);
    // Only the reuse depends on the length. The SDK gets the address whole, even at 200
    // characters.
    EXPECT_EQ(sdk().connects.back().servers[0], address);
    EXPECT_EQ(g_nLoginCount, 1);
    s.Logout();
    EXPECT_TRUE(sdk().live.empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, SessionAddressLength,
                         testing::Values(AddressCase{31, true}, AddressCase{32, true}, AddressCase{63, true},
                                         AddressCase{64, false}, AddressCase{200, false}));

TEST_F(SessionTest, EveryLogoutDisconnectsItsOwnSessionWhateverOtherLoginsAreCounted)
{
    // A source and a settings dialog logged in at once: the dialog's logout must not leave its
    // SDK session behind, and the source's own logout later ends the source's.
    CVELKSession source(&fakesdk::Api()), dialog(&fakesdk::Api());
    ASSERT_TRUE(source.Login("10.1.2.3", 8006, "alice", "pw1"));
    ASSERT_TRUE(dialog.Login("10.1.2.3", 8006, "alice", "pw1"));
    EXPECT_EQ(g_nLoginCount, 2);
    EXPECT_EQ(g_nSdkRef, 2);
    // The handle is read while the session is still held, to compare it with the one disconnected.
    void* dialogHandle = dialog.GetHandle();
    dialog.Logout();
    ASSERT_EQ(sdk().disconnected.size(), 1u);
    EXPECT_EQ(sdk().disconnected[0], dialogHandle);
    EXPECT_EQ(g_nLoginCount, 1);
    EXPECT_EQ(g_nSdkRef, 1);
    void* sourceHandle = source.GetHandle();
    source.Logout();
    ASSERT_EQ(sdk().disconnected.size(), 2u);
    EXPECT_EQ(sdk().disconnected[1], sourceHandle);
    EXPECT_TRUE(sdk().live.empty());
    EXPECT_EQ(g_nLoginCount, 0);
    EXPECT_EQ(g_nSdkRef, 0);
}

TEST_F(SessionTest, QueriesNeedAConnectionAndPassTheLoginsUserId)
{
    CVELKSession s(&fakesdk::Api());
    // A marker that no query here would deliver (they give 0 or 1), so an unchanged 77 proves that
    // a refused query leaves the output alone.
    int32_t count = 77;
    SDK_NodeInfo node;
    SDK_CameraInfo camera;
    EXPECT_FALSE(s.GetNodeInfo("n1", &count));
    EXPECT_FALSE(s.GetCameraInfo("n1", &count));
    // The two copy calls return nothing; that they were refused shows only in the empty call list
    // below.
    s.GetNodeValue(&node, 1);
    s.GetCameraValue(&camera, 1);
    EXPECT_EQ(count, 77);
    EXPECT_TRUE(sdk().calls.empty());

    sdk().cameras.push_back(fakesdk::Camera("c1", "gate", "n1", "10.0.0.9", 9000));
    ASSERT_TRUE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    ASSERT_TRUE(s.GetCameraInfo("n1", &count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sdk().queryUserIds.back(), "u-root");
    EXPECT_EQ(sdk().queryNodeIds.back(), "n1");
    s.GetCameraValue(&camera, count);
    EXPECT_STREQ(camera.cameraid, "c1");
    // The capacity is passed on in records, not bytes: 1 for the one camera counted.
    EXPECT_EQ(sdk().copyCapacities.back(), 1u);
    // No node was set up, so the count is 0, yet the query succeeds: an empty list is not a
    // failure.
    ASSERT_TRUE(s.GetNodeInfo("n2", &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sdk().queryNodeIds.back(), "n2");
    s.Logout();
}

TEST_F(SessionTest, LivePlayStopsTheEarlierPlayAndPassesTheCameraRecord)
{
    CVELKSession s(&fakesdk::Api());
    const SDK_CameraInfo camera = fakesdk::Camera("c1", "gate", "n1", "10.0.0.9", 9000);
    int marker = 0;
    // Without a login the play is refused before the SDK is reached.
    EXPECT_FALSE(s.StartRealPlay(nullptr, 1, &marker, camera.serverip, camera.serverport, &camera));
    EXPECT_TRUE(sdk().calls.empty());

    ASSERT_TRUE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    // Just a recognisable value to compare; no picture is delivered in this test, so it is never
    // called.
    PlayFrameCallback cb = reinterpret_cast<PlayFrameCallback>(0x1234);
    ASSERT_TRUE(s.StartRealPlay(cb, 1, &marker, camera.serverip, camera.serverport, &camera));
    ASSERT_EQ(sdk().plays.size(), 1u);
    // A copy, not a reference: the second play below appends to the list, which may move its
    // elements, and p.view is still read after that.
    const fakesdk::PlayCall p = sdk().plays[0];
    EXPECT_EQ(p.session, s.GetHandle());
    EXPECT_EQ(p.callback, cb);
    EXPECT_EQ(p.streamType, 1);
    // The SDK carries the user value in 32 bits, so the expected pointer is narrowed the same way.
    EXPECT_EQ(p.user, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&marker)));
    EXPECT_EQ(p.host, "10.0.0.9");
    EXPECT_EQ(p.port, 9000);
    EXPECT_EQ(p.window, nullptr);
    EXPECT_EQ(p.cameraId, "c1");
    EXPECT_EQ(p.cameraArg, static_cast<const void*>(&camera));  // the record's first field
    EXPECT_TRUE(s.IsPlaying());

    // Unlike a login, a play with unchanged values is not reused: the first view is stopped and a
    // new one is started.
    ASSERT_TRUE(s.StartRealPlay(cb, 1, &marker, camera.serverip, camera.serverport, &camera));
    ASSERT_EQ(sdk().stops.size(), 1u);
    EXPECT_EQ(sdk().stops[0].second, p.view);

    // The play is still running here; the logout has to stop it by itself.
    s.Logout();
    ASSERT_EQ(sdk().stops.size(), 2u);
    EXPECT_EQ(sdk().stops[1].second, sdk().plays[1].view);
    // Stop before disconnect.
    ASSERT_GE(sdk().calls.size(), 2u);
    // The size is checked first because size() - 2 is unsigned and would wrap round with fewer
    // than two calls.
    EXPECT_EQ(sdk().calls[sdk().calls.size() - 2], "StopRealPlay");
    EXPECT_EQ(sdk().calls.back(), "DisConnect");
    EXPECT_FALSE(s.IsPlaying());
}

TEST_F(SessionTest, RealPlayIsCalledEvenWithoutAViewAndFails)
{
    sdk().giveView = false;
    CVELKSession s(&fakesdk::Api());
    const SDK_CameraInfo camera = fakesdk::Camera("c1", "gate", "n1", "10.0.0.9", 9000);
    ASSERT_TRUE(s.Login("10.1.2.3", 8006, "alice", "pw1"));
    EXPECT_FALSE(s.StartRealPlay(nullptr, 1, nullptr, camera.serverip, camera.serverport, &camera));
    EXPECT_EQ(CallCount("RealPlay"), 1u);
    EXPECT_FALSE(s.IsPlaying());
    s.Logout();
    // The failed play left nothing to stop, so the logout must not send a stop for it.
    EXPECT_EQ(CallCount("StopRealPlay"), 0u);
}

TEST_F(SessionTest, StatusCallbackLogsItsArguments)
{
    // Called directly, as the SDK does not raise it. The pointer value appears in the log as a
    // decimal number, and the first argument does not appear at all.
    ProcStatusCallback(0, reinterpret_cast<void*>(1234), 2, -1);
    EXPECT_EQ(Lines(L"ProcStatusCallback,RealPlayerID:1234,Type:2,Param:-1.\n"), 1u);
}

}  // namespace

namespace {

// The test host's logger formats as the host application's runtime does: a wide %s is a wide
// text (the plug-ins' shared helpers log their lines through L"%s").
TEST(HostLoggerFormat, WideTextsNumbersAndLongLines)
{
    ostrelhost::HostObject& host = ostrelhost::HostObject::Instance();
    host.Reset();
    IQDLogger* logger = host.Logger();
    logger->Printf(L"%s|%d|%ls|%u\n", L"wide", -5, L"x", 7u);
    const std::wstring longText(5000, L'a');
    logger->Printf(L"%s", longText.c_str());
    const auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], L"wide|-5|x|7\n");
    EXPECT_GT(lines[1].size(), 1000u);  // cut to the logger's line buffer, not lost
    // No character other than 'a' is left, so the cut adds no stray characters at the end.
    EXPECT_EQ(lines[1].find_first_not_of(L'a'), std::wstring::npos);
}

}  // namespace

namespace {

// The shared helpers' lines reach the host with "%ls", which names a wide text under the ISO
// rules as well as the Microsoft runtime's: a host that formats either way reads the line.
TEST(HostLogger, HelperLinesReadTheSameUnderEitherFormattingRules)
{
    ostrelhost::HostObject& host = ostrelhost::HostObject::Instance();
    for (bool iso : {false, true}) {
        SCOPED_TRACE(iso ? "ISO rules" : "Microsoft rules");
        host.Reset();
        host.SetIsoFormatting(iso);
        // Cleared in both rounds, so the check after InitHostLogger proves that this call set the
        // pointer and not the round before.
        g_pHostLogger = nullptr;
        InitHostLogger(&host, L"Ostrel_VELK");
        ASSERT_NE(g_pHostLogger, nullptr);
        // CommonLog fills in the 7 itself and the finished line then goes to the host as a text
        // argument. The two sets of rules could differ in that second step: a wide format's %s
        // means narrow text under ISO rules.
        CommonLog(L"pool: buffer %d could not be created\n", 7);
        const std::vector<std::wstring> lines = host.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], L"pool: buffer 7 could not be created\n");
    }
    host.Reset();
    // The sink and the logger pointer are process-wide, so both are cleared for the tests that
    // follow.
    SetCommonLogSink(nullptr);
    g_pHostLogger = nullptr;
}

}  // namespace
