// Process-wide state of the library, alive from load to unload.
#pragma once
#include <windows.h>
#include "Lock.h"
#include "VELK_VIEW_SDK.h"

class CTcpSession;
class CPlayBackMgr;

extern CRITICAL_SECTION g_apiMutex;     // the API lock of the session-group exports
extern PlayStateCallback g_callback;    // stored by VELK_VIEW_Init
extern uint32_t g_callbackUser;         // 0 switches status calls off
extern CTcpSession* g_curSession;       // the session of the last successful VELK_VIEW_Connect
extern CPlayBackMgr* g_curPlayBack;     // the playback manager of the last VELK_VIEW_InitPlayBack

// Load-time start-up and unload-time clean-up, in the library's fixed order
// (Winsock, log, API lock; reverse at unload). Start-up fails only when the lock cannot be made.
bool ProcessStartup();
void ProcessShutdown();

