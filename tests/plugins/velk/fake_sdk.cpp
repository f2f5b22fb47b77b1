/*
 * Backs the SDK function table with one process-wide state: each table function first logs its
 * name, then records arguments and answers from the fields the test has set. A play is recorded in
 * two steps, InitRealPlayEX appending an entry and RealPlay completing the newest one, and Deliver
 * later calls the callback held in that entry. Sessions and views take their handles from one
 * shared counter, so a session is not mistaken for a view.
 */
#include "fake_sdk.h"

#include <cstring>

namespace fakesdk {

namespace {

State g_state;

bool __stdcall Init(PlayStateCallback callback, uint32_t user)
{
    g_state.calls.push_back("Init");
    g_state.inits.emplace_back(callback, user);
    return g_state.initResult;
}

void* __stdcall Connect(const char* const* addresses, int32_t count, int32_t port, const char* userid)
{
    g_state.calls.push_back("Connect");
    ConnectCall c;
    // A std::string must not be built from a null pointer, so a null address is recorded as the
    // text "(null)".
    for (int32_t i = 0; i < count; ++i) c.servers.push_back(addresses[i] ? addresses[i] : "(null)");
    c.count = count;
    c.port = port;
    c.user = userid ? userid : "(null)";
    g_state.connects.push_back(c);
    if (!g_state.connectOk) return nullptr;
    // The counter moves before it is read, so the first handle after a reset is 0x5010 and the
    // next 0x5020. They are mere markers and point at nothing.
    void* handle = reinterpret_cast<void*>(g_state.nextHandle += 0x10);
    g_state.live.insert(handle);
    return handle;
}

void __stdcall DisConnect(void** session)
{
    g_state.calls.push_back("DisConnect");
    // Both records need the handle, so they are made before the caller's variable is cleared.
    g_state.disconnected.push_back(*session);
    g_state.live.erase(*session);
    *session = nullptr;
}

bool __stdcall Login(void* session, const char* user, const char* password, SDK_LoginInfo* info)
{
    g_state.calls.push_back("Login");
    g_state.loginUsers.push_back(user);
    g_state.loginPasswords.push_back(password);
    if (!g_state.loginOk) return false;
    *info = g_state.login;
    return true;
}

bool __stdcall GetNodeInfo(void* session, const char* userid, const char* nodeid, int32_t* count)
{
    g_state.calls.push_back("GetNodeInfo");
    g_state.queryUserIds.push_back(userid);
    g_state.queryNodeIds.push_back(nodeid);
    *count = static_cast<int32_t>(g_state.nodes.size());
    return true;
}

void __stdcall GetNodeValue(void* session, SDK_NodeInfo* nodes, uint32_t capacity)
{
    g_state.calls.push_back("GetNodeValue");
    g_state.copyCapacities.push_back(capacity);
    // A buffer that is too small gets nothing instead of a partial copy: two nodes with capacity 1
    // leave it untouched, though the capacity is already recorded.
    if (capacity < g_state.nodes.size()) return;
    for (size_t i = 0; i < g_state.nodes.size(); ++i) nodes[i] = g_state.nodes[i];
}

// The reported count can differ from the records held: with cameraCount 5 and two cameras the
// caller is told 5, while GetCameraValue fills two.
bool __stdcall GetCameraInfo(void* session, const char* userid, const char* nodeid, int32_t* count)
{
    g_state.calls.push_back("GetCameraInfo");
    g_state.queryUserIds.push_back(userid);
    g_state.queryNodeIds.push_back(nodeid);
    *count = g_state.cameraCount >= 0 ? g_state.cameraCount : static_cast<int32_t>(g_state.cameras.size());
    return true;
}

void __stdcall GetCameraValue(void* session, SDK_CameraInfo* cameras, uint32_t capacity)
{
    g_state.calls.push_back("GetCameraValue");
    g_state.copyCapacities.push_back(capacity);
    if (capacity < g_state.cameras.size()) return;
    for (size_t i = 0; i < g_state.cameras.size(); ++i) cameras[i] = g_state.cameras[i];
}

void* __stdcall InitRealPlayEX(void* session, PlayFrameCallback callback, int32_t streamtype, uint32_t user)
{
    g_state.calls.push_back("InitRealPlayEX");
    PlayCall p;
    p.session = session;
    p.callback = callback;
    p.streamType = streamtype;
    p.user = user;
    if (g_state.giveView) p.view = reinterpret_cast<void*>(g_state.nextHandle += 0x10);
    g_state.plays.push_back(p);
    return p.view;
}

bool __stdcall RealPlay(void* session, void* view, const char* host, int32_t port, HWND window, const char* cameraid)
{
    g_state.calls.push_back("RealPlay");
    // The entry is chosen by position, not by view, so each RealPlay has to follow its own
    // InitRealPlayEX.
    if (!g_state.plays.empty()) {
        PlayCall& p = g_state.plays.back();
        p.host = host ? host : "(null)";
        p.port = port;
        p.window = window;
        p.cameraId = cameraid ? cameraid : "(null)";
        p.cameraArg = cameraid;
    }
    return view != nullptr && g_state.realPlayOk;
}

void __stdcall StopRealPlay(void* session, void* view)
{
    g_state.calls.push_back("StopRealPlay");
    g_state.stops.emplace_back(session, view);
}

// The entries are matched by position, so their order must follow the members of VelkSdkApi.
const VelkSdkApi kApi = {&Init,          &Connect,        &DisConnect,     &Login,    &GetNodeInfo, &GetNodeValue,
                         &GetCameraInfo, &GetCameraValue, &InitRealPlayEX, &RealPlay, &StopRealPlay};

}  // namespace

State& Get() { return g_state; }

void Reset() { g_state = State(); }

const VelkSdkApi& Api() { return kApi; }

size_t CallCount(const std::string& name)
{
    size_t n = 0;
    for (const std::string& c : g_state.calls) n += c == name;
    return n;
}

SDK_CameraInfo Camera(const char* id, const char* name, const char* parent, const char* ip, int32_t port)
{
    SDK_CameraInfo c;
    std::memset(&c, 0, sizeof c);
    // Copying one byte less than the zeroed field holds keeps a terminator even when the text is
    // cut.
    std::strncpy(c.cameraid, id, sizeof c.cameraid - 1);
    std::strncpy(c.cameraname, name, sizeof c.cameraname - 1);
    std::strncpy(c.parentnodeid, parent, sizeof c.parentnodeid - 1);
    std::strncpy(c.serverip, ip, sizeof c.serverip - 1);
    c.serverport = port;
    return c;
}

PlayFrameInfo Picture(int32_t width, int32_t height, int32_t timeStamp, unsigned char* data, int32_t kind)
{
    PlayFrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.width = width;
    f.height = height;
    f.framerate = 25;
    f.timestamp = timeStamp;
    f.streamtype = kind;
    f.datalen = width * height * 3;
    f.data = data;
    return f;
}

// The callback runs on the calling thread and has finished when this returns true. StopRealPlay
// removes no entry from plays, so a frame can still be delivered after a stop.
bool Deliver(const PlayFrameInfo& frame)
{
    if (g_state.plays.empty() || g_state.plays.back().callback == nullptr) return false;
    const PlayCall& p = g_state.plays.back();
    p.callback(p.user, frame);
    return true;
}

}  // namespace fakesdk
