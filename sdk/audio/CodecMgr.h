// Speech codecs of the audio engine: GSM 06.10 full rate (libgsm) for talk audio and for
// listen audio of codec 4, and an ITU-T G.729 Annex A decoder for listen audio of codec 0.
// All of them work on 16-bit mono PCM at 8,000 Hz.
#pragma once
#include <cstddef>
#include <cstdint>

struct gsm_state;
struct bcg729DecoderChannelContextStruct_struct;

class CCodecMgr {
public:
    CCodecMgr();
    virtual ~CCodecMgr();
    CCodecMgr(const CCodecMgr&) = delete;
    CCodecMgr& operator=(const CCodecMgr&) = delete;

    // Encodes pcmBytes of PCM (a positive multiple of 320 bytes: whole 160-sample frames) into
    // 33-byte GSM frames. Returns the bytes written, or 0 when the length is not whole frames,
    // the output does not fit outCapacity, or no GSM state could be made.
    size_t EncodeGSM(const uint8_t* pcm, size_t pcmBytes, uint8_t* out, size_t outCapacity);
    // Decodes a positive multiple of 33 bytes, 160 samples per frame. Returns the PCM bytes
    // written, or 0 on a bad length, a frame that is not GSM, too little room or no state.
    size_t DecodeGSM(const uint8_t* data, size_t length, uint8_t* out, size_t outCapacity);
    // Decodes a positive multiple of 10 bytes, each the 80 bits of one G.729 Annex A frame,
    // most significant bit first, into 80 samples per frame. Returns the PCM bytes written,
    // or 0 on a bad length, too little room or no decoder state.
    size_t DecodeG729(const uint8_t* data, size_t length, uint8_t* out, size_t outCapacity);

    bool HasGsm() const { return m_gsmEncoder != nullptr && m_gsmDecoder != nullptr; }
    bool HasG729() const { return m_g729Decoder != nullptr; }

private:
    gsm_state* m_gsmEncoder = nullptr;
    gsm_state* m_gsmDecoder = nullptr;
    bcg729DecoderChannelContextStruct_struct* m_g729Decoder = nullptr;
};
