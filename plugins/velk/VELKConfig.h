// Settings of one camera-platform video source and their XML settings file.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <list>
#include <string>

class CVELKConfig {
public:
    CVELKConfig();
    virtual ~CVELKConfig() {}

    // Empties the path, the texts and CameraPath, then sets the built-in server address, port and
    // account word. The changed flag is not touched.
    void SetDefaults();

    // Reads the settings file at path (UTF-16). Returns true when every required value was read
    // (the changed flag is then set); false for a null path, a path that has no exact form in the
    // ANSI code page or does not fit the record, an unreadable or malformed file, no "config"
    // element, or a missing SrvIP, SrvPort, UserName or Password. Values read before a missing one
    // stay; the rest keep what they held.
    bool LoadConfig(const wchar_t* path);

    // Writes the settings file at path (ANSI code page). The new content goes to a temporary file
    // next to it that then replaces the old file, so a failed write leaves the old file intact.
    // Returns false (and logs) when nothing was written: empty or null path, or a write failure.
    bool SaveConfig(const char* path);

    // Accepted and ignored.
    void SetOption(uint32_t value) {}

    // Texts are in the ANSI code page, each zero-terminated within its field.
    char Path[MAX_PATH];  // the settings file's path, set by LoadConfig
    char SrvIP[64];
    int32_t SrvPort;
    char UserName[64];
    char Password[64];
    char CameraID[64];
    char CameraParentNodeID[64];
    // Node ids from the user's root node down to the camera: root first, the parent node, and the
    // camera id last.
    std::list<std::string> CameraPath;
    // Set by a successful load and by changes in the settings dialog; cleared by the video source.
    uint32_t Changed;
};
