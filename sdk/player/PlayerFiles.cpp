#include "PlayerFiles.h"

#include <cstdio>
#include <cstring>

#include "LogFile.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The folder with one closing separator; false when it holds a character that a Windows path
// may not hold (control characters, wildcards, quotes, pipes, angle brackets).
bool FolderPrefix(const std::string& folder, std::string& prefix)
{
    for (unsigned char c : folder) {
        if (c < 0x20 || std::strchr("*?\"<>|", c) != nullptr) {
            WriteLog("PlayerFiles: the folder holds a character no path may hold (0x%02X)", unsigned(c));
            return false;
        }
    }
    prefix = folder;
    if (!prefix.empty() && !IsSeparator(prefix.back())) prefix += '\\';
    return true;
}

bool CheckLength(const std::string& name)
{
    if (name.size() <= kPlayerMaxPath) return true;
    WriteLog("PlayerFiles: the file name would be %u characters long", unsigned(name.size()));
    return false;
}

struct Fields {
    int year, month, day, hour, minute, second;
};

Fields LocalFields(time_t t)
{
    struct tm* lt = std::localtime(&t);
    if (lt == nullptr) return Fields{0, 0, 0, -1, -1, -1};
    return Fields{lt->tm_year + 1900, lt->tm_mon + 1, lt->tm_mday, lt->tm_hour, lt->tm_min, lt->tm_sec};
}

}  // namespace

bool MakeSnapshotName(const std::string& folder, const SYSTEMTIME& t, std::string& name)
{
    std::string prefix;
    if (folder.empty()) {
        prefix = "C:\\";
    } else if (!FolderPrefix(folder, prefix)) {
        return false;
    }
    char file[64];
    std::snprintf(file, sizeof file, "%d%d%d_%d%d%d.bmp", int(t.wYear), int(t.wMonth), int(t.wDay), int(t.wHour),
                  int(t.wMinute), int(t.wSecond));
    std::string result = prefix + file;
    if (!CheckLength(result)) return false;
    name = result;
    return true;
}

bool MakeRecordingName(const std::string& folder, time_t start, time_t stop, int n, std::string& name)
{
    std::string prefix;
    if (!FolderPrefix(folder, prefix)) return false;
    // An empty folder leaves the name beginning with its separator.
    if (prefix.empty()) prefix = "\\";
    Fields a = LocalFields(start), b = LocalFields(stop);
    char file[160];
    std::snprintf(file, sizeof file, "%d-%d-%d-%d-%d-%d_%d-%d-%d-%d-%d-%d_%d.avi", a.year, a.month, a.day, a.hour,
                  a.minute, a.second, b.year, b.month, b.day, b.hour, b.minute, b.second, n);
    std::string result = prefix + file;
    if (!CheckLength(result)) return false;
    name = result;
    return true;
}

bool ChooseRecordingName(const std::string& folder, time_t start, time_t stop, std::string& name)
{
    for (int n = 0; n < 100; ++n) {
        std::string candidate;
        if (!MakeRecordingName(folder, start, stop, n, candidate)) return false;
        if (GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
            name = candidate;
            return true;
        }
    }
    WriteLog("PlayerFiles: recordings 0 to 99 of this range exist already; none is replaced");
    return false;
}
