// Shared set-up of the Ostrel_VELK tests that drive the plug-in DLL through the test host.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestHost.h"

namespace plugintest {

// The folder of the test program (the build's bin folder, where the DLLs are).
inline std::string ProgramFolder()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/"));
}

inline std::wstring PluginPath()
{
    return ostrelhost::Widen(ProgramFolder() + "\\" + OSTREL_VELK_DLL);
}

// The absolute path of a file in the working folder.
inline std::string InWorkFolder(const std::string& name)
{
    char dir[MAX_PATH];
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, dir);
    return std::string(dir, n) + "\\" + name;
}

// A settings file of the plug-in.
struct Settings {
    std::string srvIp = "127.0.0.1";
    int srvPort = 8006;
    std::string user = "demo";
    std::string password = "secret";
    std::string cameraId;
    std::string parentId;
    std::vector<std::string> path;
};

inline bool WriteSettings(const std::string& file, const Settings& s)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<config>\n";
    xml += "    <SrvIP>" + s.srvIp + "</SrvIP>\n";
    xml += "    <SrvPort>" + std::to_string(s.srvPort) + "</SrvPort>\n";
    xml += "    <UserName>" + s.user + "</UserName>\n";
    xml += "    <Password>" + s.password + "</Password>\n";
    xml += "    <CameraID>" + s.cameraId + "</CameraID>\n";
    xml += "    <CameraParentNodeID>" + s.parentId + "</CameraParentNodeID>\n";
    xml += "    <CameraPath>\n";
    for (const std::string& n : s.path) xml += "        <Node>" + n + "</Node>\n";
    xml += "    </CameraPath>\n</config>\n";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    return std::fclose(f) == 0 && ok;
}

// The plug-in loaded afresh for each test (its globals start clear), with the host object's
// records cleared.
class PluginFixture : public testing::Test {
protected:
    void SetUp() override
    {
        host().Reset();
        ASSERT_TRUE(plugin.Load(PluginPath())) << "cannot load " << ostrelhost::Narrow(PluginPath());
        ASSERT_TRUE(plugin.ReadDescriptor(0));
    }
    void TearDown() override
    {
        for (void* s : sources) plugin.Destroy(s);
        sources.clear();
        plugin.Unload();
    }
    ostrelhost::HostObject& host() { return ostrelhost::HostObject::Instance(); }
    // Entry 0; the source is destroyed at the end of the test unless the test did it.
    void* Create(IUnknown* h, const wchar_t* path)
    {
        void* s = plugin.Create(h, path);
        if (s != nullptr) sources.push_back(s);
        return s;
    }
    void Destroy(void* s)
    {
        plugin.Destroy(s);
        for (size_t i = 0; i < sources.size(); ++i)
            if (sources[i] == s) sources.erase(sources.begin() + long(i));
    }

    ostrelhost::PluginLibrary plugin;
    std::vector<void*> sources;
};

}  // namespace plugintest
