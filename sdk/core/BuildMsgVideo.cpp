#include "BuildMsgVideo.h"

#include <cstring>

CBuildMsgVideo::CBuildMsgVideo() : m_buffer(new uint8_t[kCapacity]()) {}

CBuildMsgVideo::~CBuildMsgVideo() { delete[] m_buffer; }

bool CBuildMsgVideo::BuildMsg(uint8_t type, const void* data, uint32_t len)
{
    if (len == 0 || len > stream::kBuilderMaxPayload || data == nullptr) return false;
    m_length = 0;
    AppendInt(len + 2);
    AppendByte(type);
    Append(data, len);
    AppendByte(0);
    return true;
}

bool CBuildMsgVideo::Append(const void* data, uint32_t len)
{
    if (len > kCapacity - m_length) return false;
    if (len == 0) return true;
    if (data == nullptr) return false;
    std::memcpy(m_buffer + m_length, data, len);
    m_length += len;
    return true;
}

bool CBuildMsgVideo::AppendByte(uint8_t value) { return Append(&value, 1); }

bool CBuildMsgVideo::AppendInt(uint32_t value)
{
    uint8_t bytes[4];
    stream::PutU32(bytes, value);
    return Append(bytes, 4);
}

bool BuildOpenInfo(const char* openKey, const char* cameraId, uint8_t out[stream::kOpenInfoSize])
{
    if (openKey == nullptr || cameraId == nullptr) return false;
    const size_t keyLen = std::strlen(openKey);
    const size_t camLen = std::strlen(cameraId);
    if (keyLen >= stream::kOpenKeySize || camLen >= stream::kOpenCameraSize) return false;
    std::memset(out, 0, stream::kOpenInfoSize);
    stream::PutU32(out, stream::kTagCommand);
    out[stream::kCommandKindOffset] = stream::kKindHello;
    std::memcpy(out + stream::kOpenKeyOffset, openKey, keyLen);
    std::memcpy(out + stream::kOpenCameraOffset, cameraId, camLen);
    return true;
}
