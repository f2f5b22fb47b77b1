#include "DHVideoSource.h"

#include <winsock2.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "DHSdkRef.h"
#include "DHSettingsStep.h"
#include "dhnetsdk.h"

namespace {

const uint32_t kFourccUYVY = OstrelFourCC('U', 'Y', 'V', 'Y');

// Size of the player's stream buffer.
const uint32_t kPlayerBufferSize = 819200;
// Data kinds asked of the network library's data callback.
const uint32_t kRealDataFlags = 15;
// Stream type of the real play.
const int kRealPlayType = 2;

void __stdcall ProcRealDataCallback(int32_t first, uint32_t second, const uint8_t* data, uint32_t length,
                                    int32_t fifth, void* user)
{
    if (user) static_cast<CDHVideoSource*>(user)->OnRealData(first, second, data, length);
}

void __stdcall ProcDecodeCallback(int32_t port, const uint8_t* picture, int32_t length,
                                  const DHPLAY_FRAME_INFO* info, void* user, int32_t sixth)
{
    if (user) static_cast<CDHVideoSource*>(user)->OnFrame(port, picture, length, info);
}

void __stdcall ProcEncTypeChangeCallback(int32_t port, void* user)
{
}

// Writes the four bytes of an IPv4 address in memory (network) order as "%d.%d.%d.%d".
void FormatIPv4(const in_addr& address, char* text, size_t size)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    std::snprintf(text, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

}  // namespace

CDHVideoSource::CDHVideoSource(DWORD threadStartWaitMs, DWORD refusedPauseMs, DWORD refusedLimitMs,
                               DWORD producerWaitMs, DWORD callbackWaitMs,
                               FrameClockFn limiterClock)
    : COstrelVideoOutput(threadStartWaitMs, limiterClock, callbackWaitMs),
      m_loginId(-1),
      m_realHandle(-1),
      m_port(-1),
      m_pool(nullptr),
      m_holdsSdkRef(false),
      m_stopping(false),
      m_refusedPauseMs(refusedPauseMs),
      m_refusedLimitMs(refusedLimitMs),
      m_producerWaitMs(producerWaitMs),
      m_feederDropping(false),
      m_producerDropping(false)
{
}

CDHVideoSource::~CDHVideoSource()
{
    Close();
}

int CDHVideoSource::Open(IUnknown* host, const wchar_t* settingsPath)
{
    m_config.LoadConfig(settingsPath);
    return 0;
}

void CDHVideoSource::SetOption(uint32_t value)
{
}

void CDHVideoSource::ShowSettings(HWND parent)
{
    RunDHSettingsDialog(m_config, parent);
    if (!m_config.Changed) return;
    m_config.Changed = 0;
    RestartVideo();
}

int CDHVideoSource::Start()
{
    if (!m_holdsSdkRef) {
        AddSdkRef();
        m_holdsSdkRef = true;
    }
    if (m_loginId >= 0) return 0;

    if (m_pool.load() == nullptr) {
        m_pool = new (std::nothrow) KorvexBufferPool();
        if (m_pool.load() == nullptr) {
            OSTREL_LOG(L" new KorvexBufferPool failed.\n");
            return -1;
        }
    }
    m_stopping = false;
    m_feederDropping = false;
    m_producerDropping = false;
    StopPlayer();

    int32_t port = m_port.load();
    if (!PLAY_GetFreePort(&port))
        OSTREL_LOG(L"PLAY_GetFreePort error, %u\n", DhNetGetLastError());
    else
        m_port = port;
    if (!PLAY_SetEncTypeChangeCallBack(m_port, ProcEncTypeChangeCallback, this)) {
        OSTREL_LOG(L"PLAY_SetEncTypeChangeCallBack failed.\n");
        return -1;
    }
    if (!PLAY_SetStreamOpenMode(m_port, 0)) {
        OSTREL_LOG(L"PLAY_SetStreamOpenMode failed.\n");
        return -1;
    }
    OSTREL_LOG(L"PLAY_SetDecCallBackEx port%d.\n", static_cast<int>(m_port.load()));
    if (!PLAY_SetDecCallBackEx(m_port, ProcDecodeCallback, this)) {
        OSTREL_LOG(L"PLAY_SetDecCallBack failed.\n");
        return -1;
    }
    if (!PLAY_OpenStream(m_port, nullptr, 0, kPlayerBufferSize)) {
        OSTREL_LOG(L"PLAY_OpenStream failed.\n");
        return -1;
    }
    if (!PlayM4_SetDecCBStream(m_port, 1)) {
        OSTREL_LOG(L"PlayM4_SetDecCBStream failed.\n");
        return -1;
    }
    if (!PLAY_Play(m_port, nullptr)) {
        OSTREL_LOG(L"PLAY_Play failed.\n");
        return -1;
    }

    // Without a feeding thread nothing would drain the pool, and the network library's thread
    // would block on it for good once it is full: no login then.
    if (!CThreadBase::Start(1, nullptr)) {
        OSTREL_LOG(L"feeding thread could not be started.\n");
        return -1;
    }

    // An empty name would be looked up as this computer's own name.
    if (!m_config.DvrIP[0]) {
        OSTREL_LOG(L"DvrIP is empty.\n");
        return -1;
    }
    // The file may hold any number; cut to 16 bits it would name another port.
    if (m_config.DvrPort < 1 || m_config.DvrPort > 65535) {
        OSTREL_LOG(L"DvrPort %d is out of range.\n", m_config.DvrPort);
        return -1;
    }
    char address[64];
    std::memcpy(address, m_config.DvrIP, sizeof address);
    address[sizeof address - 1] = '\0';
    if (inet_addr(m_config.DvrIP) == INADDR_NONE) {
        hostent* host = gethostbyname(m_config.DvrIP);
        if (!host || host->h_addrtype != AF_INET || !host->h_addr_list || !host->h_addr_list[0]) {
            OSTREL_LOG(L"DvrIP cannot be resolved, %d\n", WSAGetLastError());
            return -1;
        }
        in_addr first;
        std::memcpy(&first, host->h_addr_list[0], sizeof first);
        FormatIPv4(first, address, sizeof address);
    }

    const void* preset = m_config.SelectedPresetBlock();
    if (!preset) {
        // The file may hold any number; the dialog offers only the five presets.
        OSTREL_LOG(L"NetStatus %d is no preset; using %d.\n", m_config.NetStatus, kDefaultNetStatus);
        preset = m_config.Presets[kDefaultNetStatus].values;
    }
    DhNetSetNetStatus(static_cast<const DHNET_NET_STATUS*>(preset));

    DHNET_DEVICE_INFO device;
    std::memset(&device, 0, sizeof device);
    int32_t loginError = -1;
    m_loginId = DhNetLogin(address, static_cast<uint16_t>(m_config.DvrPort), m_config.UserName, m_config.Password,
                           &device, &loginError);
    if (m_loginId <= 0) {
        OSTREL_LOG(L"Login error, %u\n", DhNetGetLastError());
        return -1;
    }
    OpenSingleChannel(m_config.Channel, kRealPlayType);
    return 0;
}

void CDHVideoSource::OpenSingleChannel(int channel, int type)
{
    int32_t handle = DhNetRealPlay(m_loginId, channel, nullptr, type);
    if (handle == 0) {
        OSTREL_LOG(L"OpenSingleChannel error, %u\n", DhNetGetLastError());
        return;
    }
    m_realHandle = handle;
    if (!CLIENT_SetRealDataCallBackEx(handle, ProcRealDataCallback, this, kRealDataFlags))
        OSTREL_LOG(L"CLIENT_SetRealDataCallBackEx error, %u\n", DhNetGetLastError());
}

void CDHVideoSource::StopPlayer()
{
    if (m_port == -1) return;
    DhPlayStop(m_port);
    DhPlayCloseStream(m_port);
    DhPlayReleasePort(m_port);
    m_port = -1;
}

void CDHVideoSource::Stop()
{
    // The pool's stop comes first: it frees the feeding thread and a network thread that waits
    // for a free buffer at once. The feeder has ended before the port is released, so none of
    // its blocks can reach a port that another source opens meanwhile. The pool is freed only
    // after the real play has stopped, when no data callback can reach it any more.
    m_stopping = true;
    if (KorvexBufferPool* pool = m_pool.load()) pool->Stop();
    Join();
    StopPlayer();
    if (m_realHandle >= 0) {
        DhNetStopRealPlay(m_realHandle);
        m_realHandle = -1;
    }
    if (m_loginId >= 0) {
        DhNetLogout(m_loginId);
        m_loginId = -1;
    }
    delete m_pool.exchange(nullptr);
    OSTREL_LOG(L"logout success!\n");
    if (m_holdsSdkRef) {
        ReleaseSdkRef();
        m_holdsSdkRef = false;
    }
}

void CDHVideoSource::OnRealData(int32_t first, uint32_t second, const uint8_t* data, uint32_t length)
{
    KorvexBufferPool* pool = m_pool.load();
    if (length == 0 || pool == nullptr || data == nullptr) return;
    // Bounded: a consumer that no longer drains the pool must not hold the library's thread.
    KorvexBuffer* buffer = pool->GetFreeBuffer(m_producerWaitMs);
    if (buffer == nullptr) {
        if (!m_producerDropping.exchange(true)) OSTREL_LOG(L"GetFreeBuffer is empty!\n");
        return;
    }
    m_producerDropping = false;
    if (!buffer->SetData(data, length)) {
        OSTREL_LOG(L"stream block of %u bytes dropped: no memory.\n", length);
        pool->PutFreeBuffer(buffer);
        return;
    }
    pool->PutFilledBuffer(buffer);
}

uint32_t CDHVideoSource::ThreadProcEx()
{
    KorvexBufferPool* pool = m_pool.load();
    for (;;) {
        KorvexBuffer* buffer = pool != nullptr ? pool->GetFilledBuffer() : nullptr;
        if (buffer == nullptr) {
            OSTREL_LOG(L"==========ThreadProcEx exit\n");
            return 0;
        }
        // A block the player refuses is offered again after a short pause: the player is full
        // while its decoding catches up, and dropping a block would break the pictures that
        // follow it. A player that refuses for longer than the limit has stopped taking input:
        // the block is dropped, and so is every following one it refuses, until it takes one
        // again (one log line for the run). While stopping, refused blocks are dropped at once.
        // A block that could never fit the player's buffer is dropped at once.
        if (buffer->GetLength() > kPlayerBufferSize) {
            OSTREL_LOG(L"stream block of %u bytes is larger than the player's buffer; dropped.\n", buffer->GetLength());
        } else {
            const DWORD began = GetTickCount();
            bool taken = false;
            for (;;) {
                if (DhPlayInputData(m_port, buffer->GetData(), buffer->GetLength())) {
                    taken = true;
                    break;
                }
                if (m_stopping || m_feederDropping || GetTickCount() - began >= m_refusedLimitMs) break;
                Sleep(m_refusedPauseMs);
            }
            if (taken) {
                m_feederDropping = false;
            } else if (!m_stopping && !m_feederDropping) {
                m_feederDropping = true;
                OSTREL_LOG(L"the player refused stream blocks for %lu ms; dropping them until it takes one again.\n",
                           static_cast<unsigned long>(m_refusedLimitMs));
            }
        }
        pool->PutFreeBuffer(buffer);
    }
}

void CDHVideoSource::OnFrame(int32_t port, const uint8_t* picture, int32_t length, const DHPLAY_FRAME_INFO* info)
{
    if (!picture || length <= 0 || !info || info->width <= 0 || info->height <= 0) return;
    uint32_t fourcc;
    int32_t bits;
    switch (info->type) {
    case DHPLAY_PIC_UYVY: fourcc = kFourccUYVY; bits = 16; break;
    case DHPLAY_PIC_I420: fourcc = kOstrelFourccI420; bits = 12; break;
    case DHPLAY_PIC_RGB32: fourcc = 0; bits = 32; break;
    default: return;
    }
    // The host reads image-size bytes from the picture: a shorter picture is never handed on.
    const int64_t imageSize = static_cast<int64_t>(bits) * info->height * info->width / 8;
    if (imageSize > length) {
        OSTREL_LOG(L"picture of %d bytes is shorter than its %dx%d format; dropped.\n", length, info->width,
                   info->height);
        return;
    }
    if (!LetFramePass()) return;

    OstrelPicture delivered;
    delivered.data = picture;
    delivered.length = static_cast<uint32_t>(length);
    delivered.width = info->width;
    delivered.height = info->height;
    delivered.fourcc = fourcc;
    delivered.bitCount = bits;
    delivered.timeStamp = info->stamp;
    delivered.hasFrameRate = true;
    delivered.frameRate = info->frameRate;
    DeliverPicture(delivered);
}
