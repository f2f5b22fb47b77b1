#include "LogFile.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <vector>
#ifdef _WIN32
#include <share.h>
#else
#include <chrono>
#include <sys/stat.h>
#endif

CLogFile* g_logFile = nullptr;

namespace {

bool IsDirectory(const std::string& path)
{
#ifdef _WIN32
    DWORD attr = GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool ExistsAsNonDirectory(const std::string& path)
{
#ifdef _WIN32
    DWORD attr = GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
#endif
}

std::string Numbered(const std::string& path, int n)
{
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02d", n);
    return path + suffix;
}

// ctime's text without its line feed: "Fri Dec 14 09:05:03 2012".
void Stamp(char out[25])
{
    std::time_t now = std::time(nullptr);
#ifdef _WIN32
    const char* text = std::ctime(&now);  // per-thread buffer in the Windows C library
#else
    char buf[64];
    const char* text = ctime_r(&now, buf);
#endif
    if (text == nullptr) {
        std::memset(out, ' ', 24);
    } else {
        std::memcpy(out, text, 24);
    }
    out[24] = 0;
}

std::string FormatV(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

CLogFile::CLogFile(const char* directory, const char* fileName, int maxLines)
    : m_maxLines(maxLines)
{
#ifdef _WIN32
    m_mutex = CreateMutexA(nullptr, FALSE, nullptr);
#endif
    MakeDirs(directory);
    m_path = std::string(directory) + "/" + fileName;
    if (ExistsAsNonDirectory(m_path)) Rotate(m_path);
    Open();
}

CLogFile::~CLogFile()
{
    if (Lock()) {
        if (m_stream) std::fclose(m_stream);
        m_stream = nullptr;
        Unlock();
    }
#ifdef _WIN32
    if (m_mutex) CloseHandle(m_mutex);
#endif
}

void CLogFile::Open()
{
#ifdef _WIN32
    m_stream = _fsopen(m_path.c_str(), "wt+", _SH_DENYNO);
#else
    m_stream = std::fopen(m_path.c_str(), "w+");
#endif
    if (m_stream == nullptr) m_silent.store(true);
}

bool CLogFile::WaitForMutex(unsigned milliseconds)
{
#ifdef _WIN32
    if (!m_mutex) return false;
    DWORD r = WaitForSingleObject(m_mutex, milliseconds);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
#else
    return m_mutex.try_lock_for(std::chrono::milliseconds(milliseconds));
#endif
}

void CLogFile::Unlock()
{
#ifdef _WIN32
    ReleaseMutex(m_mutex);
#else
    m_mutex.unlock();
#endif
}

void CLogFile::WriteLine(const char* text)
{
    // The stream itself is looked at only under the mutex: a rotation closes and reopens it, and
    // a writer that looked before taking the mutex would drop its line during that moment.
    if (m_silent.load() || text == nullptr) return;
    char stamp[25];
    Stamp(stamp);
    // A writer that cannot get the mutex in time drops its line rather than hold its thread up.
    if (!Lock()) return;
    if (m_stream != nullptr) {  // a failed reopen by the previous writer leaves no stream
        std::fwrite(stamp, 1, 24, m_stream);
        std::fwrite(text, 1, std::strlen(text), m_stream);
        std::fputc('\n', m_stream);
        std::fflush(m_stream);
        if (++m_lineCount >= m_maxLines) {
            std::fclose(m_stream);
            m_stream = nullptr;
            Rotate(m_path);
            Open();
            m_lineCount = 0;
        }
    }
    Unlock();
}

void CLogFile::Rotate(const std::string& path)
{
    std::remove(Numbered(path, 48).c_str());
    for (int n = 48; n >= 1; --n) {
        std::rename(Numbered(path, n - 1).c_str(), Numbered(path, n).c_str());
    }
    std::rename(path.c_str(), Numbered(path, 0).c_str());
}

void CLogFile::MakeDirs(const std::string& directory)
{
    if (directory.empty() || IsDirectory(directory)) return;
    std::string::size_type cut = directory.rfind('\\');
    if (cut != std::string::npos) MakeDirs(directory.substr(0, cut));
#ifdef _WIN32
    CreateDirectoryA(directory.c_str(), nullptr);
#else
    mkdir(directory.c_str(), 0777);
#endif
}

void WriteLogV(const char* format, va_list args)
{
    if (format == nullptr) return;
    CLogFile* log = g_logFile;
    if (log == nullptr || !log->IsOpen()) return;
    log->WriteLine(FormatV(format, args));
}

void WriteLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLogV(format, args);
    va_end(args);
}

void WriteLogEx(const void*, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLogV(format, args);
    va_end(args);
}
