#include "RealPlayInfo.h"

#include <cstring>

void CopyTextField(char* field, size_t size, const char* text)
{
    if (field == nullptr || size == 0) return;
    std::memset(field, 0, size);
    if (text == nullptr) return;
    size_t n = 0;
    while (n + 1 < size && text[n] != 0) ++n;
    std::memcpy(field, text, n);
}

RealPlayInfo::RealPlayInfo(CRealPlay* owner_, TickClock clock)
    : queues(clock ? clock : TickClock(SystemTick)), owner(owner_), m_clock(clock ? std::move(clock) : TickClock(SystemTick))
{
    std::memset(host, 0, sizeof host);
    std::memset(openKey, 0, sizeof openKey);
    std::memset(cameraId, 0, sizeof cameraId);
    std::memset(lastVideoHeader, 0, sizeof lastVideoHeader);
}

RealPlayInfo::~RealPlayInfo()
{
    Reset();
    inUse = 0;
}

void RealPlayInfo::SetServer(int32_t port_, const char* host_)
{
    CopyTextField(host, sizeof host, host_);
    port = port_;
}

void RealPlayInfo::Reset()
{
    ResetParameters();
    inUse = 0;
}

void RealPlayInfo::ResetParameters()
{
    port = -1;
    videoTimeBase = -1;
    audioTimeBase = -1;
    mode = kModeNotSetUp;
    playoutLimit = kDefaultPlayoutLimit;
    talkOn = 0;
    listenOn = 0;
    queues.ClearVideo();
    queues.ClearAudio();
}
