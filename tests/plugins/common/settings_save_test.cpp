// What a save of either plug-in's settings keeps of the file it replaces: the attributes and the
// access rights the user gave it (the README tells users to guard the file that holds the
// password with them), and that every path that loads can be saved.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DHConfig.h"
#include "VELKConfig.h"
#include "file_util.h"
#include "settings_test_util.h"

using namespace settings_test;

namespace {

// Saves a changed record of either plug-in to path.
struct Saver {
    const char* name;
    bool (*save)(const char* path, const char* password);
};

bool SaveVelk(const char* path, const char* password)
{
    CVELKConfig c;
    std::strcpy(c.Password, password);
    return c.SaveConfig(path);
}

bool SaveDh(const char* path, const char* password)
{
    CDHConfig c;
    std::strcpy(c.Password, password);
    return c.SaveConfig(path);
}

void PrintTo(const Saver& s, std::ostream* os) { *os << s.name; }

class SettingsSave : public testing::TestWithParam<Saver> {};

// The bytes of a file's discretionary access list; empty when none is kept.
std::vector<BYTE> DaclOf(const char* path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS)
        return std::vector<BYTE>();
    std::vector<BYTE> bytes;
    if (dacl) bytes.assign(reinterpret_cast<BYTE*>(dacl), reinterpret_cast<BYTE*>(dacl) + dacl->AclSize);
    LocalFree(sd);
    return bytes;
}

// Gives the file an access list of its own: everyone may do everything (so the save itself is
// allowed), and the built-in users may read.
bool SetOwnDacl(const char* path)
{
    BYTE everyone[SECURITY_MAX_SID_SIZE], users[SECURITY_MAX_SID_SIZE];
    DWORD n1 = sizeof everyone, n2 = sizeof users;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &n1)) return false;
    if (!CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &n2)) return false;
    BYTE aclBuffer[512];
    PACL acl = reinterpret_cast<PACL>(aclBuffer);
    if (!InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION)) return false;
    if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, everyone)) return false;
    if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ, users)) return false;
    return SetNamedSecurityInfoA(const_cast<char*>(path), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 acl, nullptr) == ERROR_SUCCESS;
}

TEST_P(SettingsSave, KeepsTheHiddenAttributeOfTheFileItReplaces)
{
    ASSERT_TRUE(GetParam().save("hidden.xml", "first"));
    ASSERT_TRUE(SetFileAttributesA("hidden.xml", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(GetFileAttributesA("hidden.xml") & FILE_ATTRIBUTE_HIDDEN) << "this file system keeps no hidden flag";
    ASSERT_TRUE(GetParam().save("hidden.xml", "second"));
    EXPECT_NE(ReadFileBytes("hidden.xml").find("second"), std::string::npos) << "the file was not replaced";
    const DWORD now = GetFileAttributesA("hidden.xml");
    ASSERT_NE(now, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(now & FILE_ATTRIBUTE_HIDDEN) << "the save dropped the hidden attribute";
    EXPECT_FALSE(FileExists("hidden.xml.tmp"));
}

TEST_P(SettingsSave, KeepsTheAccessListOfTheFileItReplaces)
{
    ASSERT_TRUE(GetParam().save("guarded.xml", "first"));
    const std::vector<BYTE> before = DaclOf("guarded.xml");
    ASSERT_TRUE(SetOwnDacl("guarded.xml"));
    const std::vector<BYTE> own = DaclOf("guarded.xml");
    if (own.empty() || own == before) GTEST_SKIP() << "this file system keeps no access list of its own";
    ASSERT_TRUE(GetParam().save("guarded.xml", "second"));
    EXPECT_NE(ReadFileBytes("guarded.xml").find("second"), std::string::npos) << "the file was not replaced";
    EXPECT_EQ(DaclOf("guarded.xml"), own) << "the save dropped the file's access list";
}

// The longest settings path a source can hold (259 bytes) is saved, first and again.
TEST_P(SettingsSave, WorksAtTheLongestPathThatLoads)
{
    char cwd[MAX_PATH];
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, cwd);
    ASSERT_GT(n, 0u);
    std::string folder = std::string(cwd, n);
    // Folders of up to 100 bytes until the file's name makes the path exactly 259 bytes long.
    const size_t nameLength = 12;  // "\\" + 7 letters + ".xml"
    while (folder.size() + nameLength < 259) {
        const size_t room = 259 - nameLength - folder.size() - 1;
        if (room == 0) break;
        folder += "\\" + std::string(room < 100 ? room : 100, 'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + Widen(folder)).c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
    }
    const std::string path = folder + "\\" + std::string(259 - folder.size() - 5, 's') + ".xml";
    ASSERT_EQ(path.size(), 259u);
    ASSERT_TRUE(GetParam().save(path.c_str(), "first")) << "the first save at 259 bytes failed";
    ASSERT_TRUE(GetParam().save(path.c_str(), "second")) << "a save that replaces the file at 259 bytes failed";
    const std::string text = ReadFileBytes(path);
    EXPECT_NE(text.find("second"), std::string::npos) << text;
    DWORD attributes = GetFileAttributesW((L"\\\\?\\" + Widen(path) + L".tmp").c_str());
    EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES) << "the temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Plugins, SettingsSave, testing::Values(Saver{"Velk", &SaveVelk}, Saver{"Dh", &SaveDh}),
                         [](const testing::TestParamInfo<Saver>& i) { return std::string(i.param.name); });

}  // namespace
