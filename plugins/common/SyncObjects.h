// Thin owners of Windows synchronisation objects and of a loaded library's handle.
#pragma once

#include <windows.h>

// A critical section; Enter is recursive on the same thread.
class CSyncLock {
public:
    CSyncLock();
    virtual ~CSyncLock();
    CSyncLock(const CSyncLock&) = delete;
    CSyncLock& operator=(const CSyncLock&) = delete;

    void Enter();
    void Leave();

private:
    CRITICAL_SECTION m_cs;
};

// Holds a CSyncLock for the life of a scope.
class CSyncLockGuard {
public:
    explicit CSyncLockGuard(CSyncLock& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CSyncLockGuard() { m_lock.Leave(); }
    CSyncLockGuard(const CSyncLockGuard&) = delete;
    CSyncLockGuard& operator=(const CSyncLockGuard&) = delete;

private:
    CSyncLock& m_lock;
};

// An unnamed counting semaphore. The owner waits on GetHandle() itself, usually together with
// other handles; a failed creation leaves a null handle.
class CSyncSemaphore {
public:
    CSyncSemaphore(int initial, int maximum);
    virtual ~CSyncSemaphore();
    CSyncSemaphore(const CSyncSemaphore&) = delete;
    CSyncSemaphore& operator=(const CSyncSemaphore&) = delete;

    // Raises the count by count; non-zero on success (ReleaseSemaphore's result).
    BOOL Release(int count);
    HANDLE GetHandle() const { return m_handle; }

private:
    HANDLE m_handle;
};

// The handle of a dynamically loaded library, released on Free or destruction unless the
// keep-loaded flag is set.
class CDllModule {
public:
    CDllModule();
    virtual ~CDllModule();
    CDllModule(const CDllModule&) = delete;
    CDllModule& operator=(const CDllModule&) = delete;

    // Releases any held module, then loads path. False (and no module) when it cannot be loaded.
    bool Load(const char* path);
    // Releases the module with FreeLibrary unless the keep-loaded flag is set, then forgets it.
    void Free();

    void SetKeepLoaded(int keep) { m_keepLoaded = keep; }
    int GetKeepLoaded() const { return m_keepLoaded; }
    HMODULE GetHandle() const { return m_module; }

private:
    HMODULE m_module;
    int m_keepLoaded;
};
