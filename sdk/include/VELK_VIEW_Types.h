/* Records that VELK_VIEW_SDK exchanges with its callers. Little-endian int32 fields on 4-byte
 * boundaries; texts are zero-terminated in fixed fields. This header needs no Windows header;
 * VELK_VIEW_SDK.h includes it. */
#ifndef VELK_VIEW_TYPES_H
#define VELK_VIEW_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by VELK_VIEW_Login from the login reply. 228 bytes. */
typedef struct SDK_LoginInfo {
    char    userid[50];
    char    clubname[50];
    char    updateip[20];
    int32_t usertype;
    char    versionid[50];
    char    versionname[50];
    int32_t result;
} SDK_LoginInfo;

/* One node of the platform's tree. 168 bytes. */
typedef struct SDK_NodeInfo {
    char    nodeid[50];
    char    nodename[50];
    char    parentid[50];
    int32_t active;
    int32_t subcameracount;
    int32_t subnodecount;
    int32_t maxcameracount;
} SDK_NodeInfo;

/* One camera. 196 bytes. */
typedef struct SDK_CameraInfo {
    char    cameraid[50];
    char    cameraname[50];
    char    parentnodeid[50];
    char    serverip[20];
    int32_t serverport;
    uint8_t atterm;
    int32_t active;
    int32_t acquisitiontype;
    int32_t ptzflag;
    int32_t audioswitch;
} SDK_CameraInfo;

/* One frame handed to a PlayFrameCallback, passed by value. 36 bytes.
 * streamtype 0: data is a compressed H.264 access unit; 1: a decoded RGB24 picture. */
typedef struct PlayFrameInfo {
    int32_t        width;
    int32_t        height;
    int32_t        framerate;
    int32_t        timestamp;
    int32_t        framenumber;
    int32_t        streamtype;
    uint8_t        keyframe;
    uint8_t        vflip;
    uint8_t        uvswap;
    int32_t        datalen;
    unsigned char* data;
} PlayFrameInfo;

#ifdef __cplusplus
}

static_assert(sizeof(SDK_LoginInfo) == 228, "SDK_LoginInfo layout");
static_assert(sizeof(SDK_NodeInfo) == 168, "SDK_NodeInfo layout");
static_assert(sizeof(SDK_CameraInfo) == 196, "SDK_CameraInfo layout");

static_assert(offsetof(SDK_LoginInfo, usertype) == 120 && offsetof(SDK_LoginInfo, versionid) == 124 &&
              offsetof(SDK_LoginInfo, versionname) == 174 && offsetof(SDK_LoginInfo, result) == 224,
              "SDK_LoginInfo offsets");
static_assert(offsetof(SDK_NodeInfo, active) == 152 && offsetof(SDK_NodeInfo, maxcameracount) == 164,
              "SDK_NodeInfo offsets");
static_assert(offsetof(SDK_CameraInfo, serverip) == 150 && offsetof(SDK_CameraInfo, serverport) == 172 &&
              offsetof(SDK_CameraInfo, atterm) == 176 && offsetof(SDK_CameraInfo, active) == 180 &&
              offsetof(SDK_CameraInfo, audioswitch) == 192, "SDK_CameraInfo offsets");
// The frame record holds a pointer: its exported layout is that of the 32-bit library.
static_assert(sizeof(void*) != 4 || sizeof(PlayFrameInfo) == 36, "PlayFrameInfo layout");
static_assert(sizeof(void*) != 4 || (offsetof(PlayFrameInfo, keyframe) == 24 &&
              offsetof(PlayFrameInfo, datalen) == 28 && offsetof(PlayFrameInfo, data) == 32),
              "PlayFrameInfo offsets");
#endif

#endif /* VELK_VIEW_TYPES_H */
