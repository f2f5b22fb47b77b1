// dhplay.dll: ports that take the DVR's stream, find its blocks, decode their H.264 pictures with
// libavcodec on a thread of the port and hand them to the decode callback as I420 pictures.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DvrStream.h"
#include "StandinTrace.h"
#include "dhplay.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

void Trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteTraceLine("DHPLAY_TRACE", format, args);
    va_end(args);
}

constexpr int kMaxSide = 4096;

// The decoding side of a playing port: its codec and thread. Shared with the thread, so that a
// port stopped from inside its own callback keeps what its thread still uses.
struct Decoder {
    // Atomic because DecodeLoop tests it, and StopDecoder sets it, without the port's mutex.
    std::atomic<bool> stop{false};
    std::thread thread;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    // Key of the cached sws context. ToI420 rebuilds the context when size or pixel format differs
    // from these values.
    int swsWidth = 0, swsHeight = 0, swsFormat = -1;
    std::vector<uint8_t> picture;
    // Size of the last good picture of this Decoder; width 0 means none yet, so the first picture
    // never counts as a size change.
    int lastWidth = 0, lastHeight = 0;

    // Runs when the last shared_ptr goes: normally in StopDecoder after the join, or at the end of
    // the thread itself when it was detached. The FFmpeg free functions accept null, so a Decoder
    // whose Open failed halfway is released here too.
    ~Decoder()
    {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    bool Open()
    {
        // Broken input is the stream's business, not the host's console's.
        av_log_set_level(AV_LOG_QUIET);
        const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!h264) return false;
        codec = avcodec_alloc_context3(h264);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!codec || !packet || !frame) return false;
        // One codec thread avoids frame threading, which holds pictures back until later packets
        // have been sent.
        codec->thread_count = 1;
        codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
        codec->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
        return avcodec_open2(codec, h264, nullptr) >= 0;
    }
};

// One playback slot. It is never destroyed while the library runs, only reset and handed out
// again, so DecodeLoop can keep a reference to it. What must outlive a stop sits in Decoder
// instead.
struct Port {
    std::mutex mutex;  // guards every field
    std::condition_variable dataCv;
    bool used = false;
    int mode = 0;
    bool open = false;
    fDhPlayDecode decodeCb = nullptr;
    void* decodeUser = nullptr;
    fDhPlayEncTypeChange encCb = nullptr;
    void* encUser = nullptr;
    int decodeStream = DHPLAY_DECCB_VIDEO;
    uint32_t capacity = 0;
    std::vector<uint8_t> buffer;  // stream input; valid bytes from `start`
    size_t start = 0;
    // Counts since the stream was opened, for the trace: bytes that were not part of a valid
    // block, complete blocks taken, input calls refused because the buffer was full.
    uint32_t skipped = 0;
    uint32_t blocks = 0;
    uint32_t refused = 0;
    std::shared_ptr<Decoder> decoder;

    // Bytes not yet taken by NextBlock. The part of buffer before start is already used up and
    // does not count against capacity.
    size_t Buffered() const { return buffer.size() - start; }

    // Call with the mutex held. The decoder is not touched, so it has to be stopped first, as
    // DhPlayReleasePort does.
    void Reset()
    {
        used = false;
        mode = 0;
        open = false;
        decodeCb = nullptr;
        decodeUser = nullptr;
        encCb = nullptr;
        encUser = nullptr;
        decodeStream = DHPLAY_DECCB_VIDEO;
        capacity = 0;
        // Swapping with an empty vector gives the memory back; clear() would keep the whole
        // reservation.
        std::vector<uint8_t>().swap(buffer);
        start = 0;
        skipped = 0;
        blocks = 0;
        refused = 0;
    }
};

Port g_ports[DHPLAY_MAX_PORTS];

Port* GetPort(int32_t port)
{
    // Checks the range only. Whether the port is in use must be tested by the caller under the
    // port's mutex.
    return port >= 0 && port < DHPLAY_MAX_PORTS ? &g_ports[port] : nullptr;
}

// Takes the next complete block out of the port's buffer (called locked). Bytes that cannot
// start a valid block are skipped.
bool NextBlock(Port& p, dvrstream::BlockHeader* header, std::vector<uint8_t>* payload)
{
    size_t payloadAt = 0, consumed = 0, junk = 0;
    const uint8_t* data = p.buffer.data() + p.start;
    const bool found = dvrstream::FindBlock(data, p.Buffered(), p.capacity, header, &payloadAt, &consumed, &junk);
    p.skipped += uint32_t(junk);
    if (found) {
        ++p.blocks;
        // The payload is copied because the buffer may be shifted or appended to as soon as the
        // lock is released. Both offsets count from data, so consumed also covers any junk in
        // front of the block.
        payload->assign(data + payloadAt, data + consumed);
        p.start += consumed;
    } else {
        // Only the junk is dropped; what remains may be the beginning of a block whose rest is
        // still to come.
        p.start += junk;
    }
    if (p.start == p.buffer.size()) {
        p.buffer.clear();
        // Used-up bytes are cut off only once they exceed half of the buffer, which limits how
        // often the rest is moved. With 1000 bytes held, a start of 600 moves 400 bytes down,
        // while a start of 500 leaves everything in place.
        p.start = 0;
    } else if (p.start > p.buffer.size() / 2) {
        p.buffer.erase(p.buffer.begin(), p.buffer.begin() + p.start);
        p.start = 0;
    }
    return found;
}

// Converts the decoded frame into a tightly packed I420 picture in d.picture.
bool ToI420(Decoder& d, AVFrame* f)
{
    const int w = f->width, h = f->height;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
    // Chroma sides are rounded up so that odd sizes keep their last column and row. A 5x3 picture
    // has 3x2 chroma planes and takes 15 + 2 * 6 = 27 bytes; 352x288 takes 152064.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    d.picture.resize(size_t(w) * h + 2 * size_t(cw) * ch);
    uint8_t* dst[4] = {d.picture.data(), d.picture.data() + size_t(w) * h,
                       d.picture.data() + size_t(w) * h + size_t(cw) * ch, nullptr};
    int dstStride[4] = {w, cw, cw, 0};
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(f->format);
    if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) {
        // The decoder's rows may be padded (linesize larger than the width), so each plane is
        // copied row by row into the packed layout.
        av_image_copy_plane(dst[0], w, f->data[0], f->linesize[0], w, h);
        av_image_copy_plane(dst[1], cw, f->data[1], f->linesize[1], cw, ch);
        av_image_copy_plane(dst[2], cw, f->data[2], f->linesize[2], cw, ch);
        return true;
    }
    // Other pixel formats go through swscale at the same size. The context is reused from picture
    // to picture until the size or format changes.
    if (!d.sws || d.swsWidth != w || d.swsHeight != h || d.swsFormat != fmt) {
        sws_freeContext(d.sws);
        d.sws = sws_getContext(w, h, fmt, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        d.swsFormat = -1;
        if (!d.sws) return false;
        d.swsWidth = w;
        d.swsHeight = h;
        d.swsFormat = fmt;
    }
    return sws_scale(d.sws, f->data, f->linesize, 0, h, dst, dstStride) == h;
}

// Body of the port's thread. It takes one block at a time under the lock, then decodes and calls
// back without it, so input can continue meanwhile and a callback may call the port's functions.
// The shared_ptr parameter keeps the Decoder alive even if a callback stops the port.
void DecodeLoop(int32_t index, std::shared_ptr<Decoder> d)
{
    Port& p = g_ports[index];
    dvrstream::BlockHeader header;
    std::vector<uint8_t> payload;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(p.mutex);
            // The condition has a side effect: when it succeeds through NextBlock, the block has
            // already left the buffer. It is tested before sleeping, so several blocks from one
            // input call are handled one after another. Once stop is set no further block is
            // taken.
            p.dataCv.wait(lock, [&] { return d->stop.load() || NextBlock(p, &header, &payload); });
            if (d->stop) return;
        }
        // av_new_packet adds the zeroed padding that libavcodec requires behind the data, which
        // the payload vector lacks. If the allocation fails, this block is dropped.
        if (av_new_packet(d->packet, int(payload.size())) < 0) continue;
        std::memcpy(d->packet->data, payload.data(), payload.size());
        d->packet->pts = header.timeStamp;
        avcodec_send_packet(d->codec, d->packet);
        av_packet_unref(d->packet);
        // All pictures that are ready are fetched before the next packet is sent, so the codec
        // does not turn that packet away because of pending output. A packet that yields no
        // picture simply ends the loop.
        while (avcodec_receive_frame(d->codec, d->frame) == 0) {
            AVFrame* f = d->frame;
            const bool clean = f->decode_error_flags == 0 && !(f->flags & AV_FRAME_FLAG_CORRUPT);
            // Damaged or unconvertible pictures are dropped before the size comparison, so they
            // cannot trigger the encoding-change callback.
            if (!clean || !ToI420(*d, f)) {
                av_frame_unref(f);
                continue;
            }
            DHPLAY_FRAME_INFO info;
            info.width = f->width;
            info.height = f->height;
            // The picture's own pts is preferred because the codec may return a picture that
            // belongs to an earlier packet than the current header.
            info.stamp = f->pts != AV_NOPTS_VALUE ? uint32_t(f->pts) : header.timeStamp;
            info.type = DHPLAY_PIC_I420;
            info.frameRate = header.frameRate;
            // The pixels are already in d->picture and the sizes in info, so the frame can be
            // released before the callbacks run.
            av_frame_unref(f);

            fDhPlayDecode cb;
            void* user;
            fDhPlayEncTypeChange encCb;
            void* encUser;
            int stream;
            {
                std::lock_guard<std::mutex> lock(p.mutex);
                // Callbacks are copied under the lock for each picture, so a newly set one takes
                // effect with the next picture, and the lock is not held while host code runs.
                cb = p.decodeCb;
                user = p.decodeUser;
                encCb = p.encCb;
                encUser = p.encUser;
                stream = p.decodeStream;
            }
            // A stop requested during decoding, or from a callback for the previous picture, ends
            // the thread here before another callback starts.
            if (d->stop) return;
            const bool sizeChanged =
                d->lastWidth != 0 && (d->lastWidth != info.width || d->lastHeight != info.height);
            d->lastWidth = info.width;
            d->lastHeight = info.height;
            // The size change is announced before the first picture of the new size. For example,
            // 704x576 followed by 352x288 calls encCb once, then cb with the smaller picture.
            if (sizeChanged && encCb) encCb(index, encUser);
            // The picture memory is reused for the next picture, so the pointer is good only
            // during the call.
            if (cb && (stream & DHPLAY_DECCB_VIDEO))
                cb(index, d->picture.data(), int32_t(d->picture.size()), &info, user, 0);
        }
    }
}

bool RefuseAllInput()
{
    char v[8];
    const DWORD n = GetEnvironmentVariableA("DHPLAY_REFUSE_INPUT", v, sizeof v);
    // A value that does not fit returns the needed size, which the upper limit rejects. Only the
    // first character counts, so "1" and "10" both switch refusal on.
    return n > 0 && n < sizeof v && v[0] == '1';
}

// Stops the port's decoder (called unlocked). Joins its thread unless this is that thread.
void StopDecoder(Port& p)
{
    std::shared_ptr<Decoder> d;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        // Taking the decoder out under the lock lets only one of several concurrent stops join the
        // thread.
        d = std::move(p.decoder);
        p.decoder.reset();
    }
    if (!d) return;
    d->stop = true;
    p.dataCv.notify_all();
    if (!d->thread.joinable()) return;
    // A thread cannot join itself. When a callback stops its own port, the thread is detached and
    // leaves DecodeLoop after that callback returns.
    if (d->thread.get_id() == std::this_thread::get_id())
        d->thread.detach();
    else
        d->thread.join();
}

}  // namespace

extern "C" {

int32_t DHPLAY_API PLAY_GetFreePort(int32_t* port)
{
    if (!port) {
        Trace("PLAY_GetFreePort null -> 0");
        return 0;
    }
    for (int32_t i = 0; i < DHPLAY_MAX_PORTS; ++i) {
        std::lock_guard<std::mutex> lock(g_ports[i].mutex);
        if (!g_ports[i].used) {
            // Ports are tried from 0 upwards, so the lowest free one is handed out, with every
            // setting back at its default.
            g_ports[i].Reset();
            g_ports[i].used = true;
            *port = i;
            Trace("PLAY_GetFreePort -> 1 port=%d", int(i));
            return 1;
        }
    }
    Trace("PLAY_GetFreePort -> 0 (all ports in use)");
    return 0;
}

int32_t DHPLAY_API DhPlayReleasePort(int32_t port)
{
    Port* p = GetPort(port);
    if (!p) {
        Trace("DhPlayReleasePort port=%d -> 0", int(port));
        return 0;
    }
    // Must come before the lock: DecodeLoop needs the same mutex to finish, so joining while
    // holding it would deadlock.
    StopDecoder(*p);
    std::lock_guard<std::mutex> lock(p->mutex);
    const bool was = p->used;
    p->Reset();
    Trace("DhPlayReleasePort port=%d -> %d", int(port), was ? 1 : 0);
    return was ? 1 : 0;
}

int32_t DHPLAY_API PLAY_SetEncTypeChangeCallBack(int32_t port, fDhPlayEncTypeChange callback, void* user)
{
    Port* p = GetPort(port);
    int32_t ok = 0;
    if (p) {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->used) {
            // Null is accepted and switches the notification off.
            p->encCb = callback;
            p->encUser = user;
            ok = 1;
        }
    }
    Trace("PLAY_SetEncTypeChangeCallBack port=%d callback=%08lx user=%08lx -> %d", int(port),
          P(callback), P(user), int(ok));
    return ok;
}

int32_t DHPLAY_API PLAY_SetStreamOpenMode(int32_t port, int32_t mode)
{
    Port* p = GetPort(port);
    int32_t ok = 0;
    if (p && (mode == 0 || mode == 1)) {
        std::lock_guard<std::mutex> lock(p->mutex);
        // The mode can be changed only while no stream is open.
        if (p->used && !p->open) {
            p->mode = mode;
            ok = 1;
        }
    }
    Trace("PLAY_SetStreamOpenMode port=%d mode=%d -> %d", int(port), int(mode), int(ok));
    return ok;
}

int32_t DHPLAY_API PLAY_SetDecCallBackEx(int32_t port, fDhPlayDecode callback, void* user)
{
    Port* p = GetPort(port);
    int32_t ok = 0;
    if (p) {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->used) {
            p->decodeCb = callback;
            p->decodeUser = user;
            ok = 1;
        }
    }
    Trace("PLAY_SetDecCallBackEx port=%d callback=%08lx user=%08lx -> %d", int(port), P(callback), P(user), int(ok));
    return ok;
}

int32_t DHPLAY_API PLAY_OpenStream(int32_t port, const uint8_t* header, uint32_t headerSize, uint32_t bufferSize)
{
    Port* p = GetPort(port);
    int32_t ok = 0;
    if (p && bufferSize >= DHPLAY_MIN_STREAM_BUFFER && bufferSize <= DHPLAY_MAX_STREAM_BUFFER &&
        (header || headerSize == 0) && headerSize <= bufferSize) {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->used && !p->open) {
            p->capacity = bufferSize;
            p->buffer.clear();
            // Reserving the full capacity up front means later input does not reallocate, since
            // DhPlayInputData keeps the vector within it.
            p->buffer.reserve(bufferSize);
            p->start = 0;
            p->skipped = 0;
            p->blocks = 0;
            p->refused = 0;
            // The header bytes become the start of the stream and are searched for blocks like any
            // later input.
            if (headerSize > 0) p->buffer.assign(header, header + headerSize);
            p->open = true;
            ok = 1;
        }
    }
    Trace("PLAY_OpenStream port=%d header=%08lx size=%u buffer=%u -> %d", int(port), P(header),
          unsigned(headerSize), unsigned(bufferSize), int(ok));
    return ok;
}

int32_t DHPLAY_API PlayM4_SetDecCBStream(int32_t port, int32_t stream)
{
    Port* p = GetPort(port);
    int32_t ok = 0;
    if (p && stream >= DHPLAY_DECCB_VIDEO && stream <= DHPLAY_DECCB_BOTH) {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->used) {
            // A value without the video bit withholds the pictures, while decoding and size-change
            // calls go on.
            p->decodeStream = stream;
            ok = 1;
        }
    }
    Trace("PlayM4_SetDecCBStream port=%d stream=%d -> %d", int(port), int(stream), int(ok));
    return ok;
}

int32_t DHPLAY_API PLAY_Play(int32_t port, void* window)
{
    Port* p = GetPort(port);
    int32_t ok = 0;
    if (p && !window) {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->used && p->open) {
            // Playing a port that already plays succeeds and keeps the running decoder.
            if (p->decoder) {
                ok = 1;
            } else {
                auto d = std::make_shared<Decoder>();
                if (d->Open()) {
                    p->decoder = d;
                    // Started with the mutex held, so the new thread waits at its first lock until
                    // d->thread is assigned and PLAY_Play has let go. StopDecoder therefore sees a
                    // complete Decoder.
                    d->thread = std::thread(DecodeLoop, port, d);
                    ok = 1;
                }
            }
        }
    }
    Trace("PLAY_Play port=%d window=%08lx -> %d", int(port), P(window), int(ok));
    return ok;
}

int32_t DHPLAY_API DhPlayInputData(int32_t port, const uint8_t* data, uint32_t length)
{
    Port* p = GetPort(port);
    if (!p) {
        Trace("DhPlayInputData port=%d -> 0 (no such port)", int(port));
        return 0;
    }
    if (!data || length == 0) return 0;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (!p->used || !p->open) {
            Trace("DhPlayInputData port=%d -> 0 (port not open)", int(port));
            return 0;
        }
        // DHPLAY_REFUSE_INPUT=1: a player that takes no input at all (read on every call, so a
        // test can switch it on while a stream runs).
        if (p->Buffered() + length > p->capacity || RefuseAllInput()) {
            // Input is taken whole or not at all; a refused call leaves the buffer unchanged, so
            // the caller can offer the same data again later.
            ++p->refused;
            return 0;
        }
        // The live bytes fit, but not behind the used-up ones, so those are removed first. In KB,
        // with capacity 1000, start 300, size 900 and length 200, the tail would reach 1100; after
        // the shift it ends at 800.
        if (p->start > 0 && p->buffer.size() + length > p->capacity) {
            p->buffer.erase(p->buffer.begin(), p->buffer.begin() + p->start);
            p->start = 0;
        }
        p->buffer.insert(p->buffer.end(), data, data + length);
    }
    p->dataCv.notify_all();
    return 1;
}

int32_t DHPLAY_API DhPlayStop(int32_t port)
{
    Port* p = GetPort(port);
    int32_t ok = 0;
    unsigned blocks = 0, skipped = 0, refused = 0;
    if (p) {
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            ok = p->used ? 1 : 0;
        }
        // The stream stays open and its unread bytes stay buffered, so PLAY_Play can go on from
        // there with a new codec. The counters are read after the stop, when a joined thread can
        // no longer change them.
        if (ok) StopDecoder(*p);
        std::lock_guard<std::mutex> lock(p->mutex);
        blocks = p->blocks;
        skipped = p->skipped;
        refused = p->refused;
    }
    Trace("DhPlayStop port=%d blocks=%u skipped=%u refused=%u -> %d", int(port), blocks, skipped, refused, int(ok));
    return ok;
}

int32_t DHPLAY_API DhPlayCloseStream(int32_t port)
{
    Port* p = GetPort(port);
    int32_t ok = 0;
    if (p) {
        // The decoder has to be gone before the buffer is freed, and it is stopped without the
        // lock because its thread needs the mutex to finish.
        StopDecoder(*p);
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->used && p->open) {
            p->open = false;
            // Settings, callbacks and counters survive the close, so the port can be opened again
            // without being set up anew.
            std::vector<uint8_t>().swap(p->buffer);
            p->start = 0;
            ok = 1;
        }
    }
    Trace("DhPlayCloseStream port=%d -> %d", int(port), int(ok));
    return ok;
}

}  // extern "C"
