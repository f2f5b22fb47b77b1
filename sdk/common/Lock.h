// The library's lock and its scoped guard.
//
// CLock is a critical section: recursive (the thread that holds it may enter it again) and
// never timed. LockGuard holds a lock from its construction to the end of its scope; it takes
// a CLock or a critical section that its owner initialises and deletes itself.
#pragma once
#include <windows.h>

class CLock {
public:
    CLock() { InitializeCriticalSection(&m_cs); }
    ~CLock() { DeleteCriticalSection(&m_cs); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Enter() { EnterCriticalSection(&m_cs); }
    // Enters when no other thread holds the lock; false without waiting otherwise.
    bool TryEnter() { return TryEnterCriticalSection(&m_cs) != FALSE; }
    void Leave() { LeaveCriticalSection(&m_cs); }

    CRITICAL_SECTION& Native() { return m_cs; }

private:
    CRITICAL_SECTION m_cs;
};

class LockGuard {
public:
    explicit LockGuard(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
    explicit LockGuard(CLock& lock) : LockGuard(lock.Native()) {}
    ~LockGuard() { LeaveCriticalSection(&m_cs); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};
