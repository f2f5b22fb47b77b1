// The settings step through entry 2: the real settings dialog of Ostrel_DH.dll, worked through
// its window, restarts running video when the settings changed, and saves the file after OK.
#include <gtest/gtest.h>

#include "DHResource.h"
#include "TestHost.h"
#include "dh_test_util.h"
#include "dialog_test_util.h"

using namespace dhtest;
using dialog_test::ModalRunner;
using dialog_test::Press;
using dialog_test::SetText;
using ostrelhost::FrameRecorder;
using ostrelhost::HostObject;
using ostrelhost::PluginLibrary;

namespace {

class DhSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostObject::Instance().Reset();
        ASSERT_FALSE(Clip().empty());
        ASSERT_TRUE(lib.Load(L"Ostrel_DH.dll"));
        ASSERT_TRUE(lib.ReadDescriptor(0));
        peer.SetAccount(kUser, kPassword);
        peer.SetClip(Clip(), kClipRate, kClipInterval);
        ASSERT_TRUE(peer.Start());
        Settings s;
        s.port = peer.Port();
        ASSERT_TRUE(WriteSettings("dvr.xml", s));
        src = lib.Create(&HostObject::Instance(), L"dvr.xml");
        ASSERT_NE(src, nullptr);
    }
    void TearDown() override
    {
        if (src) lib.Destroy(src);
        peer.Stop();
    }

    // Runs entry 2 on a thread of its own (as the host's UI thread would), lets `work` fill in
    // the dialog, then ends it with the button.
    void RunSettings(const std::function<void(HWND)>& work, int button)
    {
        ModalRunner runner([&] {
            lib.ShowSettings(src, nullptr);
            return true;
        });
        HWND dlg = runner.WaitDialog();
        ASSERT_NE(dlg, nullptr) << "no settings dialog";
        if (work) work(dlg);
        Press(dlg, button);
        ASSERT_TRUE(runner.WaitEnded(30000));
    }

    PluginLibrary lib;
    DvrPeer peer;
    FrameRecorder frames;
    void* src = nullptr;
};

TEST_F(DhSettingsTest, FirstDialogAfterACompleteLoadRestartsRunningVideoEvenWhenCancelled)
{
    lib.SetFrameCallback(src, 2, &FrameRecorder::Callback, &frames);
    lib.EnableMedia(src, 2, 1);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    RunSettings(nullptr, IDCANCEL);
    ASSERT_TRUE(peer.WaitForLogins(2, 20000)) << "the source was not restarted";
    EXPECT_EQ(HostObject::Instance().CountLines(L"logout success!\n"), 1u);
    const size_t n = frames.Count();
    ASSERT_TRUE(frames.WaitCount(n + 2, 30000));
    // The flag was consumed: a second cancelled dialog restarts nothing.
    RunSettings(nullptr, IDCANCEL);
    Sleep(500);
    EXPECT_EQ(peer.Logins().size(), 2u);
    EXPECT_EQ(HostObject::Instance().CountLines(L"logout success!\n"), 1u);
}

TEST_F(DhSettingsTest, OkWithANewChannelSavesTheFileAndPlaysThatChannel)
{
    RunSettings(nullptr, IDCANCEL);  // consumes the flag of the complete load; video is off
    EXPECT_EQ(peer.Accepted(), 0u) << "video off: nothing is started";
    lib.SetFrameCallback(src, 2, &FrameRecorder::Callback, &frames);
    lib.EnableMedia(src, 2, 1);
    ASSERT_TRUE(peer.WaitForPlays(1, 20000));
    RunSettings([](HWND dlg) { SetText(dlg, IDC_DH_CHANNEL, "3"); }, IDOK);
    ASSERT_TRUE(peer.WaitForPlays(2, 20000)) << "the source was not restarted";
    EXPECT_EQ(peer.Plays()[1].channel, 3u);
    const std::string file = ReadFileBytes("dvr.xml");
    EXPECT_NE(file.find("<Channel>3</Channel>"), std::string::npos) << file;
    const size_t n = frames.Count();
    ASSERT_TRUE(frames.WaitCount(n + 2, 30000));
}

}  // namespace
