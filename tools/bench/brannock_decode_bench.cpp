// Decode speed of Brannock.dll beside libavcodec alone, on one 1280x720 clip, in one run.
//
// The clip is made first with Brannock's own encoder unit (the settings the players use: key
// frame every 20 pictures, 10000 kbit/s, QP 22) from a moving synthetic scene. Then the same
// access units are decoded, several passes each, by
//   1. Brannock's Decode (H.264 decode and conversion to bottom-up BGR24),
//   2. libavcodec alone (decode only, the same decoder settings),
//   3. libavcodec with libswscale to BGR24 (what Brannock does, without its interface),
// and the best pass of each is printed in pictures per second with the ratios.
//
// Usage: brannock_bench.exe [pictures] [passes]   (defaults 200 and 3)
// The access text comes from BRANNOCK_ACCESS_TEXT; when that is unset, the program sets one of
// its own for this process only.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Brannock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

const int kWidth = 1280, kHeight = 720;

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(frequency.QuadPart);
}

std::string AccessText()
{
    char value[1025];
    DWORD n = GetEnvironmentVariableA(BRANNOCK_ACCESS_VARIABLE, value, sizeof value);
    if (n > 0 && n < sizeof value) return std::string(value, n);
    char made[32];
    std::snprintf(made, sizeof made, "bench-%08lx%08lx", GetCurrentProcessId(), GetTickCount());
    SetEnvironmentVariableA(BRANNOCK_ACCESS_VARIABLE, made);
    return made;
}

// Picture t of the scene, bottom-up BGR: drifting gradients, a moving square and texture.
void ScenePicture(int t, std::vector<uint8_t>& p)
{
    p.resize(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = &p[size_t(kHeight - 1 - y) * kWidth * 3];
        for (int x = 0; x < kWidth; ++x) {
            bool square = x >= (t * 6) % (kWidth - 160) && x < (t * 6) % (kWidth - 160) + 160 && y >= 200 && y < 360;
            uint8_t r = square ? 220 : uint8_t((x + t * 2) * 200 / (kWidth + 400));
            uint8_t g = square ? 30 : uint8_t(40 + y * 160 / kHeight);
            uint8_t b = square ? 30 : uint8_t(100 + ((x ^ y) + t) % 64);
            row[x * 3] = b;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = r;
        }
    }
}

AVCodecContext* OpenDecoder()
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

// One pass of libavcodec over the clip, optionally converting each picture; the pictures out.
int LibavPass(const std::vector<std::vector<uint8_t>>& clip, bool convert, std::vector<uint8_t>& rgb)
{
    AVCodecContext* ctx = OpenDecoder();
    if (ctx == nullptr) return -1;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    int pictures = 0;
    for (const auto& au : clip) {
        av_new_packet(pkt, int(au.size()));
        std::memcpy(pkt->data, au.data(), au.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (convert) {
                sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kWidth,
                                           kHeight, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
                uint8_t* dst[4] = {rgb.data() + size_t(kHeight - 1) * kWidth * 3, nullptr, nullptr, nullptr};
                int stride[4] = {-kWidth * 3, 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
            }
            ++pictures;
            av_frame_unref(frame);
        }
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return pictures;
}

int BrannockPass(const std::string& access, const std::vector<std::vector<uint8_t>>& clip, std::vector<uint8_t>& rgb)
{
    int32_t unit = X264UnitOpen(BRANNOCK_KIND_DECODER, access.data(), int32_t(access.size()));
    if (unit == 0) return -1;
    SetUnitWidth(BRANNOCK_KIND_DECODER, unit, kWidth);
    SetUnitHeight(BRANNOCK_KIND_DECODER, unit, kHeight);
    if (!InitUnit(BRANNOCK_KIND_DECODER, unit)) return -1;
    int pictures = 0;
    for (const auto& au : clip) {
        SetBFlip(BRANNOCK_KIND_DECODER, unit, 0);
        SetUnitFilpUV(BRANNOCK_KIND_DECODER, unit, 0);
        pictures += Decode(unit, au.data(), int32_t(au.size()), rgb.data()) ? 1 : 0;
    }
    ReleaseUnit(BRANNOCK_KIND_DECODER, unit);
    return pictures;
}

}  // namespace

int main(int argc, char** argv)
{
    int count = argc > 1 ? std::atoi(argv[1]) : 200;
    int passes = argc > 2 ? std::atoi(argv[2]) : 3;
    if (count < 1 || passes < 1) {
        std::fprintf(stderr, "usage: brannock_bench [pictures >= 1] [passes >= 1]\n");
        return 2;
    }
    av_log_set_level(AV_LOG_QUIET);
    const std::string access = AccessText();

    // The clip.
    int32_t enc = X264UnitOpen(BRANNOCK_KIND_ENCODER, access.data(), int32_t(access.size()));
    if (enc == 0) {
        std::fprintf(stderr, "brannock_bench: no encoder unit (access text refused?)\n");
        return 1;
    }
    SetUnitWidth(BRANNOCK_KIND_ENCODER, enc, kWidth);
    SetUnitHeight(BRANNOCK_KIND_ENCODER, enc, kHeight);
    SetUnitKeyFrameRate(enc, 20);
    SetUnitBitrate(enc, 10000);
    SetUnitQPConstant(enc, 22);
    if (!InitUnit(BRANNOCK_KIND_ENCODER, enc)) {
        std::fprintf(stderr, "brannock_bench: encoder unit not ready\n");
        return 1;
    }
    std::vector<std::vector<uint8_t>> clip;
    std::vector<uint8_t> picture, out(BRANNOCK_MAX_ENCODED_BYTES);
    size_t clipBytes = 0;
    double t0 = Now();
    for (int t = 0; t < count; ++t) {
        ScenePicture(t, picture);
        int32_t key = 0;
        int32_t n = Encode(enc, picture.data(), out.data(), &key, 0, 0, 0);
        if (n > 0) {
            clip.emplace_back(out.begin(), out.begin() + n);
            clipBytes += size_t(n);
        }
    }
    double encodeSeconds = Now() - t0;
    ReleaseUnit(BRANNOCK_KIND_ENCODER, enc);
    std::printf("clip: %zu access units of %dx%d, %.1f KiB (made in %.2f s, %.1f pictures/s)\n", clip.size(), kWidth,
                kHeight, clipBytes / 1024.0, encodeSeconds, count / encodeSeconds);

    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    double best[3] = {1e30, 1e30, 1e30};
    int pictures[3] = {0, 0, 0};
    for (int pass = 0; pass < passes; ++pass) {
        for (int which = 0; which < 3; ++which) {
            double start = Now();
            int n = which == 0 ? BrannockPass(access, clip, rgb) : LibavPass(clip, which == 2, rgb);
            double seconds = Now() - start;
            if (n < 0) {
                std::fprintf(stderr, "brannock_bench: decoder %d could not start\n", which);
                return 1;
            }
            pictures[which] = n;
            best[which] = std::min(best[which], seconds);
        }
    }
    const char* names[3] = {"Brannock Decode (H.264 + BGR24 bottom-up)", "libavcodec decode only",
                            "libavcodec + libswscale BGR24"};
    double fps[3];
    for (int i = 0; i < 3; ++i) {
        fps[i] = pictures[i] / best[i];
        std::printf("%-44s %6d pictures  %8.1f pictures/s  (best of %d passes)\n", names[i], pictures[i], fps[i],
                    passes);
    }
    std::printf("ratio Brannock / libavcodec alone:            %.3f\n", fps[0] / fps[1]);
    std::printf("ratio Brannock / libavcodec + libswscale:     %.3f\n", fps[0] / fps[2]);
    return 0;
}
