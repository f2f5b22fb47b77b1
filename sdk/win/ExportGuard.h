// The one way an export runs its body: with or without the API lock, and with an exception
// barrier that turns whatever the body throws into the export's failure value and one log line,
// "<export>: <what>" for a standard exception and "<export>: unexpected failure" for any other.
// Nothing leaves an export as an exception.
//
// Which exports take the API lock: VELK_VIEW_Connect (after its master look-up), every other
// session export, every live-view export and VELK_VIEW_InitPlayBack. VELK_VIEW_Init and the
// playback exports after VELK_VIEW_InitPlayBack run without it (ExportsPlayback.cpp says why).
#pragma once
#include <exception>
#include <type_traits>

#include "LogFile.h"
#include "ProcessState.h"

class CTcpSession;

enum class ApiLocking { kTake, kNone };

// The session test of the exports that name a session: the current session (the one of the last
// successful VELK_VIEW_Connect) when handle is it, else null (null, a stale handle and a session
// that is no longer current are all refused). Under the API lock.
CTcpSession* CurrentSession(const void* handle);

namespace exportguard {

inline void LogFailure(const char* name, const std::exception* e)
{
    if (e != nullptr)
        WriteLog("%s: %s", name, e->what());
    else
        WriteLog("%s: unexpected failure", name);
}

template <class Body>
decltype(auto) RunLocked(ApiLocking locking, Body& body)
{
    if (locking == ApiLocking::kNone) return body();
    LockGuard lock(g_apiMutex);
    return body();
}

}  // namespace exportguard

// Runs body (under the API lock with kTake) and returns what it returns; failure when it throws.
template <class Result, class Body>
Result GuardedExport(const char* name, ApiLocking locking, Result failure, Body body)
{
    try {
        return exportguard::RunLocked(locking, body);
    } catch (const std::exception& e) {
        exportguard::LogFailure(name, &e);
    } catch (...) {
        exportguard::LogFailure(name, nullptr);
    }
    return failure;
}

// The same for a body without a result.
template <class Body>
void GuardedExport(const char* name, ApiLocking locking, Body body)
{
    GuardedExport(name, locking, false, [&body] {
        body();
        return true;
    });
}
