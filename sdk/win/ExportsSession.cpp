// Connection, login and the node and camera queries: VELK_VIEW_Connect, VELK_VIEW_DisConnect,
// VELK_VIEW_Login, VELK_VIEW_GetNodeInfo, VELK_VIEW_GetNodeValue, VELK_VIEW_GetNodeInfoValue,
// VELK_VIEW_GetCameraInfo, VELK_VIEW_GetCameraValue and VELK_VIEW_GetCameraInfoValue.
// Every one of them holds the API lock from entry to return, network waits included.
#include "ExportsSession.h"
#include "ExportsPlayback.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "LogFile.h"
#include "NodeLists.h"
#include "ProcessState.h"
#include "TcpSession.h"

namespace {

// Sessions that VELK_VIEW_Connect made and VELK_VIEW_DisConnect has not destroyed yet.
// Guarded by the API lock.
std::set<CTcpSession*>& LiveSessions()
{
    static std::set<CTcpSession*> sessions;
    return sessions;
}

// Memory of destroyed sessions is kept for a while before it is freed, so that a new session
// never gets the address of a recently destroyed one: a handle that the caller kept after its
// DisConnect then never names a live session by accident and is refused.
constexpr size_t kRetiredSessions = 32;

std::deque<void*>& RetiredSessions()
{
    static std::deque<void*> blocks;
    return blocks;
}

CTcpSession* NewSession(const SessionTimings& timings)
{
    void* block = ::operator new(sizeof(CTcpSession));
    try {
        return new (block) CTcpSession(timings);
    } catch (...) {
        ::operator delete(block);
        throw;
    }
}

// Destroys a session; handedOut: its address was given to the caller.
void DestroySession(CTcpSession* session, bool handedOut)
{
    session->~CTcpSession();
    if (!handedOut) {
        ::operator delete(session);
        return;
    }
    std::deque<void*>& retired = RetiredSessions();
    retired.push_back(session);
    if (retired.size() > kRetiredSessions) {
        ::operator delete(retired.front());
        retired.pop_front();
    }
}

SessionTimings& ConnectTimings()
{
    static SessionTimings timings;
    return timings;
}

// The session test of the session-group exports.
CTcpSession* CurrentSession(void* handle)
{
    return handle != nullptr && handle == g_curSession ? g_curSession : nullptr;
}

// True when n bytes from p are committed memory that may be read.
bool IsReadable(const void* p, size_t n)
{
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    if (p == nullptr || begin + n < begin) return false;
    uintptr_t cur = begin;
    const uintptr_t end = begin + n;
    while (cur < end) {
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(reinterpret_cast<const void*>(cur), &mbi, sizeof mbi) == 0) return false;
        if (mbi.State != MEM_COMMIT || (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
        const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if ((mbi.Protect & readable) == 0) return false;
        cur = reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
    }
    return true;
}

// Reads a zero-terminated text of at most maxLength bytes from memory that may not all be
// readable. False when the text runs into unreadable memory or is longer.
bool ReadText(const char* text, size_t maxLength, std::string* out)
{
    out->clear();
    for (size_t i = 0; i <= maxLength; ++i) {
        // One look per page is enough; the first byte and every page start are checked.
        if (i == 0 || (reinterpret_cast<uintptr_t>(text + i) & 0xFFF) == 0) {
            if (!IsReadable(text + i, 1)) return false;
        }
        if (text[i] == 0) return true;
        out->push_back(text[i]);
    }
    return false;
}

// A master address is a host name or a dotted address: visible ASCII only.
bool IsHostText(const std::string& text)
{
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

// The master list from the caller's array: the first count entries, in array order. Entries
// that are null, unreadable or no host text are skipped; the array ends early where its own
// memory stops being readable (a count larger than the array), and at most kMaxMasters are taken.
std::vector<std::string> MasterList(const char* const* addresses, int32_t count)
{
    std::vector<std::string> masters;
    if (count <= 0 || addresses == nullptr) return masters;
    for (int32_t i = 0; i < count; ++i) {
        if (masters.size() == kMaxMasters) {
            WriteLog("VELK_VIEW_Connect: more than %u master servers, the rest are not tried",
                     static_cast<unsigned>(kMaxMasters));
            break;
        }
        if (!IsReadable(addresses + i, sizeof addresses[i])) {
            WriteLog("VELK_VIEW_Connect: master entry %d lies outside the caller's array", static_cast<int>(i));
            break;
        }
        const char* entry = addresses[i];
        std::string text;
        if (entry == nullptr || !ReadText(entry, kMaxHostLength, &text) || !IsHostText(text)) {
            WriteLog("VELK_VIEW_Connect: master entry %d is not a server address, skipped", static_cast<int>(i));
            continue;
        }
        masters.push_back(text);
    }
    return masters;
}

// Copies one record of a list out: the list must still be the one whose count was reported.
template <class Record, class Out, class CopyList, class CopyOne>
bool CopyRecordOut(void* handle, uint32_t index, Out* out, CopyList copyList, CopyOne copyOne)
{
    CTcpSession* session = CurrentSession(handle);
    if (session == nullptr || out == nullptr) return false;
    std::vector<Record> snapshot;
    if (!(session->*copyList)(snapshot)) return false;
    if (index >= snapshot.size()) return false;
    copyOne(snapshot[index], *out);
    return true;
}

template <class Record, class Out, class CopyList, class CopyOne>
void CopyListOut(void* handle, Out* out, uint32_t capacity, CopyList copyList, CopyOne copyOne, const char* what)
{
    CTcpSession* session = CurrentSession(handle);
    if (session == nullptr) return;
    std::vector<Record> snapshot;
    if (!(session->*copyList)(snapshot)) {
        WriteLog("%s: the list changed after its count was reported, nothing copied", what);
        return;
    }
    if (snapshot.empty() || capacity < snapshot.size() || out == nullptr) return;
    for (size_t i = 0; i < snapshot.size(); ++i) copyOne(snapshot[i], out[i]);
}

}  // namespace

void SetSessionTimingsForTest(const SessionTimings& timings) { ConnectTimings() = timings; }
void ResetSessionTimingsForTest() { ConnectTimings() = SessionTimings(); }

bool IsLiveSession(const void* handle)
{
    ApiLock lock;
    return LiveSessions().count(static_cast<CTcpSession*>(const_cast<void*>(handle))) != 0;
}

extern "C" void* VELK_CALL VELK_VIEW_Connect(const char* const* addresses, int32_t count, int32_t port,
                                             const char* userid)
{
    ApiLock lock;
    if (userid == nullptr || count == 0 || port < 0) return nullptr;
    CTcpSession* session = nullptr;
    try {
        std::vector<std::string> masters = MasterList(addresses, count);
        session = NewSession(ConnectTimings());
        session->SetSvrList(masters, port);
        session->SetStatusCallback(g_callback, g_callbackUser);
        std::string address;
        int controlPort = 0;
        if (session->ConnectSvr(userid, &address, &controlPort)) {
            LiveSessions().insert(session);
            // The session that was current stays connected, but from now on only DisConnect takes it.
            g_curSession = session;
            return session;
        }
    } catch (const std::exception& e) {
        WriteLog("VELK_VIEW_Connect: %s", e.what());
    } catch (...) {
        WriteLog("VELK_VIEW_Connect: unexpected failure");
    }
    if (session != nullptr) DestroySession(session, false);
    return nullptr;
}

extern "C" void VELK_CALL VELK_VIEW_DisConnect(void** handle)
{
    ApiLock lock;
    if (handle == nullptr) {
        WriteLog("VELK_VIEW_DisConnect: no handle pointer, nothing done");
        return;
    }
    CTcpSession* session = static_cast<CTcpSession*>(*handle);
    *handle = nullptr;
    if (session == nullptr) return;
    auto it = LiveSessions().find(session);
    if (it == LiveSessions().end()) {
        // Destroyed already, or never made here: freeing it would corrupt the heap.
        WriteLog("VELK_VIEW_DisConnect: %p is not a session of this library, refused", static_cast<void*>(session));
        return;
    }
    // The playback manager goes first, whichever session it was made for: its players are
    // released while that session's audio engine still exists. A refused call above leaves it.
    DestroyCurrentPlayBack();
    LiveSessions().erase(it);
    if (session == g_curSession) g_curSession = nullptr;
    // Stops the connection, deletes the views (each one still playing reports (2, 0)) and the
    // audio engine.
    DestroySession(session, true);
}

extern "C" bool VELK_CALL VELK_VIEW_Login(void* handle, const char* user, const char* password, SDK_LoginInfo* info)
{
    ApiLock lock;
    CTcpSession* session = CurrentSession(handle);
    if (session == nullptr || user == nullptr || password == nullptr || info == nullptr) return false;
    try {
        return session->CheckLogin(user, password, info);
    } catch (const std::exception& e) {
        WriteLog("VELK_VIEW_Login: %s", e.what());
    } catch (...) {
        WriteLog("VELK_VIEW_Login: unexpected failure");
    }
    return false;
}

extern "C" bool VELK_CALL VELK_VIEW_GetNodeInfo(void* handle, const char* userid, const char* nodeid, int32_t* count)
{
    ApiLock lock;
    CTcpSession* session = CurrentSession(handle);
    if (session == nullptr || userid == nullptr || nodeid == nullptr || count == nullptr) return false;
    try {
        return session->GetNodeId(userid, nodeid, count);
    } catch (const std::exception& e) {
        WriteLog("VELK_VIEW_GetNodeInfo: %s", e.what());
    } catch (...) {
        WriteLog("VELK_VIEW_GetNodeInfo: unexpected failure");
    }
    return false;
}

extern "C" bool VELK_CALL VELK_VIEW_GetCameraInfo(void* handle, const char* userid, const char* nodeid,
                                                  int32_t* count)
{
    ApiLock lock;
    CTcpSession* session = CurrentSession(handle);
    if (session == nullptr || userid == nullptr || nodeid == nullptr || count == nullptr) return false;
    try {
        return session->GetSXTInfo(userid, nodeid, count);
    } catch (const std::exception& e) {
        WriteLog("VELK_VIEW_GetCameraInfo: %s", e.what());
    } catch (...) {
        WriteLog("VELK_VIEW_GetCameraInfo: unexpected failure");
    }
    return false;
}

extern "C" void VELK_CALL VELK_VIEW_GetNodeValue(void* handle, SDK_NodeInfo* nodes, uint32_t capacity)
{
    ApiLock lock;
    try {
        CopyListOut<SDK_NodeInfo>(handle, nodes, capacity, &CTcpSession::CopyNodeList, CopyNodeOut,
                                  "VELK_VIEW_GetNodeValue");
    } catch (const std::exception& e) {
        WriteLog("VELK_VIEW_GetNodeValue: %s", e.what());
    } catch (...) {
        WriteLog("VELK_VIEW_GetNodeValue: unexpected failure");
    }
}

extern "C" bool VELK_CALL VELK_VIEW_GetNodeInfoValue(void* handle, uint32_t index, SDK_NodeInfo* node)
{
    ApiLock lock;
    try {
        return CopyRecordOut<SDK_NodeInfo>(handle, index, node, &CTcpSession::CopyNodeList, CopyNodeOut);
    } catch (const std::exception& e) {
        WriteLog("VELK_VIEW_GetNodeInfoValue: %s", e.what());
    } catch (...) {
        WriteLog("VELK_VIEW_GetNodeInfoValue: unexpected failure");
    }
    return false;
}

extern "C" void VELK_CALL VELK_VIEW_GetCameraValue(void* handle, SDK_CameraInfo* cameras, uint32_t capacity)
{
    ApiLock lock;
    try {
        CopyListOut<SXTInfo>(handle, cameras, capacity, &CTcpSession::CopyCameraList, CopyCameraOut,
                             "VELK_VIEW_GetCameraValue");
    } catch (const std::exception& e) {
        WriteLog("VELK_VIEW_GetCameraValue: %s", e.what());
    } catch (...) {
        WriteLog("VELK_VIEW_GetCameraValue: unexpected failure");
    }
}

extern "C" bool VELK_CALL VELK_VIEW_GetCameraInfoValue(void* handle, uint32_t index, SDK_CameraInfo* camera)
{
    ApiLock lock;
    try {
        return CopyRecordOut<SXTInfo>(handle, index, camera, &CTcpSession::CopyCameraList, CopyCameraOut);
    } catch (const std::exception& e) {
        WriteLog("VELK_VIEW_GetCameraInfoValue: %s", e.what());
    } catch (...) {
        WriteLog("VELK_VIEW_GetCameraInfoValue: unexpected failure");
    }
    return false;
}
