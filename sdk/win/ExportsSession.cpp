// Connection, login and the node and camera queries: VELK_VIEW_Connect, VELK_VIEW_DisConnect,
// VELK_VIEW_Login, VELK_VIEW_GetNodeInfo, VELK_VIEW_GetNodeValue, VELK_VIEW_GetNodeInfoValue,
// VELK_VIEW_GetCameraInfo, VELK_VIEW_GetCameraValue and VELK_VIEW_GetCameraInfoValue.
// Every one of them holds the API lock from entry to return, network waits included; only the
// look-up of the master names that VELK_VIEW_Connect is given runs before it takes the lock.
#include "ExportsSession.h"
#include "ExportGuard.h"
#include "ExportsPlayback.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "HandleTable.h"
#include "HostLookup.h"
#include "LogFile.h"
#include "NodeLists.h"
#include "ProcessState.h"
#include "TcpSession.h"

namespace {

// The sessions' handles are their addresses, blocks of the session table: a session is built in
// a block that the table commits at the next position of a free entry, and its block is given
// back when it is destroyed. A new session therefore never gets the address of one of the last
// kSessionGenerations sessions of its entry, and a handle that the caller kept after its
// DisConnect names no live session and is refused. A session is bound in the table (found) from
// its successful VELK_VIEW_Connect until its VELK_VIEW_DisConnect. Never destroyed: a session
// may outlive the unload of a host that never disconnected it.
constexpr uint32_t kSessionGenerations = 32;

HandleTable& Sessions()
{
    static HandleTable* table = new HandleTable(sizeof(CTcpSession), kSessionGenerations);
    return *table;
}

CTcpSession* NewSession(const SessionTimings& timings)
{
    void* block = Sessions().Open(nullptr);
    if (block == nullptr) throw std::bad_alloc();
    try {
        return new (block) CTcpSession(timings);
    } catch (...) {
        Sessions().Close(block);
        throw;
    }
}

void DestroySession(CTcpSession* session)
{
    session->~CTcpSession();
    Sessions().Close(session);
}

// Destroys the session it holds unless it was handed out.
class SessionHolder {
public:
    ~SessionHolder()
    {
        if (session != nullptr) DestroySession(session);
    }
    CTcpSession* session = nullptr;
};

SessionTimings& ConnectTimings()
{
    static SessionTimings timings;
    return timings;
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
// memory stops being readable (a count larger than the array), at most kMaxMasters are taken
// and at most kMaxMasterEntries entries are looked at.
std::vector<std::string> MasterList(const char* const* addresses, int32_t count)
{
    std::vector<std::string> masters;
    if (count <= 0 || addresses == nullptr) return masters;
    for (int32_t i = 0; i < count; ++i) {
        if (static_cast<size_t>(i) == kMaxMasterEntries) {
            WriteLog("VELK_VIEW_Connect: entries after the first %u of the master array are not looked at",
                     static_cast<unsigned>(kMaxMasterEntries));
            break;
        }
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

// The masters looked up to dotted addresses, each within the connect bound; an empty text where
// a lookup failed. Done before the API lock is taken, so that a resolver that hangs holds up
// no other export.
std::vector<std::string> LookUpMasters(const std::vector<std::string>& masters, unsigned timeoutMs)
{
    static const std::atomic<bool> kNoCancel{false};
    std::vector<std::string> addresses;
    for (const std::string& master : masters) {
        in_addr address;
        if (LookupHost(master.c_str(), timeoutMs, kNoCancel, &address) == kHostFound) {
            addresses.push_back(inet_ntoa(address));
        } else {
            WriteLog("VELK_VIEW_Connect: master %s not found, skipped", master.c_str());
            addresses.push_back(std::string());
        }
    }
    return addresses;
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

CTcpSession* CurrentSession(const void* handle)
{
    return handle != nullptr && handle == g_curSession ? g_curSession : nullptr;
}

void SetSessionTimingsForTest(const SessionTimings& timings) { ConnectTimings() = timings; }
void ResetSessionTimingsForTest() { ConnectTimings() = SessionTimings(); }

bool IsLiveSession(const void* handle)
{
    LockGuard lock(g_apiMutex);
    return Sessions().Find(handle) != nullptr;
}

extern "C" void* VELK_CALL VELK_VIEW_Connect(const char* const* addresses, int32_t count, int32_t port,
                                             const char* userid)
{
    if (userid == nullptr || count == 0 || port < 0) return nullptr;
    // The caller's array is read and its names are looked up before the API lock: neither
    // touches the library's state.
    std::vector<std::string> masters;
    std::vector<std::string> found;
    if (!GuardedExport("VELK_VIEW_Connect", ApiLocking::kNone, false, [&] {
            masters = MasterList(addresses, count);
            found = LookUpMasters(masters, ConnectTimings().link.connectTimeoutMs);
            return true;
        }))
        return nullptr;
    return GuardedExport("VELK_VIEW_Connect", ApiLocking::kTake, static_cast<void*>(nullptr), [&]() -> void* {
        SessionHolder made;
        made.session = NewSession(ConnectTimings());
        CTcpSession* session = made.session;
        session->SetSvrList(masters, port);
        session->SetStatusCallback(g_callback, g_callbackUser);
        std::string address;
        int controlPort = 0;
        if (!session->ConnectSvr(userid, &address, &controlPort, &found)) return nullptr;
        Sessions().Bind(session, session);
        made.session = nullptr;
        // The session that was current stays connected, but from now on only DisConnect takes it.
        g_curSession = session;
        return session;
    });
}

extern "C" void VELK_CALL VELK_VIEW_DisConnect(void** handle)
{
    GuardedExport("VELK_VIEW_DisConnect", ApiLocking::kTake, [&] {
        // A refused call changes nothing of the library's state: the current playback goes on.
        if (handle == nullptr) {
            WriteLog("VELK_VIEW_DisConnect: no handle pointer, nothing done");
            return;
        }
        CTcpSession* session = static_cast<CTcpSession*>(*handle);
        *handle = nullptr;
        if (session == nullptr) {
            WriteLog("VELK_VIEW_DisConnect: null handle, nothing done");
            return;
        }
        if (Sessions().Find(session) == nullptr) {
            // Destroyed already, or never made here: freeing it would corrupt the heap.
            WriteLog("VELK_VIEW_DisConnect: %p is not a session of this library, refused",
                     static_cast<void*>(session));
            return;
        }
        // The playback manager goes first, whichever session it was made for: its players are
        // released while that session's audio engine still exists.
        DestroyCurrentPlayBack();
        Sessions().Bind(session, nullptr);
        if (session == g_curSession) g_curSession = nullptr;
        // Stops the connection, deletes the views (each one still playing reports (2, 0)) and the
        // audio engine.
        DestroySession(session);
    });
}

extern "C" bool VELK_CALL VELK_VIEW_Login(void* handle, const char* user, const char* password, SDK_LoginInfo* info)
{
    return GuardedExport("VELK_VIEW_Login", ApiLocking::kTake, false, [&] {
        CTcpSession* session = CurrentSession(handle);
        if (session == nullptr || user == nullptr || password == nullptr || info == nullptr) return false;
        return session->CheckLogin(user, password, info);
    });
}

extern "C" bool VELK_CALL VELK_VIEW_GetNodeInfo(void* handle, const char* userid, const char* nodeid, int32_t* count)
{
    return GuardedExport("VELK_VIEW_GetNodeInfo", ApiLocking::kTake, false, [&] {
        CTcpSession* session = CurrentSession(handle);
        if (session == nullptr || userid == nullptr || nodeid == nullptr || count == nullptr) return false;
        return session->GetNodeId(userid, nodeid, count);
    });
}

extern "C" bool VELK_CALL VELK_VIEW_GetCameraInfo(void* handle, const char* userid, const char* nodeid,
                                                  int32_t* count)
{
    return GuardedExport("VELK_VIEW_GetCameraInfo", ApiLocking::kTake, false, [&] {
        CTcpSession* session = CurrentSession(handle);
        if (session == nullptr || userid == nullptr || nodeid == nullptr || count == nullptr) return false;
        return session->GetSXTInfo(userid, nodeid, count);
    });
}

extern "C" void VELK_CALL VELK_VIEW_GetNodeValue(void* handle, SDK_NodeInfo* nodes, uint32_t capacity)
{
    GuardedExport("VELK_VIEW_GetNodeValue", ApiLocking::kTake, [&] {
        CopyListOut<SDK_NodeInfo>(handle, nodes, capacity, &CTcpSession::CopyNodeList, CopyNodeOut,
                                  "VELK_VIEW_GetNodeValue");
    });
}

extern "C" bool VELK_CALL VELK_VIEW_GetNodeInfoValue(void* handle, uint32_t index, SDK_NodeInfo* node)
{
    return GuardedExport("VELK_VIEW_GetNodeInfoValue", ApiLocking::kTake, false, [&] {
        return CopyRecordOut<SDK_NodeInfo>(handle, index, node, &CTcpSession::CopyNodeList, CopyNodeOut);
    });
}

extern "C" void VELK_CALL VELK_VIEW_GetCameraValue(void* handle, SDK_CameraInfo* cameras, uint32_t capacity)
{
    GuardedExport("VELK_VIEW_GetCameraValue", ApiLocking::kTake, [&] {
        CopyListOut<SXTInfo>(handle, cameras, capacity, &CTcpSession::CopyCameraList, CopyCameraOut,
                             "VELK_VIEW_GetCameraValue");
    });
}

extern "C" bool VELK_CALL VELK_VIEW_GetCameraInfoValue(void* handle, uint32_t index, SDK_CameraInfo* camera)
{
    return GuardedExport("VELK_VIEW_GetCameraInfoValue", ApiLocking::kTake, false, [&] {
        return CopyRecordOut<SXTInfo>(handle, index, camera, &CTcpSession::CopyCameraList, CopyCameraOut);
    });
}
