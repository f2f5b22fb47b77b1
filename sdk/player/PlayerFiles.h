// Names of a player's snapshot and recording files inside the caller's folder. The names made
// here hold only numbers, so they never lead out of that folder; a folder without a closing
// separator gets one, so the file lands inside it rather than beside it.
#pragma once
#include <windows.h>

#include <ctime>
#include <string>

// Longest path the player writes to (the ANSI file functions' limit).
constexpr size_t kPlayerMaxPath = MAX_PATH - 1;

// Snapshot taken at the local time t: folder + "%d%d%d_%d%d%d.bmp" (year, month, day, hour,
// minute, second without leading zeros), or "C:\" + that name when the folder is empty. False,
// with a log line, when the folder holds a character no file name may hold or the name is too long.
bool MakeSnapshotName(const std::string& folder, const SYSTEMTIME& t, std::string& name);

// Recording of the range start..stop (time_t, converted to local time; a field that cannot be
// converted is 0 for year, month and day and -1 for hour, minute and second), number n:
// folder + "\%d-%d-%d-%d-%d-%d_%d-%d-%d-%d-%d-%d_%d.avi" (one separator between folder and name).
bool MakeRecordingName(const std::string& folder, time_t start, time_t stop, int n, std::string& name);

// The first recording name for n = 0..99 that names no existing file. False, with a log line,
// when all hundred exist (no recording replaces an earlier one) or the name cannot be made.
bool ChooseRecordingName(const std::string& folder, time_t start, time_t stop, std::string& name);
