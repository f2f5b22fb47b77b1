#include "CodecMgr.h"

#include <cstdio>
#include <cstring>

#include <gsm/gsm.h>
#ifndef BCG729_STATIC
#define BCG729_STATIC
#endif
extern "C" {  // the header declares C functions without saying so
#include <bcg729/decoder.h>
}

#include "AudioFormat.h"
#include "LogFile.h"

CCodecMgr::CCodecMgr()
{
    m_gsmEncoder = gsm_create();
    m_gsmDecoder = gsm_create();
    if (m_gsmEncoder == nullptr || m_gsmDecoder == nullptr) {
        perror("gsm_create");
        WriteLog("CCodecMgr: gsm_create failed; GSM audio is off");
    }
    m_g729Decoder = initBcg729DecoderChannel();
    if (m_g729Decoder == nullptr) WriteLog("CCodecMgr: the G.729 decoder could not be set up");
}

CCodecMgr::~CCodecMgr()
{
    if (m_gsmEncoder) gsm_destroy(m_gsmEncoder);
    if (m_gsmDecoder) gsm_destroy(m_gsmDecoder);
    if (m_g729Decoder) closeBcg729DecoderChannel(m_g729Decoder);
}

size_t CCodecMgr::EncodeGSM(const uint8_t* pcm, size_t pcmBytes, uint8_t* out, size_t outCapacity)
{
    if (m_gsmEncoder == nullptr || pcm == nullptr || out == nullptr) return 0;
    if (pcmBytes == 0 || pcmBytes % audio::kGsmFramePcmBytes != 0) return 0;
    const size_t frames = pcmBytes / audio::kGsmFramePcmBytes;
    if (frames * audio::kGsmFrameBytes > outCapacity) return 0;
    gsm_signal samples[audio::kGsmFrameSamples];
    for (size_t i = 0; i < frames; ++i) {
        // gsm_encode takes a non-const buffer; work on a copy so the caller's PCM is untouched.
        std::memcpy(samples, pcm + i * audio::kGsmFramePcmBytes, sizeof samples);
        gsm_encode(m_gsmEncoder, samples, out + i * audio::kGsmFrameBytes);
    }
    return frames * audio::kGsmFrameBytes;
}

size_t CCodecMgr::DecodeGSM(const uint8_t* data, size_t length, uint8_t* out, size_t outCapacity)
{
    if (m_gsmDecoder == nullptr || data == nullptr || out == nullptr) return 0;
    if (length == 0 || length % audio::kGsmFrameBytes != 0) return 0;
    const size_t frames = length / audio::kGsmFrameBytes;
    if (frames * audio::kGsmFramePcmBytes > outCapacity) return 0;
    gsm_frame frame;
    gsm_signal samples[audio::kGsmFrameSamples];
    for (size_t i = 0; i < frames; ++i) {
        std::memcpy(frame, data + i * audio::kGsmFrameBytes, sizeof frame);
        if (gsm_decode(m_gsmDecoder, frame, samples) != 0) return 0;  // not a GSM frame
        std::memcpy(out + i * audio::kGsmFramePcmBytes, samples, sizeof samples);
    }
    return frames * audio::kGsmFramePcmBytes;
}

size_t CCodecMgr::DecodeG729(const uint8_t* data, size_t length, uint8_t* out, size_t outCapacity)
{
    if (m_g729Decoder == nullptr || data == nullptr || out == nullptr) return 0;
    if (length == 0 || length % audio::kG729FrameBytes != 0) return 0;
    const size_t frames = length / audio::kG729FrameBytes;
    if (frames * audio::kG729FramePcmBytes > outCapacity) return 0;
    int16_t samples[audio::kG729FrameSamples];
    for (size_t i = 0; i < frames; ++i) {
        // Bad-frame indication 0, not a SID frame.
        bcg729Decoder(m_g729Decoder, data + i * audio::kG729FrameBytes, audio::kG729FrameBytes, 0, 0, 0, samples);
        std::memcpy(out + i * audio::kG729FramePcmBytes, samples, sizeof samples);
    }
    return frames * audio::kG729FramePcmBytes;
}
