#include "VELKSession.h"

#include <cstdio>
#include <cstring>

#include "OstrelHost.h"

// The second master address that every connect passes after the configured one. The deployment
// chooses it: configure the build with -DOSTREL_VELK_SECOND_SERVER=<address>. Without one the
// configured address is passed twice, so that a login never goes to a server the user did not
// name.
#ifndef OSTREL_VELK_SECOND_SERVER
#define OSTREL_VELK_SECOND_SERVER ""
#endif

static_assert(sizeof(void*) == 4, "the SDK's user values are 32-bit pointers");

volatile LONG g_nSdkRef = 0;
uint32_t g_bSdkInit = 0;
int32_t g_nLoginCount = 0;

const VelkSdkApi& VelkSdkImports()
{
    static const VelkSdkApi api = {
        &VELK_VIEW_Init,          &VELK_VIEW_Connect,        &VELK_VIEW_DisConnect,     &VELK_VIEW_Login,
        &VELK_VIEW_GetNodeInfo,   &VELK_VIEW_GetNodeValue,   &VELK_VIEW_GetCameraInfo,  &VELK_VIEW_GetCameraValue,
        &VELK_VIEW_InitRealPlayEX, &VELK_VIEW_RealPlay,      &VELK_VIEW_StopRealPlay,
    };
    return api;
}

namespace {

// Copies text into a cache field; false when it does not fit whole.
bool CacheText(char* field, size_t size, const char* text)
{
    const size_t n = std::strlen(text);
    if (n >= size) return false;
    std::memcpy(field, text, n + 1);
    return true;
}

}  // namespace

// ---- process-wide SDK reference ----

void __stdcall ProcStatusCallback(uint32_t user, void* handle, int32_t event, int32_t value)
{
    OSTREL_LOG(L"ProcStatusCallback,RealPlayerID:%d,Type:%d,Param:%d.\n",
               static_cast<int>(reinterpret_cast<intptr_t>(handle)), static_cast<int>(event),
               static_cast<int>(value));
}

bool InitSdk(const VelkSdkApi* api)
{
    if (g_bSdkInit) return true;
    const VelkSdkApi& sdk = api ? *api : VelkSdkImports();
    // The user value 0 keeps the SDK from raising status events: the result is false, so every
    // new reference registers the callback again.
    g_bSdkInit = sdk.Init(&ProcStatusCallback, 0) ? 1 : 0;
    return g_bSdkInit != 0;
}

void CleanupSdk()
{
    // The viewing SDK is never uninitialised by the plug-in.
}

void AddSdkRef(const VelkSdkApi* api)
{
    if (InterlockedIncrement(&g_nSdkRef) > 0) InitSdk(api);
}

void ReleaseSdkRef()
{
    if (InterlockedDecrement(&g_nSdkRef) <= 0) CleanupSdk();
}

// ---- session ----

CVELKSession::CVELKSession(const VelkSdkApi* api)
    : m_api(api ? api : &VelkSdkImports()),
      m_handle(nullptr),
      m_sdkRef(0),
      m_play(nullptr),
      m_cacheValid(false),
      m_cachedPort(0),
      m_counted(false)
{
    std::memset(&m_login, 0, sizeof m_login);
    std::memset(m_cachedAddress, 0, sizeof m_cachedAddress);
    std::memset(m_cachedUser, 0, sizeof m_cachedUser);
    std::memset(m_cachedPassword, 0, sizeof m_cachedPassword);
}

CVELKSession::~CVELKSession()
{
    SecureZeroMemory(m_cachedPassword, sizeof m_cachedPassword);
}

void CVELKSession::ClearCache()
{
    m_cacheValid = false;
    std::memset(m_cachedAddress, 0, sizeof m_cachedAddress);
    m_cachedPort = 0;
    std::memset(m_cachedUser, 0, sizeof m_cachedUser);
    SecureZeroMemory(m_cachedPassword, sizeof m_cachedPassword);
}

bool CVELKSession::Login(const char* address, int32_t port, const char* user, const char* password)
{
    if (address == nullptr || user == nullptr || password == nullptr) {
        OSTREL_LOG(L"Login error.\n");
        return false;
    }
    // An unchanged login on the held connection is reused as it is.
    if (m_handle != nullptr && m_cacheValid && port == m_cachedPort && std::strcmp(address, m_cachedAddress) == 0 &&
        std::strcmp(user, m_cachedUser) == 0 && std::strcmp(password, m_cachedPassword) == 0)
        return true;
    // A connection with other values is ended before the new one, so that no SDK session is
    // left behind without an owner.
    if (m_handle != nullptr) Logout();

    if (!m_sdkRef) {
        AddSdkRef(m_api);
        m_sdkRef = 1;
    }
    const char* second = OSTREL_VELK_SECOND_SERVER;
    const char* servers[2] = {address, second[0] != '\0' ? second : address};
    m_handle = m_api->Connect(servers, 2, port, user);
    if (m_handle == nullptr) {
        OSTREL_LOG(L"Connect error.\n");
        return false;
    }
    if (!m_api->Login(m_handle, user, password, &m_login)) {
        OSTREL_LOG(L"Login error.\n");
        m_api->DisConnect(&m_handle);
        m_handle = nullptr;
        return false;
    }
    ClearCache();
    m_cacheValid = CacheText(m_cachedAddress, sizeof m_cachedAddress, address) &&
                   CacheText(m_cachedUser, sizeof m_cachedUser, user) &&
                   CacheText(m_cachedPassword, sizeof m_cachedPassword, password);
    if (!m_cacheValid) ClearCache();
    m_cachedPort = port;
    ++g_nLoginCount;
    m_counted = true;
    return true;
}

void CVELKSession::Logout()
{
    StopRealPlay();
    // The SDK session this wrapper opened ends with its login, whatever other logins the
    // process holds: a kept session would have no one left to disconnect it, and a stale one
    // (another wrapper has connected since) can end its live play only this way.
    if (m_handle != nullptr) {
        m_api->DisConnect(&m_handle);
        m_handle = nullptr;
    }
    if (m_sdkRef) {
        ReleaseSdkRef();
        m_sdkRef = 0;
    }
    if (m_counted) {
        --g_nLoginCount;
        m_counted = false;
    }
    ClearCache();
}

bool CVELKSession::GetNodeInfo(const char* nodeId, int32_t* count)
{
    if (m_handle == nullptr || nodeId == nullptr || count == nullptr) return false;
    return m_api->GetNodeInfo(m_handle, m_login.userid, nodeId, count);
}

void CVELKSession::GetNodeValue(SDK_NodeInfo* nodes, int32_t count)
{
    if (m_handle == nullptr || nodes == nullptr || count <= 0) return;
    m_api->GetNodeValue(m_handle, nodes, static_cast<uint32_t>(count));
}

bool CVELKSession::GetCameraInfo(const char* nodeId, int32_t* count)
{
    if (m_handle == nullptr || nodeId == nullptr || count == nullptr) return false;
    return m_api->GetCameraInfo(m_handle, m_login.userid, nodeId, count);
}

void CVELKSession::GetCameraValue(SDK_CameraInfo* cameras, int32_t count)
{
    if (m_handle == nullptr || cameras == nullptr || count <= 0) return;
    m_api->GetCameraValue(m_handle, cameras, static_cast<uint32_t>(count));
}

bool CVELKSession::StartRealPlay(PlayFrameCallback callback, int32_t streamType, void* user, const char* serverIp,
                                 int32_t serverPort, const SDK_CameraInfo* camera)
{
    if (m_handle == nullptr || camera == nullptr || serverIp == nullptr) return false;
    StopRealPlay();
    m_play = m_api->InitRealPlayEX(m_handle, callback, streamType,
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user)));
    // The SDK itself refuses a missing view handle.
    return m_api->RealPlay(m_handle, m_play, serverIp, serverPort, nullptr, camera->cameraid);
}

void CVELKSession::StopRealPlay()
{
    if (m_play == nullptr) return;
    m_api->StopRealPlay(m_handle, m_play);
    m_play = nullptr;
}
