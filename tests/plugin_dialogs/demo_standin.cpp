// Stands in for a device vendor's demo program below the host's folder: it leaves its command
// line in "demo-started.txt" in its current folder (the one its starter runs in) and ends.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    FILE* f = std::fopen("demo-started.txt.tmp", "wb");
    if (!f) return 1;
    std::fputs(GetCommandLineA(), f);
    std::fclose(f);
    // Appears whole or not at all for the test that waits for it.
    return MoveFileExA("demo-started.txt.tmp", "demo-started.txt", MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
