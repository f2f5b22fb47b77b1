// A recording stand-in for the viewing SDK's functions, handed to CVELKSession and
// CVELKVideoSource as their function table: it records every call with its arguments, answers as
// the test sets it up, and keeps the frame callback of the last live play so that a test can
// deliver frames the way the SDK's video thread does.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "VELKSession.h"

namespace fakesdk {

struct ConnectCall {
    std::vector<std::string> servers;
    int32_t count = 0;
    int32_t port = 0;
    std::string user;
};

struct PlayCall {
    void* session = nullptr;
    PlayFrameCallback callback = nullptr;
    int32_t streamType = -1;
    uint32_t user = 0;
    void* view = nullptr;
    std::string host;
    int32_t port = 0;
    HWND window = reinterpret_cast<HWND>(-1);
    std::string cameraId;
    const void* cameraArg = nullptr;  // the address the camera id came from
};

struct State {
    // Answers.
    bool connectOk = true;
    bool loginOk = true;
    bool initResult = false;
    bool giveView = true;
    bool realPlayOk = true;
    int32_t cameraCount = -1;  // the count GetCameraInfo reports; -1: the number of cameras
    SDK_LoginInfo login = {};
    std::vector<SDK_NodeInfo> nodes;
    std::vector<SDK_CameraInfo> cameras;

    // Records.
    std::vector<std::string> calls;  // function names in call order
    std::vector<std::pair<PlayStateCallback, uint32_t>> inits;
    std::vector<ConnectCall> connects;
    std::vector<std::string> loginUsers, loginPasswords;
    std::vector<void*> disconnected;  // the handles given to DisConnect
    std::vector<std::string> queryUserIds, queryNodeIds;
    std::vector<uint32_t> copyCapacities;
    std::vector<PlayCall> plays;     // InitRealPlayEX, completed by RealPlay
    std::vector<std::pair<void*, void*>> stops;  // (session, view)
    std::set<void*> live;            // handles connected and not yet disconnected

    uintptr_t nextHandle = 0x5000;
};

// The state of the stand-in (one per process); Reset before each test.
State& Get();
void Reset();
// The table to hand to the classes under test.
const VelkSdkApi& Api();
// Number of calls of a function.
size_t CallCount(const std::string& name);

// A camera record for the answers.
SDK_CameraInfo Camera(const char* id, const char* name, const char* parent, const char* ip, int32_t port);
// A picture frame of the SDK (stream kind 1 unless told otherwise).
PlayFrameInfo Picture(int32_t width, int32_t height, int32_t timeStamp, unsigned char* data, int32_t kind = 1);
// Delivers a frame through the callback of the last live play, as the SDK's video thread does.
bool Deliver(const PlayFrameInfo& frame);

}  // namespace fakesdk
