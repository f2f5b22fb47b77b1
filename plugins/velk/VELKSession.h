// One login of the platform plug-in with the viewing SDK (VELK_VIEW_SDK.dll): connect and log in,
// reuse of an unchanged login, node and camera queries, and one live play. Every video source
// owns one, and so does every settings dialog (for browsing the camera tree).
//
// Also the process-wide reference on the viewing SDK and the process-wide login count.
#pragma once

#include <windows.h>

#include <cstdint>

#include "VELK_VIEW_SDK.h"

// The exports of the viewing SDK that the plug-in calls. The default table holds the library's
// imports; tests hand a session a table of their own.
struct VelkSdkApi {
    bool(__stdcall* Init)(PlayStateCallback callback, uint32_t user);
    void*(__stdcall* Connect)(const char* const* addresses, int32_t count, int32_t port, const char* userid);
    void(__stdcall* DisConnect)(void** session);
    bool(__stdcall* Login)(void* session, const char* user, const char* password, SDK_LoginInfo* info);
    bool(__stdcall* GetNodeInfo)(void* session, const char* userid, const char* nodeid, int32_t* count);
    void(__stdcall* GetNodeValue)(void* session, SDK_NodeInfo* nodes, uint32_t capacity);
    bool(__stdcall* GetCameraInfo)(void* session, const char* userid, const char* nodeid, int32_t* count);
    void(__stdcall* GetCameraValue)(void* session, SDK_CameraInfo* cameras, uint32_t capacity);
    void*(__stdcall* InitRealPlayEX)(void* session, PlayFrameCallback callback, int32_t streamtype, uint32_t user);
    bool(__stdcall* RealPlay)(void* session, void* view, const char* host, int32_t port, HWND window,
                              const char* cameraid);
    void(__stdcall* StopRealPlay)(void* session, void* view);
};

// The table of VELK_VIEW_SDK.dll's own exports.
const VelkSdkApi& VelkSdkImports();

class CVELKSession {
public:
    // api: the SDK functions to call (null: VelkSdkImports()).
    explicit CVELKSession(const VelkSdkApi* api = nullptr);
    // Does not log out: the owner calls Logout before destroying the session.
    virtual ~CVELKSession();
    CVELKSession(const CVELKSession&) = delete;
    CVELKSession& operator=(const CVELKSession&) = delete;

    // Connects to the platform (the given server first, then the built-in second server) and logs
    // in. An unchanged login (same address, port, user and password) on a held connection is
    // reused without any SDK call. A held connection with other values is ended first. False when
    // a text is null, the connect fails ("Connect error.") or the login is refused ("Login error.").
    bool Login(const char* address, int32_t port, const char* user, const char* password);
    // Stops the live play, disconnects the SDK session this wrapper opened and releases the SDK
    // reference. Never fails; does nothing on a wrapper that is not connected.
    void Logout();

    // Child nodes / cameras of the node: false without a connection, else the SDK's answer with
    // the number received in *count.
    bool GetNodeInfo(const char* nodeId, int32_t* count);
    void GetNodeValue(SDK_NodeInfo* nodes, int32_t count);
    bool GetCameraInfo(const char* nodeId, int32_t* count);
    void GetCameraValue(SDK_CameraInfo* cameras, int32_t count);

    // Stops any earlier play, then starts live play of the camera on its media server with no
    // display window. False without a connection or camera record, or when the SDK refuses.
    bool StartRealPlay(PlayFrameCallback callback, int32_t streamType, void* user, const char* serverIp,
                       int32_t serverPort, const SDK_CameraInfo* camera);
    // Stops the live play when one is held.
    void StopRealPlay();

    // The record of the last login: userid is the root node of the user's tree (and the user id
    // of the queries), clubname names the tree's root.
    const SDK_LoginInfo& GetLoginInfo() const { return m_login; }
    bool IsConnected() const { return m_handle != nullptr; }
    bool IsPlaying() const { return m_play != nullptr; }
    void* GetHandle() const { return m_handle; }
    void* GetPlayHandle() const { return m_play; }
    bool HoldsSdkRef() const { return m_sdkRef != 0; }

private:
    void ClearCache();

    const VelkSdkApi* m_api;
    void* m_handle;
    SDK_LoginInfo m_login;
    uint32_t m_sdkRef;
    void* m_play;
    // The values of the last login that connected anew. The fields are as wide as the address,
    // user and password settings; a text that does not fit leaves the cache unusable, so that
    // login is never reused.
    bool m_cacheValid;
    char m_cachedAddress[64];
    int32_t m_cachedPort;
    char m_cachedUser[64];
    char m_cachedPassword[64];
    // This wrapper's last login is counted in g_nLoginCount.
    bool m_counted;
};

// The process-wide reference on the viewing SDK; api: the SDK functions (null: the imports).
void AddSdkRef(const VelkSdkApi* api = nullptr);
void ReleaseSdkRef();
bool InitSdk(const VelkSdkApi* api = nullptr);
void CleanupSdk();
// The status callback registered with VELK_VIEW_Init (with user value 0, so never called).
void __stdcall ProcStatusCallback(uint32_t user, void* handle, int32_t event, int32_t value);

extern volatile LONG g_nSdkRef;     // wrappers holding an SDK reference
extern uint32_t g_bSdkInit;         // result of the last VELK_VIEW_Init of InitSdk
extern int32_t g_nLoginCount;       // logins that connected anew and are not yet logged out
