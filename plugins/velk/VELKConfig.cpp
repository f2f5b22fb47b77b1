/*
 * Moves the settings record between memory and its XML file. Loading reads the server and account
 * values first and gives up at the first one missing, then takes the camera values as optional.
 * Saving writes the same elements back, so a name changed on one side must change on the other.
 * Camera path entries are ANSI in memory and UTF-8 in the file, and both directions convert them
 * through one helper.
 */
#include "VELKConfig.h"

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CommonLog.h"
#include "SettingsFile.h"
#include "VELKDefaults.h"
#include "XmlHelpers.h"

namespace {

// Text conversion of one path entry, with a buffer that always has room for it.
bool ConvertEntry(int (*convert)(const char*, char*, int), const std::string& in, std::string* out)
{
    // One ANSI byte can grow to three UTF-8 bytes, so a 10-byte entry gets 32 bytes, terminator
    // included.
    std::vector<char> buffer(in.size() * 3 + 2);
    int n = convert(in.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    // On failure the output string stays as it was, and the caller chooses the fallback.
    if (n <= 0) return false;
    out->assign(buffer.data());
    return true;
}

}  // namespace

CVELKConfig::CVELKConfig() : Changed(0)
{
    SetDefaults();
}

void CVELKConfig::SetDefaults()
{
    Path[0] = '\0';
    CameraID[0] = '\0';
    CameraParentNodeID[0] = '\0';
    CameraPath.clear();
    // A configured address longer than 63 characters is cut to fit, still terminated.
    std::snprintf(SrvIP, sizeof SrvIP, "%s", OSTREL_VELK_DEFAULT_SERVER);
    std::snprintf(UserName, sizeof UserName, "%s", kVelkDefaultAccount);
    std::snprintf(Password, sizeof Password, "%s", kVelkDefaultAccount);
    SrvPort = kVelkDefaultServerPort;
}

bool CVELKConfig::LoadConfig(const wchar_t* path)
{
    TiXmlDocument doc;
    const TiXmlElement* root = OpenSettingsFile(path, Path, doc, L"CVELKConfig::LoadConfig");
    if (!root) return false;

    if (!ReadSettingField(root, "SrvIP", SrvIP)) return false;
    if (!XmlGetChildInt(root, "SrvPort", &SrvPort)) return false;
    if (!ReadSettingField(root, "UserName", UserName)) return false;
    if (!ReadSettingField(root, "Password", Password)) return false;
    // Results are ignored: a file without a chosen camera still loads.
    ReadSettingField(root, "CameraID", CameraID);
    ReadSettingField(root, "CameraParentNodeID", CameraParentNodeID);

    if (const TiXmlElement* list = root->FirstChildElement("CameraPath")) {
        for (const TiXmlElement* node = list->FirstChildElement("Node"); node;
             node = node->NextSiblingElement("Node")) {
            const TiXmlNode* content = node->FirstChild();
            // An empty Node, or one that starts with something other than text, adds no entry.
            if (!content || !content->ToText()) continue;
            // The file holds UTF-8; like every other text of the record, the entry is kept in the
            // ANSI code page, so it compares equal to the ids the viewing SDK reports.
            std::string entry;
            if (!ConvertEntry(Utf8ToAnsi, content->Value(), &entry)) {
                CommonLog(L"CVELKConfig::LoadConfig: a path entry could not be converted\n");
                // Keeping the unconverted bytes preserves the entry's place, so the depth of the
                // path stays right.
                entry = content->Value();
            }
            CameraPath.push_back(entry);
        }
    }
    // Reached only after the required values were read; the early returns leave the flag alone.
    Changed = 1;
    return true;
}

bool CVELKConfig::SaveConfig(const char* path)
{
    return SaveSettingsFile(path, L"CVELKConfig::SaveConfig", [this](TiXmlElement& root) {
        AddSettingField(&root, "SrvIP", SrvIP);
        XmlAddChildInt(&root, "SrvPort", SrvPort);
        AddSettingField(&root, "UserName", UserName);
        AddSettingField(&root, "Password", Password);
        AddSettingField(&root, "CameraID", CameraID);
        AddSettingField(&root, "CameraParentNodeID", CameraParentNodeID);

        TiXmlElement list("CameraPath");
        for (const std::string& entry : CameraPath) {
            std::string utf8;
            if (!ConvertEntry(AnsiToUtf8, entry, &utf8)) {
                // Leaving the entry out would save a wrong path to the camera.
                CommonLog(L"CVELKConfig::SaveConfig: a path entry could not be converted; "
                          L"nothing written\n");
                return false;
            }
            XmlAddChildText(&list, "Node", utf8.c_str());
        }
        // TinyXML inserts a copy, so the list must be complete by now. An empty path still writes
        // an empty CameraPath element.
        root.InsertEndChild(list);
        return true;
    });
}
