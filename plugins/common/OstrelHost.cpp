#include "OstrelHost.h"

#include "CommonLog.h"
#include "SyncObjects.h"

const IID IID_IQDLogFactory = {0x19B9932D, 0x1068, 0x4ADD,
                               {0xA6, 0x42, 0x0B, 0x95, 0xEB, 0xF3, 0x38, 0xA9}};

HMODULE g_hModule = nullptr;
IQDLogger* g_pHostLogger = nullptr;

namespace {
// The shared helpers log through this sink: a fixed format, so that a '%' inside a line never
// reaches the host as a placeholder; "%ls" names a wide text under every C runtime's rules.
void HostLogSink(const wchar_t* line)
{
    OSTREL_LOG(L"%ls", line);
}

// Two host threads creating their first sources at once obtain one logger, not two.
CSyncLock& LoggerLock()
{
    static CSyncLock lock;
    return lock;
}
}  // namespace

void InitHostLogger(IUnknown* host, const wchar_t* loggerName)
{
    if (!host) return;
    CSyncLockGuard guard(LoggerLock());
    if (g_pHostLogger) return;
    IQDLogFactory* factory = nullptr;
    HRESULT hr = host->QueryInterface(IID_IQDLogFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || !factory) return;
    IQDLogger* logger = nullptr;
    hr = factory->CreateLogger(loggerName, 2, 2, &logger);
    factory->Release();
    if (SUCCEEDED(hr) && logger) {
        g_pHostLogger = logger;
        SetCommonLogSink(HostLogSink);
    }
}
