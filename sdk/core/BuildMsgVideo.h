// Builds one outgoing message of the stream connections as a MsgFrame:
//   u32 length (payload + 2) | type byte | payload | 0
#pragma once
#include <cstddef>
#include <cstdint>

#include "StreamFormat.h"

class CBuildMsgVideo {
public:
    static constexpr uint32_t kCapacity = stream::kBuilderCapacity;  // 146,000 bytes

    CBuildMsgVideo();
    virtual ~CBuildMsgVideo();
    CBuildMsgVideo(const CBuildMsgVideo&) = delete;
    CBuildMsgVideo& operator=(const CBuildMsgVideo&) = delete;

    // Replaces the content with the frame of len payload bytes (len + 6 bytes in all).
    // False, with nothing changed, when len is 0 or above 145,994 or data is null.
    bool BuildMsg(uint8_t type, const void* data, uint32_t len);
    // Appends len bytes when they fit in the rest of the buffer; otherwise false, nothing appended.
    bool Append(const void* data, uint32_t len);
    bool AppendByte(uint8_t value);
    bool AppendInt(uint32_t value);  // least significant byte first

    const uint8_t* GetBuffer() const { return m_buffer; }
    uint32_t GetLength() const { return m_length; }

private:
    uint8_t* m_buffer;
    uint32_t m_length = 0;
};

// The 55-byte hello (OpenInfo): 'TCMD', kind 1, the open key in 20 bytes and the camera id in
// 30 bytes, both zero-padded. Texts that would not fit with their terminator are refused.
bool BuildOpenInfo(const char* openKey, const char* cameraId, uint8_t out[stream::kOpenInfoSize]);
