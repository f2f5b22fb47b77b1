#include "pbfile_peer.h"

#include <chrono>

namespace peers {

namespace {

std::string BigEndian(uint32_t v)
{
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}

constexpr size_t kHelloFrameSize = 61;

}  // namespace

std::string FileNoticePayload(uint32_t fileNo, uint32_t fileLength)
{
    return std::string("File") + BigEndian(fileNo) + BigEndian(fileLength);
}

std::string RePlayVideoPayload(uint32_t tick, uint32_t frameNo, bool key, const std::string& data, uint8_t sizeCode,
                               uint8_t keyFlag, uint8_t middle)
{
    std::string p = MediaPeer::VideoPayload(tick, frameNo, key, data);
    p.push_back(static_cast<char>(sizeCode));
    p.push_back(static_cast<char>(middle));
    p.push_back(static_cast<char>(keyFlag));
    return p;
}

std::vector<std::string> RePlayRecording(const std::vector<ClipFrame>& clip, uint8_t sizeCode, int intervalMs,
                                         uint32_t fileNo, uint32_t fileLength, uint32_t firstTick,
                                         uint32_t firstFrameNo)
{
    std::vector<std::string> out;
    out.push_back(FileNoticePayload(fileNo, fileLength));
    for (size_t i = 0; i < clip.size(); ++i) {
        const uint32_t tick = firstTick + static_cast<uint32_t>(i * intervalMs);
        const uint32_t number = (firstFrameNo + static_cast<uint32_t>(i)) & 0x3FFFF;
        out.push_back(RePlayVideoPayload(tick, number, clip[i].key, clip[i].data, sizeCode, clip[i].key ? 1 : 0));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

PbFileServer::PbFileServer()
{
    m_media.SetOnAccept([this](MediaPeer&, size_t conn) { OnAccept(conn); });
}

PbFileServer::~PbFileServer() { Stop(); }

bool PbFileServer::Start()
{
    m_stop = false;
    return m_media.Start();
}

void PbFileServer::Stop()
{
    m_stop = true;
    std::vector<std::unique_ptr<Streamer>> streamers;
    {
        std::lock_guard<std::mutex> g(m_lock);
        streamers.swap(m_streamers);
    }
    for (auto& s : streamers)
        if (s->thread.joinable()) s->thread.join();
    m_media.Stop();
}

void PbFileServer::SetScript(const Script& script)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_script = script;
}

void PbFileServer::OnAccept(size_t conn)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_stop) return;
    std::unique_ptr<Streamer> s(new Streamer);
    s->conn = conn;
    Streamer* raw = s.get();
    Script script = m_script;
    s->thread = std::thread([this, raw, script] { Stream(raw, script); });
    m_streamers.push_back(std::move(s));
}

void PbFileServer::Stream(Streamer* s, Script script)
{
    // Nothing is sent before the client's hello.
    const auto helloDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_media.Received(s->conn).size() < kHelloFrameSize) {
        if (m_stop || m_media.ClientClosed(s->conn) || std::chrono::steady_clock::now() > helloDeadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (script.payloads.empty()) return;
    size_t i = 0;
    while (!m_stop && !m_media.ClientClosed(s->conn)) {
        if (i == script.payloads.size()) {
            if (!script.loop) return;
            i = 0;
        }
        if (!m_media.SendPayload(s->conn, script.payloads[i])) return;
        ++i;
        ++s->sent;
        for (int waited = 0; waited < script.intervalMs && !m_stop; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

PbFileServer::Streamer* PbFileServer::Find(size_t conn) const
{
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& s : m_streamers)
        if (s->conn == conn) return s.get();
    return nullptr;
}

bool PbFileServer::WaitForHello(size_t conn, int timeoutMs) const
{
    return m_media.WaitForReceived(conn, kHelloFrameSize, timeoutMs);
}

std::string PbFileServer::Hello(size_t conn) const { return m_media.Received(conn).substr(0, kHelloFrameSize); }

int PbFileServer::Sent(size_t conn) const
{
    Streamer* s = Find(conn);
    return s != nullptr ? s->sent.load() : 0;
}

bool PbFileServer::WaitForSent(size_t conn, int n, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Sent(conn) < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

PlaybackPlatform::PlaybackPlatform()
{
    m_control.SetResponder([this](const PeerFrame& f) -> std::vector<Action> {
        if (!f.parsed) return {};
        if (f.msg.type == ROLE_CS && f.msg.name == CMD_LOGIN)
            return {Reply(AnswerTo(f.msg, {{"result", "1"}, {"userid", "u-1"}}))};
        if (f.msg.type != ROLE_PLAYBACK) return {};
        if (f.msg.name == "9999") return {Reply(ServerMessage(9999, "9999", ROLE_PLAYBACK, {}))};
        if (f.msg.name == "134") {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_silentStart) return {};
            std::map<std::string, std::string> params = m_startAnswer;
            if (params.find("fsip") == params.end()) params["fsip"] = "127.0.0.1";
            if (params.find("fsport") == params.end()) params["fsport"] = std::to_string(m_files.Port());
            return {Reply(ServerMessage(f.msg.id, "137", ROLE_PLAYBACK, params))};
        }
        return {};
    });
    m_startAnswer = {{"result", "1"},         {"sockidnum", "77"},     {"processid", "pid-9"},
                     {"fileexistnum", "3"},    {"firstfilelen", "5000"}};
}

PlaybackPlatform::~PlaybackPlatform() { Stop(); }

bool PlaybackPlatform::Start()
{
    if (!m_files.Start()) return false;
    m_master.PointTo("127.0.0.1", m_control.Port());
    return m_master.Port() > 0 && m_control.Port() > 0;
}

void PlaybackPlatform::Stop()
{
    m_control.Shutdown();
    m_master.Shutdown();
    m_files.Stop();
}

void PlaybackPlatform::SetStartAnswer(const std::map<std::string, std::string>& params)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_startAnswer = params;
}

void PlaybackPlatform::SetSilentStart(bool silent)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_silentStart = silent;
}

std::vector<PeerFrame> PlaybackPlatform::PlaybackFrames(const std::string& name) const
{
    return m_control.FramesNamed(name, ROLE_PLAYBACK);
}

}  // namespace peers
