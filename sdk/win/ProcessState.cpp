#include "ProcessState.h"

#include <boost/asio/detail/winsock_init.hpp>

#include "LogFile.h"

CRITICAL_SECTION g_apiMutex;
PlayStateCallback g_callback = nullptr;
uint32_t g_callbackUser = 0;
CTcpSession* g_curSession = nullptr;
CPlayBackMgr* g_curPlayBack = nullptr;

namespace {
boost::asio::detail::winsock_init<2, 0>* g_winsock = nullptr;
bool g_started = false;  // a refused load is still followed by the unload call
}

bool ProcessStartup()
{
    // Nothing may leave the loader's call as an exception: a failure is a refused load.
    try {
        g_winsock = new boost::asio::detail::winsock_init<2, 0>();
        g_logFile = new CLogFile("LOG", "Quellor.log", 10000);
        // Spin count 0; the high bit asks for the wait event to be made at once.
        if (InitializeCriticalSectionAndSpinCount(&g_apiMutex, 0x80000000u)) {
            g_started = true;
            return true;
        }
    } catch (...) {
    }
    delete g_logFile;
    g_logFile = nullptr;
    delete g_winsock;
    g_winsock = nullptr;
    return false;
}

void ProcessShutdown()
{
    if (!g_started) return;
    g_started = false;
    DeleteCriticalSection(&g_apiMutex);
    CLogFile* log = g_logFile;
    g_logFile = nullptr;
    delete log;
    delete g_winsock;
    g_winsock = nullptr;
}
