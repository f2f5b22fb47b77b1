// What a playback control connection hands to its owner, recorded for the tests.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "ClientSocket.h"

class PbRecorder {
public:
    static void __stdcall OnMessage(void* owner, CommandMsg* msg)
    {
        PbRecorder* self = static_cast<PbRecorder*>(owner);
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_messages.push_back(*msg);
        }
        self->m_changed.notify_all();
    }
    static void __stdcall OnReconnect(void* owner)
    {
        PbRecorder* self = static_cast<PbRecorder*>(owner);
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            ++self->m_reconnects;
        }
        self->m_changed.notify_all();
    }
    bool WaitMessages(size_t n, unsigned ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_messages.size() >= n; });
    }
    bool WaitReconnects(int n, unsigned ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_reconnects >= n; });
    }
    std::vector<CommandMsg> Messages()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }
    int Reconnects()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reconnects;
    }
    void Attach(CClientSocket& link)
    {
        link.SetOwner(this);
        link.SetRecvCallback(&PbRecorder::OnMessage);
        link.SetReConnectCallback(&PbRecorder::OnReconnect);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<CommandMsg> m_messages;
    int m_reconnects = 0;
};

inline ProxyInfo DirectSettings()
{
    ProxyInfo p;
    std::memset(&p, 0, sizeof p);
    return p;
}

inline CommandMsg PbMessage(int32_t id, const std::string& name, const std::string& type,
                            const std::map<std::string, std::string>& params = {})
{
    CommandMsg m;
    m.id = id;
    m.name = name;
    m.type = type;
    m.params = params;
    return m;
}

// The keepalive exactly as the server must receive it: TinyXML's printed document in one frame.
inline std::string ExpectedKeepaliveFrame()
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\n"
        "<command>\n"
        "    <id>9999</id>\n"
        "    <name>9999</name>\n"
        "    <type>Cap-CS</type>\n"
        "    <params />\n"
        "</command>\n";
    std::string frame(5, '\0');
    const uint32_t length = static_cast<uint32_t>(text.size() + 2);
    frame[0] = static_cast<char>(length & 0xff);
    frame[1] = static_cast<char>((length >> 8) & 0xff);
    frame[2] = static_cast<char>((length >> 16) & 0xff);
    frame[3] = static_cast<char>((length >> 24) & 0xff);
    frame += text;
    frame.push_back('\0');
    return frame;
}
