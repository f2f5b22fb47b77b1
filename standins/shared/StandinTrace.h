// Call traces of our stand-in libraries: when the environment variable names a file, each line
// is appended to it (one line per call; never a password).
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

// Pointers in trace lines: eight hex digits, the same on every C runtime.
template <typename T>
unsigned long P(T* p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(reinterpret_cast<const void*>(p)));
}

inline void WriteTraceLine(const char* variable, const char* format, va_list args)
{
    static std::mutex traceMutex;
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(variable, path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    char line[512];
    int len = std::vsnprintf(line, sizeof line, format, args);
    if (len < 0) return;
    std::lock_guard<std::mutex> lock(traceMutex);
    FILE* f = std::fopen(path, "ab");
    if (!f) return;
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
}
