// The millisecond tick count that the stream code measures time with (GetTickCount on
// Windows). It is 32 bits wide and wraps after about 49.7 days, so every comparison of two
// ticks is made in modular 32-bit arithmetic. Classes take the clock as a constructor
// parameter so that tests can place "now" anywhere, the wrap included.
#pragma once
#include <cstdint>
#include <functional>

typedef std::function<uint32_t()> TickClock;

// The system's tick: GetTickCount on Windows, a monotonic millisecond count elsewhere.
uint32_t SystemTick();

// Distance between two ticks, |a - b| taken the short way round the 32-bit circle
// (0 to 2^31). Never overflows, also when a and b lie on both sides of the wrap.
inline uint32_t TickDistance(uint32_t a, uint32_t b)
{
    uint32_t d = a - b;
    return d > 0x80000000u ? 0u - d : d;
}
