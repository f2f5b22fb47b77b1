// Encoder unit: x264 without look-ahead or reordering, so every picture in gives its access unit
// out at once. Input pictures are turned into top-down rows and converted to 4:2:0 (BT.601,
// limited range, as the stream's VUI says) by libswscale.
#include "CodecUnits.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
#include <x264.h>
}

namespace brannock {

struct EncoderState {
    x264_t* encoder = nullptr;
    x264_picture_t input;
    bool inputAllocated = false;
    SwsContext* sws = nullptr;
    bool swsForBgr = false;
    // Top-down copy of the caller's picture, with slack behind it for vector reads.
    std::vector<uint8_t> rows;
    int64_t pts = 0;
    // Set when a picture could not be delivered: the next one is coded as a key frame, so no
    // later picture refers to one that the receiver never got.
    bool forceKeyFrame = false;

    ~EncoderState()
    {
        sws_freeContext(sws);
        if (inputAllocated) x264_picture_clean(&input);
        if (encoder != nullptr) x264_encoder_close(encoder);
    }
};

EncoderUnit::EncoderUnit(int maxOutput) : CodecUnit(0), m_maxOutput(maxOutput)
{
    m_flip = true;
    m_swapUV = true;
}

EncoderUnit::~EncoderUnit() = default;

bool EncoderUnit::SetKeyFrameRate(int pictures)
{
    if (pictures < 1 || pictures > 1000) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyFrameRate = pictures;
    return true;
}

bool EncoderUnit::SetBitrate(int kbitPerSecond)
{
    if (kbitPerSecond < 1 || kbitPerSecond > kMaxBitrate) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bitrate = kbitPerSecond;
    return true;
}

bool EncoderUnit::SetQP(int qp)
{
    if (qp < 0 || qp > 51) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_qp = qp;
    return true;
}

bool EncoderUnit::SetUp()
{
    if (m_width % 2 != 0 || m_height % 2 != 0) return false;
    x264_param_t p;
    if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0) return false;
    p.i_log_level = X264_LOG_NONE;
    p.i_width = m_width;
    p.i_height = m_height;
    p.i_csp = X264_CSP_I420;
    p.i_threads = 1;
    p.b_sliced_threads = 0;
    p.i_fps_num = kFramesPerSecond;
    p.i_fps_den = 1;
    p.b_vfr_input = 0;
    p.b_annexb = 1;
    p.b_repeat_headers = 1;  // parameter sets in front of every key frame
    p.i_keyint_max = m_keyFrameRate > 0 ? m_keyFrameRate : kDefaultKeyFrameRate;
    p.i_keyint_min = X264_KEYINT_MIN_AUTO;
    p.vui.b_fullrange = 0;
    p.vui.i_colorprim = 6;  // SMPTE 170M (BT.601)
    p.vui.i_transfer = 6;
    p.vui.i_colmatrix = 6;

    const int ceiling = m_bitrate > 0 ? m_bitrate : kDefaultBitrate;
    if (m_qp > 0) {
        p.rc.i_rc_method = X264_RC_CRF;
        p.rc.f_rf_constant = static_cast<float>(m_qp);
    } else {
        p.rc.i_rc_method = X264_RC_ABR;
        p.rc.i_bitrate = ceiling;
    }
    p.rc.i_vbv_max_bitrate = ceiling;
    p.rc.i_vbv_buffer_size = std::min(ceiling, kMaxRateBufferKbit);
    if (x264_param_apply_profile(&p, "high") < 0) return false;

    auto state = std::make_unique<EncoderState>();
    state->encoder = x264_encoder_open(&p);
    if (state->encoder == nullptr) return false;
    if (x264_picture_alloc(&state->input, X264_CSP_I420, m_width, m_height) < 0) return false;
    state->inputAllocated = true;
    state->rows.assign(size_t(m_width) * 3 * m_height + 64, 0);
    m_state = std::move(state);
    return true;
}

void EncoderUnit::TearDown()
{
    m_state.reset();
}

int EncoderUnit::Encode(const uint8_t* picture, uint8_t* output, int32_t* keyFrame)
{
    if (keyFrame != nullptr) *keyFrame = 0;
    if (picture == nullptr || output == nullptr) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    EncoderState* s = m_state.get();
    if (s == nullptr) return 0;

    if (s->sws == nullptr || s->swsForBgr != m_swapUV) {
        sws_freeContext(s->sws);
        s->sws = sws_getContext(m_width, m_height, m_swapUV ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB24, m_width, m_height,
                                AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (s->sws == nullptr) return 0;
        const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(s->sws, bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
        s->swsForBgr = m_swapUV;
    }

    const size_t rowBytes = size_t(m_width) * 3;
    for (int y = 0; y < m_height; ++y) {
        int from = m_flip ? m_height - 1 - y : y;
        std::memcpy(s->rows.data() + rowBytes * y, picture + rowBytes * from, rowBytes);
    }
    const uint8_t* src[4] = {s->rows.data(), nullptr, nullptr, nullptr};
    int srcStride[4] = {static_cast<int>(rowBytes), 0, 0, 0};
    uint8_t* dst[4] = {s->input.img.plane[0], s->input.img.plane[1], s->input.img.plane[2], nullptr};
    int dstStride[4] = {s->input.img.i_stride[0], s->input.img.i_stride[1], s->input.img.i_stride[2], 0};
    if (sws_scale(s->sws, src, srcStride, 0, m_height, dst, dstStride) != m_height) return 0;

    s->input.i_pts = s->pts++;
    s->input.i_type = s->forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_picture_t coded;
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    int size = x264_encoder_encode(s->encoder, &nals, &nalCount, &s->input, &coded);
    if (size <= 0 || nalCount <= 0) {
        s->forceKeyFrame = s->forceKeyFrame || size < 0;
        return 0;
    }
    if (size > m_maxOutput) {
        s->forceKeyFrame = true;
        return 0;
    }
    // x264 keeps the payloads of one picture's units one after the other in memory.
    std::memcpy(output, nals[0].p_payload, size_t(size));
    s->forceKeyFrame = false;
    if (keyFrame != nullptr) *keyFrame = coded.b_keyframe ? 1 : 0;
    return size;
}

}  // namespace brannock
