#include "TickClock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#endif

uint32_t SystemTick()
{
#ifdef _WIN32
    return GetTickCount();
#else
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
#endif
}
