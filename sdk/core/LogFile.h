// The library's rotating text log: one line per message, ctime stamp in front, flushed at once.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <mutex>
#endif

#if defined(_WIN32) && defined(__MINGW_PRINTF_FORMAT)
#define VELK_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#else
#define VELK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

class CLogFile {
public:
    // Makes the directory (backslash-separated levels), rotates an existing file at
    // directory + "/" + fileName away and opens a new, empty one.
    CLogFile(const char* directory, const char* fileName, int maxLines);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Appends the 24-character local time, the text and a line feed; rotates after maxLines
    // lines. Does nothing when the file could not be opened; never fails the caller.
    void WriteLine(const char* text);
    void WriteLine(const std::string& text) { WriteLine(text.c_str()); }

    // Shifts path00..path47 up by one (path48 is lost) and renames path to path00.
    static void Rotate(const std::string& path);
    // Creates the directory and its missing parents; only the backslash separates levels.
    static void MakeDirs(const std::string& directory);

    const std::string& Path() const { return m_path; }
    // False once the file could not be opened: the log then stays silent for the rest of the run.
    bool IsOpen() const { return !m_silent.load(); }

    // How long a writer waits for another one before it gives up on its line.
    static constexpr unsigned kMutexWaitMs = 2000;

protected:
    // Waits at most milliseconds for the mutex; true when this thread holds it then. Tests
    // override it to see the wait and to hold the mutex from another thread.
    virtual bool WaitForMutex(unsigned milliseconds);
    bool Lock() { return WaitForMutex(kMutexWaitMs); }
    void Unlock();

private:
    void Open();

#ifdef _WIN32
    HANDLE m_mutex;
#else
    std::timed_mutex m_mutex;
#endif
    FILE* m_stream = nullptr;             // touched only under the mutex after building
    std::atomic<bool> m_silent{false};    // set when an open fails
    std::string m_path;
    int m_lineCount = 0;
    int m_maxLines;
};

// The library's log: directory "LOG" below the current directory, file "Quellor.log",
// 10000 lines per file. Null before load and after unload; writes are then dropped.
extern CLogFile* g_logFile;

// printf-style: the message is formatted at whatever length it needs and written as one line.
void WriteLog(const char* format, ...) VELK_PRINTF(1, 2);
// The same with the arguments as a list.
void WriteLogV(const char* format, va_list args);
// The same; the first argument (the calling object) is ignored.
void WriteLogEx(const void* object, const char* format, ...) VELK_PRINTF(2, 3);
