// Settings of one DVR video source, their XML settings file and the fixed network presets.
#pragma once

#include <windows.h>

#include <stdint.h>

// One network preset: its name and the block that the network library is given before login.
struct NetStatusPreset {
    char name[32];          // zero-terminated ANSI
    int32_t values[4];      // interpreted by the network library only
    uint8_t reserved[32];   // zero
};
static_assert(sizeof(NetStatusPreset) == 80, "NetStatusPreset is 80 bytes");

// The number of presets and the one a new source applies ("better").
const int kNetStatusPresetCount = 5;
const int kDefaultNetStatus = 1;
// The DVR port that a new source starts with.
const int kDefaultDvrPort = 37777;

// The fixed presets, in index order: "best", "better", "common", "worse", "worst".
extern const NetStatusPreset kNetStatusPresets[kNetStatusPresetCount];

class CDHConfig {
public:
    CDHConfig();
    virtual ~CDHConfig() {}

    // Reads the settings file at path (UTF-16). Returns 1 when all seven settings were read (the
    // changed flag is then set), else 0: a null path, a path that has no exact form in the ANSI
    // code page or does not fit the record, an unreadable or malformed file, no "config" element,
    // or a missing setting. Settings are read in the order DvrName, DvrIP, DvrPort, UserName,
    // Password, Channel, NetStatus; those before a missing one are kept, later ones keep their
    // values. Numbers are taken as the file gives them.
    int LoadConfig(const wchar_t* path);

    // Writes the settings file at path (ANSI code page). The new content goes to a temporary file
    // next to it that then replaces the old file, so a failed write leaves the old file intact.
    // Returns false (and logs) when nothing was written: empty or null path, or a write failure.
    bool SaveConfig(const char* path);

    // The 48-byte block of the preset that NetStatus selects, or null when NetStatus is not an
    // index of a preset (the file may hold any number).
    const void* SelectedPresetBlock() const;

    // Texts are in the ANSI code page, each zero-terminated within its field.
    NetStatusPreset Presets[kNetStatusPresetCount];  // never changed
    char Path[MAX_PATH];  // the settings file's path, kept from the last load
    char DvrIP[64];       // dotted IPv4 text or a host name
    int DvrPort;
    char DvrName[64];     // display name, only stored and shown
    char UserName[64];
    char Password[64];
    int Channel;
    int NetStatus;        // index into Presets
    // Set by a complete load and by changes in the settings dialog; consumed by the video source.
    int Changed;
};
