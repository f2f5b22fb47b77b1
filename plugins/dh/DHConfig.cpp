#include "DHConfig.h"

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "CommonLog.h"
#include "SettingsFile.h"
#include "XmlHelpers.h"

const NetStatusPreset kNetStatusPresets[kNetStatusPresetCount] = {
    {"best", {3000, 1500, 1, 10}, {}},
    {"better", {5000, 2000, 2, 50}, {}},
    {"common", {8000, 3000, 3, 100}, {}},
    {"worse", {13000, 5000, 5, 1000}, {}},
    {"worst", {21000, 8000, 8, 2000}, {}},
};

CDHConfig::CDHConfig()
    : DvrPort(kDefaultDvrPort), Channel(0), NetStatus(kDefaultNetStatus), Changed(0)
{
    std::memcpy(Presets, kNetStatusPresets, sizeof Presets);
    Path[0] = '\0';
    DvrIP[0] = '\0';
    DvrName[0] = '\0';
    UserName[0] = '\0';
    Password[0] = '\0';
}

int CDHConfig::LoadConfig(const wchar_t* path)
{
    TiXmlDocument doc;
    const TiXmlElement* root = OpenSettingsFile(path, Path, doc, L"CDHConfig::LoadConfig");
    if (!root) return 0;

    if (!ReadSettingField(root, "DvrName", DvrName)) return 0;
    if (!ReadSettingField(root, "DvrIP", DvrIP)) return 0;
    if (!XmlGetChildInt(root, "DvrPort", &DvrPort)) return 0;
    if (!ReadSettingField(root, "UserName", UserName)) return 0;
    if (!ReadSettingField(root, "Password", Password)) return 0;
    if (!XmlGetChildInt(root, "Channel", &Channel)) return 0;
    if (!XmlGetChildInt(root, "NetStatus", &NetStatus)) return 0;
    Changed = 1;
    return 1;
}

bool CDHConfig::SaveConfig(const char* path)
{
    return SaveSettingsFile(path, L"CDHConfig::SaveConfig", [this](TiXmlElement& root) {
        AddSettingField(&root, "DvrName", DvrName);
        AddSettingField(&root, "DvrIP", DvrIP);
        XmlAddChildInt(&root, "DvrPort", DvrPort);
        AddSettingField(&root, "UserName", UserName);
        AddSettingField(&root, "Password", Password);
        XmlAddChildInt(&root, "Channel", Channel);
        XmlAddChildInt(&root, "NetStatus", NetStatus);
        return true;
    });
}

const void* CDHConfig::SelectedPresetBlock() const
{
    if (NetStatus < 0 || NetStatus >= kNetStatusPresetCount) return nullptr;
    return Presets[NetStatus].values;
}
