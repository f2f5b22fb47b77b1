#include "PlayBackMgr.h"

#include <oleauto.h>

#include <new>
#include <vector>

#include "AIOMgr.h"
#include "HandleTable.h"
#include "LogFile.h"
#include "PlayerReaper.h"
#include "RePlayProtocol.h"
#include "Lock.h"

namespace {

// The platform's variant date conversion, looked up once in oleaut32.
typedef HRESULT(WINAPI* VarDateFromStrFn)(const OLECHAR*, LCID, ULONG, DATE*);
typedef INT(WINAPI* VariantTimeToSystemTimeFn)(DOUBLE, LPSYSTEMTIME);

struct DateConversion {
    VarDateFromStrFn fromText = nullptr;
    VariantTimeToSystemTimeFn toFields = nullptr;
};

const DateConversion& Conversion()
{
    static const DateConversion conversion = [] {
        DateConversion c;
        HMODULE module = LoadLibraryA("oleaut32.dll");
        if (module == nullptr) {
            WriteLog("playback: oleaut32.dll not found, dates are read in the numeric form only");
            return c;
        }
        c.fromText = reinterpret_cast<VarDateFromStrFn>(reinterpret_cast<void*>(GetProcAddress(module, "VarDateFromStr")));
        c.toFields = reinterpret_cast<VariantTimeToSystemTimeFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "VariantTimeToSystemTime")));
        if (c.fromText == nullptr || c.toFields == nullptr) c = DateConversion();
        return c;
    }();
    return conversion;
}

constexpr LCID kUserDefaultLocale = 0x0400;

// The six fields of a text read by the platform's conversion under the user's default locale,
// or (where it is missing) in the numeric form year-month-day hours:minutes:seconds.
bool ReadDateFields(const char* text, SYSTEMTIME* st)
{
    // The numeric form gives the same six fields under every locale; the platform's conversion
    // reads the other forms it knows for the user's locale.
    int y, mo, d, h, mi, s;
    if (replay::ParseNumericDateTime(text, &y, &mo, &d, &h, &mi, &s)) {
        st->wYear = static_cast<WORD>(y);
        st->wMonth = static_cast<WORD>(mo);
        st->wDay = static_cast<WORD>(d);
        st->wHour = static_cast<WORD>(h);
        st->wMinute = static_cast<WORD>(mi);
        st->wSecond = static_cast<WORD>(s);
        return true;
    }
    const DateConversion& c = Conversion();
    if (c.fromText != nullptr) {
        const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
        if (n <= 0) return false;
        std::vector<wchar_t> wide(static_cast<size_t>(n));
        if (MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, wide.data(), n) != n) return false;
        DATE date = 0;
        if (FAILED(c.fromText(wide.data(), kUserDefaultLocale, 0, &date))) return false;
        return c.toFields(date, st) != 0;
    }
    return false;
}

// Deletes each player through its own type (the base has no virtual destructor); neither type
// has a subclass.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
void DestroyRePlayer(CPBNet* player) { delete static_cast<CVideoRePlayer*>(player); }
void DestroyDirectPlayer(CPBNet* player) { delete static_cast<CPlayBack*>(player); }
#pragma GCC diagnostic pop

// A manager's address is its playback handle. Managers are built in blocks of this table (see
// operator new), so that a new one never gets the address of one of the last kManagerGenerations
// managers of its entry. Never destroyed: a manager may outlive the unload of a host that never
// released it.
constexpr uint32_t kManagerGenerations = 16;

HandleTable& Managers()
{
    static HandleTable* table = new HandleTable(sizeof(CPlayBackMgr), kManagerGenerations);
    return *table;
}

}  // namespace

// Out of line, so that the compiler pairs every new of a manager with the delete below.
__attribute__((noinline)) void* CPlayBackMgr::operator new(size_t size)
{
    void* block = size <= sizeof(CPlayBackMgr) ? Managers().Open(nullptr) : nullptr;
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void CPlayBackMgr::operator delete(void* block)
{
    if (block != nullptr) Managers().Close(block);
}

CPlayBackMgr* CPlayBackMgr::Create(const PlayBackMgrTimings& timings)
{
    CPlayBackMgr* mgr = nullptr;
    try {
        mgr = new CPlayBackMgr(timings);
    } catch (const std::exception& e) {
        WriteLog("VELK_VIEW_InitPlayBack: no manager: %s", e.what());
        return nullptr;
    }
    if (!mgr->m_lockMade) {
        WriteLog("VELK_VIEW_InitPlayBack: the manager's lock cannot be made");
        delete mgr;
        return nullptr;
    }
    return mgr;
}

CPlayBackMgr::CPlayBackMgr(const PlayBackMgrTimings& timings) : m_timings(timings)
{
    m_lockMade = InitializeCriticalSectionAndSpinCount(&m_lock, 0) != FALSE;
}

CPlayBackMgr::~CPlayBackMgr()
{
    if (!m_lockMade) return;  // a manager without its lock never had a player
    Shutdown();
    DeleteCriticalSection(&m_lock);
}

void CPlayBackMgr::AddRef() { m_refs.fetch_add(1); }

void CPlayBackMgr::Unref()
{
    if (m_refs.fetch_sub(1) == 1) delete this;
}

void CPlayBackMgr::Shutdown()
{
    DeletePlayer(m_rePlayer);
    DeletePlayer(m_playBack);
}

void CPlayBackMgr::Init(PlaybackSessionLink* session, HWND window, PlayBackCallback callback, uint32_t user)
{
    LockGuard lock(m_lock);
    m_session = session;
    m_window = window;
    m_callback = callback;
    m_user = user;
}

bool CPlayBackMgr::SetPBCameraInfo(const char* nodeId, const char* cameraId, const char* host, int32_t port,
                                   const char* openKey)
{
    LockGuard lock(m_lock);
    if (m_session == nullptr) return false;
    if (nodeId == nullptr || cameraId == nullptr || host == nullptr || openKey == nullptr) {
        WriteLog("VELK_VIEW_SetPBCameraInfo: a text is missing, nothing stored");
        return false;
    }
    m_nodeId = nodeId;
    m_cameraId = cameraId;
    m_host = host;
    m_port = port;
    m_openKey = openKey;
    return true;
}

bool CPlayBackMgr::SetPlayParam(int32_t mode, const char* folder)
{
    {
        // The players read their folder under this lock too (ConfigurePlayer).
        LockGuard lock(m_lock);
        m_folder = folder != nullptr ? folder : "";
    }
    m_mode = mode;
    return mode != 0 ? CreatePlayBack() : CreateVideoRePlayer();
}

bool CPlayBackMgr::ConfigurePlayer(CPBNet* player, const std::string& host, int port)
{
    player->SetNodeId(m_nodeId.c_str());
    player->SetCameraInfo(m_cameraId.c_str(), m_openKey.c_str());
    player->SetServer(host.c_str(), port);
    player->SetFolder(m_folder.c_str());
    CAIOMgr* engine = m_session != nullptr ? m_session->AIOMgr() : nullptr;
    player->SetAudioEngine(engine);
    if (!player->Init(m_window, 0, m_callback, m_user)) return false;
    // The session's audio engine now serves the player.
    if (engine != nullptr) engine->SetLiveAudio(0);
    return true;
}

bool CPlayBackMgr::CreateVideoRePlayer()
{
    LockGuard lock(m_lock);
    if (m_rePlayer == nullptr) {
        try {
            m_rePlayer = new CVideoRePlayer(m_timings.rePlayer);
        } catch (const std::exception& e) {
            WriteLog("CPlayBackMgr: the control-server player cannot be made: %s", e.what());
            return false;
        }
    }
    // The control server of the session; the recording server given with the camera is not
    // used in this mode.
    const std::string host = m_session != nullptr ? m_session->ControlAddress() : std::string();
    const int port = m_session != nullptr ? m_session->ControlPort() : 0;
    return ConfigurePlayer(m_rePlayer, host, port);
}

bool CPlayBackMgr::CreatePlayBack()
{
    LockGuard lock(m_lock);
    if (m_playBack == nullptr) {
        try {
            m_playBack = new CPlayBack(m_timings.direct);
        } catch (const std::exception& e) {
            WriteLog("CPlayBackMgr: the direct player cannot be made: %s", e.what());
            return false;
        }
    }
    return ConfigurePlayer(m_playBack, m_host, m_port);
}

CPBNet* CPlayBackMgr::GetPlayer() const
{
    if (m_mode != 0) return m_playBack;
    return m_rePlayer;
}

bool CPlayBackMgr::ReadPlayTime(const char* text, int64_t* out)
{
    if (text == nullptr || text[0] == 0) return false;
    SYSTEMTIME st;
    ZeroMemory(&st, sizeof st);
    if (!ReadDateFields(text, &st)) return false;
    return replay::LocalFieldsToTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, out);
}

bool CPlayBackMgr::StartPlayBack(const char* startText, const char* stopText)
{
    int64_t start = 0, stop = 0;
    if (!ReadPlayTime(startText, &start)) {
        WriteLog("VELK_VIEW_StartPlayBack: the start time is not a date and time, nothing started");
        return false;
    }
    if (!ReadPlayTime(stopText, &stop)) {
        WriteLog("VELK_VIEW_StartPlayBack: the stop time is not a date and time, nothing started");
        return false;
    }
    CPBNet* player = GetPlayer();
    if (player == nullptr) return false;
    return player->Start(start, stop);
}

bool CPlayBackMgr::Pause(bool pause)
{
    CPBNet* player = GetPlayer();
    return player != nullptr && player->Pause(pause);
}

bool CPlayBackMgr::ChangeSpeed(bool faster)
{
    CPBNet* player = GetPlayer();
    return player != nullptr && player->ChangeSpeed(faster);
}

bool CPlayBackMgr::Capture()
{
    CPBNet* player = GetPlayer();
    if (player == nullptr) return false;
    player->Capture();
    return true;
}

bool CPlayBackMgr::HScroll(int32_t position)
{
    CPBNet* player = GetPlayer();
    return player != nullptr && player->HScroll(position);
}

bool CPlayBackMgr::SaveToAVI(bool on)
{
    CPBNet* player = GetPlayer();
    return player != nullptr && player->SaveToAVI(on);
}

bool CPlayBackMgr::StopPlayBack()
{
    CPBNet* player = GetPlayer();
    if (player == nullptr) return false;
    DeletePlayer(player);
    return true;
}

void CPlayBackMgr::DeletePlayer(CPBNet* player)
{
    if (player == nullptr) return;
    PlayerDestroy destroy = nullptr;
    bool lastPlayer = false;
    {
        // Taken out under the lock: whichever call gets it owns its teardown, and a call that
        // comes back in (from a callback raised by the teardown) no longer finds it.
        LockGuard lock(m_lock);
        if (player == m_rePlayer) {
            m_rePlayer = nullptr;
            destroy = &DestroyRePlayer;
        } else if (player == m_playBack) {
            m_playBack = nullptr;
            destroy = &DestroyDirectPlayer;
        } else {
            return;
        }
        lastPlayer = m_rePlayer == nullptr && m_playBack == nullptr;
    }
    TearDown(player, destroy, lastPlayer);
}

void CPlayBackMgr::TearDown(CPBNet* player, PlayerDestroy destroy, bool lastPlayer)
{
    if (!player->BeginTeardown()) return;
    CallbackGate& gate = player->Gate();
    // Inside one of the player's own callbacks this thread cannot wait for the player's threads
    // (it may be one of them, or hold a lock they wait for).
    const bool nested = gate.InCallOnThisThread();
    bool quiet = false;
    if (nested) {
        gate.Close();
    } else {
        // Only this thread reports from now on (the stop); calls of other threads are let finish.
        gate.CloseExcept(GetCurrentThreadId());
        quiet = gate.WaitForOthers(m_timings.callbackWaitMs);
        if (!quiet)
            WriteLog("CPlayBackMgr: a playback callback still runs after %lu ms; the player is freed once it returns",
                     static_cast<unsigned long>(m_timings.callbackWaitMs));
    }
    // The audio engine belongs to the session, which may go right after this call.
    CAIOMgr* engine = player->GetAudioEngine();
    player->DetachAudio();
    // Live audio returns only when no player of either mode uses the engine.
    if (engine != nullptr && lastPlayer) engine->SetLiveAudio(1);
    if (nested || !quiet) {
        if (nested) WriteLog("CPlayBackMgr: player released from its own callback; its teardown ends when it returns");
        gate.Close();
        RetirePlayer(player, destroy, m_timings.reaper);
        return;
    }
    player->Release();
    gate.Close();
    if (!player->WaitThreadsEnded(0)) {
        RetirePlayer(player, destroy, m_timings.reaper);
        return;
    }
    destroy(player);
}
