// Decoder unit: libavcodec's H.264 decoder, one access unit in and at most one picture out per
// call, converted by libswscale to a bottom-up BGR24 picture of the unit's size.
#include "CodecUnits.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace brannock {

namespace {

// Maps the full-range ("J") formats to their plain form; the range is passed to swscale apart.
AVPixelFormat PlainFormat(AVPixelFormat format, bool* fullRange)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    default: return format;
    }
}

int SwsColorspace(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;  // BT.601 also for streams that do not say
    }
}

// True when the format keeps U and V in planes 1 and 2, so swapping the plane pointers swaps them.
bool HasSeparateChromaPlanes(AVPixelFormat format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc != nullptr && desc->nb_components >= 3 && (desc->flags & AV_PIX_FMT_FLAG_PLANAR) &&
           !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->comp[1].plane == 1 && desc->comp[2].plane == 2;
}

}  // namespace

struct DecoderState {
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    // What the conversion context was made for.
    int srcWidth = 0, srcHeight = 0, srcFormat = -1, srcColorspace = -1;
    bool srcFullRange = false;
    // swscale writes here (rows top-down, aligned stride); the caller's picture gets exact rows.
    uint8_t* scaled = nullptr;
    int scaledStride = 0;

    ~DecoderState()
    {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        av_free(scaled);
    }
};

DecoderUnit::DecoderUnit() : CodecUnit(1)
{
    m_flip = false;
    m_swapUV = false;
}

DecoderUnit::~DecoderUnit() = default;

bool DecoderUnit::SetUp()
{
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (decoder == nullptr) return false;
    auto state = std::make_unique<DecoderState>();
    state->codec = avcodec_alloc_context3(decoder);
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    if (!state->codec || !state->packet || !state->frame) return false;
    // One picture out for each access unit in: no frame threads, no reordering delay, and no
    // pictures that are known to be broken (missing references before the first key frame).
    state->codec->thread_count = 1;
    state->codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    state->codec->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    if (avcodec_open2(state->codec, decoder, nullptr) < 0) return false;

    state->scaledStride = FFALIGN(m_width * 3, 64);
    state->scaled = static_cast<uint8_t*>(av_malloc(size_t(state->scaledStride) * (m_height + 1) + 64));
    if (state->scaled == nullptr) return false;
    m_state = std::move(state);
    return true;
}

void DecoderUnit::TearDown()
{
    m_state.reset();
}

bool DecoderUnit::Decode(const uint8_t* data, int length, uint8_t* picture)
{
    if (data == nullptr || picture == nullptr || length <= 0 || length > kMaxAccessUnitBytes) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    DecoderState* s = m_state.get();
    if (s == nullptr) return false;

    // The decoder needs zeroed padding behind the data, which the caller's buffer may not have.
    if (av_new_packet(s->packet, length) < 0) return false;
    std::memcpy(s->packet->data, data, size_t(length));
    avcodec_send_packet(s->codec, s->packet);
    av_packet_unref(s->packet);

    bool written = false;
    while (avcodec_receive_frame(s->codec, s->frame) == 0) {
        AVFrame* f = s->frame;
        bool clean = f->decode_error_flags == 0 && !(f->flags & AV_FRAME_FLAG_CORRUPT) && f->width > 0 &&
                     f->height > 0 && f->data[0] != nullptr;
        if (!clean) {
            av_frame_unref(f);
            continue;
        }
        bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
        AVPixelFormat format = PlainFormat(static_cast<AVPixelFormat>(f->format), &fullRange);
        int colorspace = SwsColorspace(f->colorspace);
        if (s->sws == nullptr || s->srcWidth != f->width || s->srcHeight != f->height || s->srcFormat != format ||
            s->srcFullRange != fullRange || s->srcColorspace != colorspace) {
            sws_freeContext(s->sws);
            s->sws = sws_getContext(f->width, f->height, format, m_width, m_height, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
            s->srcFormat = -1;
            if (s->sws == nullptr) {
                av_frame_unref(f);
                continue;
            }
            sws_setColorspaceDetails(s->sws, sws_getCoefficients(colorspace), fullRange ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            s->srcWidth = f->width;
            s->srcHeight = f->height;
            s->srcFormat = format;
            s->srcFullRange = fullRange;
            s->srcColorspace = colorspace;
        }
        const uint8_t* planes[4] = {f->data[0], f->data[1], f->data[2], f->data[3]};
        int strides[4] = {f->linesize[0], f->linesize[1], f->linesize[2], f->linesize[3]};
        if (m_swapUV && HasSeparateChromaPlanes(format)) {
            std::swap(planes[1], planes[2]);
            std::swap(strides[1], strides[2]);
        }
        uint8_t* dst[4] = {s->scaled, nullptr, nullptr, nullptr};
        int dstStride[4] = {s->scaledStride, 0, 0, 0};
        int rows = sws_scale(s->sws, planes, strides, 0, f->height, dst, dstStride);
        av_frame_unref(f);
        if (rows != m_height) continue;

        // The picture is a bottom-up DIB: its first row is the bottom of the picture. A sender
        // that marks its pictures upside down gets its rows in the other order.
        const size_t rowBytes = size_t(m_width) * 3;
        for (int y = 0; y < m_height; ++y) {
            int from = m_flip ? y : m_height - 1 - y;
            std::memcpy(picture + rowBytes * y, s->scaled + size_t(s->scaledStride) * from, rowBytes);
        }
        written = true;
    }
    return written;
}

}  // namespace brannock
