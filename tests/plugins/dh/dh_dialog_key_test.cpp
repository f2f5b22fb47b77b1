// Keys typed into the DVR plug-in's real settings dialog through the X server (xdotool), as a
// user types them. This program runs on a display of its own (see CMakeLists.txt), so that no
// other program's window can take the keys.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "DHConfig.h"
#include "DHResource.h"
#include "DHSettingsDlg.h"
#include "OstrelHost.h"
#include "dialog_test_util.h"

namespace {

using dialog_test::ModalRunner;
using dialog_test::SetText;

class DhDialogKeys : public testing::Test {
protected:
    void SetUp() override
    {
        g_hModule = GetModuleHandleW(NULL);
        std::strcpy(config.DvrName, "yard");
        std::strcpy(config.DvrIP, "127.0.0.1");
        config.DvrPort = 37777;
        std::strcpy(config.UserName, "admin");
        std::strcpy(config.Password, "pw-1");
        config.Channel = 3;
        config.NetStatus = 1;
        config.Changed = 0;
        dlg.settings = &config;
        ui.reset(new ModalRunner([this] { return dlg.DoModal(NULL); }));
    }

    CDHConfig config;
    CDHConfigDlg dlg;
    std::unique_ptr<ModalRunner> ui;
};

// A real Enter in any edit field closes the dialog as OK: the record takes what the fields
// show, and the vendor's demo program is not started.
class DhEnterInField : public DhDialogKeys, public testing::WithParamInterface<int> {};

TEST_P(DhEnterInField, IsOkAndStartsNoDemo)
{
    HWND window = ui->WaitDialog();
    ASSERT_NE(window, nullptr);
    SetText(window, IDC_DH_PORT, "40001");
    ASSERT_TRUE(dialog_test::TypeKeyInto(*ui, window, GetDlgItem(window, GetParam()), "Return"));
    ASSERT_TRUE(ui->WaitEnded()) << "Enter did not close the dialog";
    EXPECT_TRUE(ui->Result()) << "Enter closed the dialog, but not as OK";
    EXPECT_EQ(config.DvrPort, 40001);
    EXPECT_EQ(config.Changed, 1);
    // A demo started by the key would have left its file by now (it writes it before anything else).
    Sleep(1000);
    struct stat st;
    EXPECT_NE(stat("demo-started.txt", &st), 0) << "Enter started the demo program";
}

INSTANTIATE_TEST_SUITE_P(Fields, DhEnterInField, testing::Values(IDC_DH_NAME, IDC_DH_PORT, IDC_DH_PASSWORD),
                         [](const testing::TestParamInfo<int>& i) {
                             return i.param == IDC_DH_NAME ? "Name" : i.param == IDC_DH_PORT ? "Port" : "Password";
                         });

}  // namespace
