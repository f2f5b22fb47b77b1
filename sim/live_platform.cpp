/*
 * Ties a master, a control and a media server together and gives each accepted media connection a
 * streaming thread. That thread waits for the viewer's hello, picks the clip by the camera id in
 * it, checks the open key, then sends video and audio on a clock of its own. Clips, audio and key
 * are copied when the hello is in, so changing them affects later viewers only, while the video
 * mode is read live. The streamers depend on the media server's connections and have to end before
 * it stops.
 */
#include "live_platform.h"

#include <windows.h>

#include <gsm/gsm.h>

#include <chrono>
#include <cmath>

namespace peers {

namespace {

// The hello frame: u32 length 57, type byte, "DMCT", kind 1, open key [20], camera id [30], 0.
constexpr size_t kHelloFrameBytes = 61;
// 4 length bytes, 1 type byte, then the 4-letter tag and the kind: the key begins at byte 10 and
// the camera id at 30. The id ends at 59, and byte 60 is the closing zero.
constexpr size_t kHelloKeyAt = 4 + 1 + 5;
constexpr size_t kHelloCameraAt = kHelloKeyAt + 20;

// Fields are padded with zeros, but text that fills the whole width has no terminator, so the
// width is the limit.
std::string FieldText(const std::string& bytes, size_t at, size_t width)
{
    std::string field = bytes.substr(at, width);
    const size_t end = field.find('\0');
    return end == std::string::npos ? field : field.substr(0, end);
}

}  // namespace

// One encoder and one running sample counter serve all blocks, since the GSM encoder carries state
// from frame to frame and a restart would be heard at the joints. At 1,000 Hz a period takes 8
// samples. The amplitude has to fit 16-bit samples. The result is empty if no encoder can be made.
std::vector<std::string> LivePlatform::GsmToneBlocks(double hz, int blocks, double amplitude)
{
    std::vector<std::string> out;
    gsm enc = gsm_create();
    if (enc == nullptr) return out;
    const double step = 2 * 3.14159265358979323846 * hz / 8000.0;
    size_t sample = 0;
    for (int b = 0; b < blocks; ++b) {
        std::string block;
        for (int f = 0; f < 10; ++f) {
            gsm_signal pcm[160];
            for (int i = 0; i < 160; ++i, ++sample)
                pcm[i] = static_cast<gsm_signal>(std::lround(amplitude * std::sin(step * double(sample))));
            gsm_byte frame[33];
            gsm_encode(enc, pcm, frame);
            block.append(reinterpret_cast<const char*>(frame), 33);
        }
        out.push_back(block);
    }
    gsm_destroy(enc);
    return out;
}

LivePlatform::LivePlatform() : m_talk(m_media)
{
    // The callback runs on the media server's accept thread, so it only starts a streamer and
    // returns.
    m_media.SetOnAccept([this](MediaPeer&, size_t conn) { OnAccept(conn); });
}

LivePlatform::~LivePlatform() { Stop(); }

void LivePlatform::SetClip(std::vector<ClipFrame> clip, uint32_t videoInfo, int intervalMs)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_clip = std::move(clip);
    m_videoInfo = videoInfo;
    m_intervalMs = intervalMs > 0 ? intervalMs : 40;
}

// Carries no interval: the one given to SetClip applies to these clips too.
void LivePlatform::SetCameraClip(const std::string& camera, std::vector<ClipFrame> clip, uint32_t videoInfo)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_cameraClips[camera] = std::make_pair(std::move(clip), videoInfo);
}

void LivePlatform::SetListenAudio(std::vector<std::string> blocks, uint32_t format, int intervalMs)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_audio = std::move(blocks);
    m_audioFormat = format;
    m_audioIntervalMs = intervalMs > 0 ? intervalMs : 200;
}

// The hello has room for 20 bytes, so a longer key matches no viewer.
void LivePlatform::SetOpenKey(const std::string& key)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_openKey = key;
}

bool LivePlatform::Start(uint16_t mediaPort)
{
    if (m_started) return true;
    if (m_master.Port() <= 0 || m_control.Port() <= 0) return false;
    if (!m_media.Start(mediaPort)) return false;
    // The master is pointed at the control server only once the media server is up.
    m_master.PointTo("127.0.0.1", m_control.Port());
    m_talk.Start();
    m_stop = false;
    m_started = true;
    return true;
}

void LivePlatform::Stop()
{
    m_stop = true;
    // The streamers use the media server's connections: they end before it closes them.
    std::vector<std::unique_ptr<Streamer>> streamers;
    {
        // OnAccept tests m_stop under this same lock, so no streamer can join the list after the
        // swap. The joins run without the lock, which the streamers need to read their settings.
        std::lock_guard<std::mutex> g(m_lock);
        streamers.swap(m_streamers);
    }
    for (auto& s : streamers)
        if (s->thread.joinable()) s->thread.join();
    m_talk.Stop();
    m_media.Stop();
    m_master.Shutdown();
    m_control.Shutdown();
    // Kept for the getters; their threads are gone.
    std::lock_guard<std::mutex> g(m_lock);
    m_streamers.swap(streamers);
}

// Overwrites the camera's address with the media server's current port, so call it after Start has
// bound that port.
void LivePlatform::AddCamera(TreeCamera camera)
{
    camera.serverip = "127.0.0.1";
    camera.serverport = m_media.Port();
    m_control.AddCamera(camera);
}

void LivePlatform::OnAccept(size_t conn)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_stop) return;
    std::unique_ptr<Streamer> s(new Streamer);
    s->conn = conn;
    // The object is held by pointer, so raw stays valid when the vector grows or is swapped in
    // Stop.
    Streamer* raw = s.get();
    m_streamers.push_back(std::move(s));
    raw->thread = std::thread([this, raw] { Stream(raw); });
}

void LivePlatform::Stream(Streamer* s)
{
    const size_t conn = s->conn;
    // Nothing is sent before the viewer has said hello.
    const auto helloBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A viewer that hangs up or sends no full hello within 10 seconds gets nothing, and its camera
    // id stays empty.
    while (!m_stop && m_media.Received(conn).size() < kHelloFrameBytes) {
        if (m_media.ClientClosed(conn) || std::chrono::steady_clock::now() > helloBy) return;
        Sleep(5);
    }
    if (m_stop) return;
    const std::string hello = m_media.Received(conn).substr(0, kHelloFrameBytes);
    std::vector<ClipFrame> clip;
    uint32_t videoInfo, audioFormat;
    int intervalMs, audioIntervalMs;
    std::vector<std::string> audio;
    std::string openKey;
    {
        std::lock_guard<std::mutex> g(m_lock);
        clip = m_clip;
        videoInfo = m_videoInfo;
        intervalMs = m_intervalMs;
        audio = m_audio;
        audioFormat = m_audioFormat;
        audioIntervalMs = m_audioIntervalMs;
        openKey = m_openKey;
        // Stored before the hello is checked, so HelloCameras lists refused viewers too.
        s->camera = FieldText(hello, kHelloCameraAt, 30);
        auto own = m_cameraClips.find(s->camera);
        if (own != m_cameraClips.end()) {
            clip = own->second.first;
            videoInfo = own->second.second;
        }
    }
    // The explicit length 6 is needed because the text starts with a zero byte. The length field
    // in front is not compared. A malformed hello counts as refused just like a wrong key.
    const bool wellFormed = hello.compare(4, 6, std::string("\0DMCT\x01", 6)) == 0;
    if (!wellFormed || (!openKey.empty() && FieldText(hello, kHelloKeyAt, 20) != openKey)) {
        ++m_refused;
        m_media.CloseConnection(conn);
        return;
    }

    const DWORD start = GetTickCount();
    uint32_t frameNo = 0;
    size_t next = 0, nextAudio = 0;
    DWORD videoDue = 0, audioDue = 0;  // ms after start
    while (!m_stop && !m_media.ClientClosed(conn)) {
        // Unsigned subtraction stays right when the tick counter wraps.
        const DWORD now = GetTickCount() - start;
        const VideoMode mode = m_mode.load();
        if (!clip.empty() && now >= videoDue) {
            const ClipFrame& f = clip[next % clip.size()];
            ++next;
            // A frame held back still uses up its number and time. At 40 ms without key frames,
            // the first one sent is number 1 with stamp 40.
            const bool send = mode == kVideoNormal || (mode == kNoKeyFrames && !f.key);
            if (send) {
                // Stamped with the due time, not the real one, so the steps are even however late
                // the thread wakes. The number is kept to 18 bits and returns to 0 after 262,143.
                if (!m_media.SendPayload(conn, MediaPeer::VideoPayload(videoDue, frameNo & 0x3FFFF, f.key, f.data,
                                                                       videoInfo)))
                    break;
                ++s->videoSent;
            }
            ++frameNo;
            videoDue += static_cast<DWORD>(intervalMs);
        }
        if (!audio.empty() && mode != kVideoSilent && now >= audioDue) {
            const std::string& block = audio[nextAudio % audio.size()];
            ++nextAudio;
            // The tag is 'AUPX' as a little-endian word, so its bytes go out in reverse.
            if (!m_media.SendPayload(conn, MediaPeer::AudioPayload("XPUA", audioDue, audioFormat, block))) break;
            audioDue += static_cast<DWORD>(audioIntervalMs);
        }
        Sleep(2);
    }
}

std::vector<std::string> LivePlatform::HelloCameras() const
{
    std::vector<std::string> out;
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& s : m_streamers) {
        // The index is the connection number, so connections without a hello leave an empty string
        // in their place.
        if (out.size() <= s->conn) out.resize(s->conn + 1);
        out[s->conn] = s->camera;
    }
    return out;
}

std::vector<std::array<uint8_t, 3>> LivePlatform::PtzCommands(size_t conn) const
{
    std::vector<std::array<uint8_t, 3>> out;
    for (const std::string& p : m_media.ReceivedPayloads(conn)) {
        // A command is exactly 8 bytes: the tag, kind 5 and three data bytes. Other payloads on
        // the connection are passed over.
        if (p.size() == 8 && p.compare(0, 4, "DMCT") == 0 && uint8_t(p[4]) == 5)
            out.push_back({uint8_t(p[5]), uint8_t(p[6]), uint8_t(p[7])});
    }
    return out;
}

int LivePlatform::VideoFramesSent(size_t conn) const
{
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& s : m_streamers)
        if (s->conn == conn) return s->videoSent.load();
    return 0;
}

}  // namespace peers
