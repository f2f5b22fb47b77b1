#include "RepeatedLogLine.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

CRepeatedLogLine::CRepeatedLogLine(const char* what, TickClock clock, uint32_t intervalMs)
    : m_what(what ? what : ""), m_clock(std::move(clock)), m_intervalMs(intervalMs)
{
}

CRepeatedLogLine::~CRepeatedLogLine()
{
    if (m_held > 0) WriteLog("%s: %u more like it not written", m_what, static_cast<unsigned>(m_held));
}

bool CRepeatedLogLine::Write(const char* format, ...)
{
    if (format == nullptr) return false;
    uint32_t held = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const uint32_t now = Now();
        if (m_written && TickDistance(now, m_lastWrite) < m_intervalMs) {
            if (m_held < UINT32_MAX) ++m_held;
            return false;
        }
        held = m_held;
        m_held = 0;
        m_written = true;
        m_lastWrite = now;
    }
    va_list args;
    va_start(args, format);
    if (held == 0) {
        WriteLogV(format, args);
    } else {
        // The line and its count go out as one line.
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n >= 0) {
            std::vector<char> text(static_cast<size_t>(n) + 1);
            std::vsnprintf(text.data(), text.size(), format, args);
            WriteLog("%s (%u more like it since)", text.data(), static_cast<unsigned>(held));
        }
    }
    va_end(args);
    return true;
}

uint32_t CRepeatedLogLine::Held() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_held;
}
