#include "SyncObjects.h"

#include "CommonLog.h"

CSyncLock::CSyncLock()
{
    InitializeCriticalSection(&m_cs);
}

CSyncLock::~CSyncLock()
{
    DeleteCriticalSection(&m_cs);
}

void CSyncLock::Enter()
{
    EnterCriticalSection(&m_cs);
}

void CSyncLock::Leave()
{
    LeaveCriticalSection(&m_cs);
}

CSyncSemaphore::CSyncSemaphore(int initial, int maximum)
    : m_handle(CreateSemaphoreW(NULL, initial, maximum, NULL))
{
}

CSyncSemaphore::~CSyncSemaphore()
{
    if (m_handle) CloseHandle(m_handle);
}

BOOL CSyncSemaphore::Release(int count)
{
    return ReleaseSemaphore(m_handle, count, NULL);
}

CDllModule::CDllModule() : m_module(NULL), m_keepLoaded(0)
{
}

CDllModule::~CDllModule()
{
    Free();
}

bool CDllModule::Load(const char* path)
{
    Free();
    if (!path || !*path) {
        CommonLog(L"CDllModule::Load: no library path\n");
        return false;
    }
    m_module = LoadLibraryA(path);
    if (!m_module) {
        DWORD error = GetLastError();
        wchar_t widePath[MAX_PATH];
        if (!MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH)) widePath[0] = L'\0';
        CommonLog(L"CDllModule::Load: cannot load %ls (error %lu)\n", widePath,
                  static_cast<unsigned long>(error));
        return false;
    }
    return true;
}

void CDllModule::Free()
{
    if (!m_module) return;
    if (!m_keepLoaded) FreeLibrary(m_module);
    m_module = NULL;
}
