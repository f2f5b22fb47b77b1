// The settings dialog step of the DVR video source.
#pragma once

#include <windows.h>

#include "DHConfig.h"

// Runs the settings dialog on the record (modal, owned by parent); after OK the record's
// settings file is saved and the record's changed flag tells whether a value changed.
void RunDHSettingsDialog(CDHConfig& config, HWND parent);
