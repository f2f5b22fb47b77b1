// A log line that a peer can cause once per message it sends ("has no receiver", "answers no
// waiting request", ...). Written as it stands the first time; after that the repeats are
// counted and a line goes out at most once per interval, carrying the number of lines held back
// since the last one. So a peer that floods such messages costs the log a handful of lines,
// not one per message, and cannot rotate the log's history away.
#pragma once
#include <cstdint>
#include <mutex>

#include "LogFile.h"
#include "TickClock.h"

class CRepeatedLogLine {
public:
    static constexpr uint32_t kDefaultIntervalMs = 5000;

    // what: names the line in the closing count ("ProcFrame: message without a receiver").
    // The text must outlive the object.
    explicit CRepeatedLogLine(const char* what, TickClock clock = TickClock(),
                              uint32_t intervalMs = kDefaultIntervalMs);
    // Writes the held-back count, when there is one.
    ~CRepeatedLogLine();
    CRepeatedLogLine(const CRepeatedLogLine&) = delete;
    CRepeatedLogLine& operator=(const CRepeatedLogLine&) = delete;

    // The first call, and the first one an interval or more after the last written line, write
    // the line (followed by " (N more like it since)" when N were held back); the others only
    // count. True when this call wrote.
    bool Write(const char* format, ...) VELK_PRINTF(2, 3);

    // Lines counted but not written yet.
    uint32_t Held() const;

private:
    uint32_t Now() const { return m_clock ? m_clock() : SystemTick(); }

    const char* const m_what;
    const TickClock m_clock;
    const uint32_t m_intervalMs;
    mutable std::mutex m_lock;
    bool m_written = false;
    uint32_t m_lastWrite = 0;
    uint32_t m_held = 0;
};
