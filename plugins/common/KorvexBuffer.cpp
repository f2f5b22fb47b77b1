#include "KorvexBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "CommonLog.h"

KorvexBuffer::KorvexBuffer(uint32_t initialCapacity)
    : m_capacity(0), m_length(0), m_data(NULL)
{
    if (initialCapacity > 0) {
        m_data = static_cast<uint8_t*>(std::malloc(initialCapacity));
        if (m_data) m_capacity = initialCapacity;
    }
}

KorvexBuffer::~KorvexBuffer()
{
    std::free(m_data);
}

uint8_t* KorvexBuffer::GetBuffer(uint32_t size)
{
    Reserve(size);
    return m_data;
}

uint8_t* KorvexBuffer::GetData()
{
    return m_data;
}

int KorvexBuffer::SetData(const uint8_t* source, uint32_t length)
{
    if (!source && length > 0) {
        CommonLog(L"KorvexBuffer::SetData: no source for %lu bytes\n",
                  static_cast<unsigned long>(length));
        return 0;
    }
    if (length > m_capacity && !Reserve(length)) return 0;
    if (length > 0) std::memmove(m_data, source, length);
    m_length = length;
    return 1;
}

void KorvexBuffer::SetLength(uint32_t length)
{
    m_length = length;
}

uint32_t KorvexBuffer::GetLength()
{
    return m_length;
}

uint32_t KorvexBuffer::GetCapacity()
{
    return m_capacity;
}

int KorvexBuffer::Reserve(uint32_t size)
{
    if (size <= m_capacity) return 1;
    std::free(m_data);
    m_capacity = size;
    m_data = static_cast<uint8_t*>(std::malloc(size));
    if (!m_data) {
        // Nothing valid is left: a length kept here would describe storage that is gone.
        m_capacity = 0;
        m_length = 0;
        CommonLog(L"KorvexBuffer::Reserve: cannot allocate %lu bytes\n",
                  static_cast<unsigned long>(size));
        return 0;
    }
    return 1;
}

bool KorvexBufferPool::Queue::Push(KorvexBuffer* b)
{
    if (count >= kBufferCount) return false;
    items[(head + count) % kBufferCount] = b;
    ++count;
    return true;
}

KorvexBuffer* KorvexBufferPool::Queue::Pop()
{
    if (count == 0) return NULL;
    KorvexBuffer* b = items[head];
    head = (head + 1) % kBufferCount;
    --count;
    return b;
}

KorvexBufferPool::KorvexBufferPool()
    : m_stopEvent(NULL),
      m_bufferCount(kBufferCount),
      m_initialCapacity(kInitialCapacity),
      m_all(),
      m_allCount(0),
      m_filledSemaphore(0, kBufferCount),
      m_freeSemaphore(kBufferCount, kBufferCount)
{
    for (int i = 0; i < m_bufferCount; ++i) {
        KorvexBuffer* b = new (std::nothrow) KorvexBuffer(m_initialCapacity);
        if (!b) {
            CommonLog(L"KorvexBufferPool: buffer %d could not be created\n", i);
            continue;
        }
        m_all[m_allCount++] = b;
        m_free.Push(b);
    }
    m_stopEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
}

KorvexBufferPool::~KorvexBufferPool()
{
    Stop();
    {
        CSyncLockGuard guard(m_filledLock);
        m_filled.Clear();
    }
    {
        CSyncLockGuard guard(m_freeLock);
        m_free.Clear();
    }
    for (int i = 0; i < m_allCount; ++i) {
        delete m_all[i];
        m_all[i] = NULL;
    }
    m_allCount = 0;
    if (m_stopEvent) CloseHandle(m_stopEvent);
    // The semaphores and locks close in their own destructors.
}

KorvexBuffer* KorvexBufferPool::Take(CSyncSemaphore& semaphore, CSyncLock& lock, Queue& queue, DWORD timeoutMs)
{
    // The stop event comes first, so once set it ends every wait even while buffers are counted.
    HANDLE handles[2] = {m_stopEvent, semaphore.GetHandle()};
    DWORD r = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
    if (r != WAIT_OBJECT_0 + 1) return NULL;
    CSyncLockGuard guard(lock);
    return queue.Pop();
}

bool KorvexBufferPool::Put(KorvexBuffer* buffer, CSyncSemaphore& semaphore, CSyncLock& lock,
                           Queue& queue, const wchar_t* what)
{
    if (!buffer) {
        CommonLog(L"KorvexBufferPool::%ls: null buffer\n", what);
        return false;
    }
    bool queued;
    {
        CSyncLockGuard guard(lock);
        queued = queue.Push(buffer);
    }
    if (!queued) {
        CommonLog(L"KorvexBufferPool::%ls: queue full, buffer refused\n", what);
        return false;
    }
    semaphore.Release(1);
    return true;
}

KorvexBuffer* KorvexBufferPool::GetFreeBuffer(DWORD timeoutMs)
{
    return Take(m_freeSemaphore, m_freeLock, m_free, timeoutMs);
}

bool KorvexBufferPool::PutFilledBuffer(KorvexBuffer* buffer)
{
    return Put(buffer, m_filledSemaphore, m_filledLock, m_filled, L"PutFilledBuffer");
}

KorvexBuffer* KorvexBufferPool::GetFilledBuffer()
{
    return Take(m_filledSemaphore, m_filledLock, m_filled, INFINITE);
}

bool KorvexBufferPool::PutFreeBuffer(KorvexBuffer* buffer)
{
    return Put(buffer, m_freeSemaphore, m_freeLock, m_free, L"PutFreeBuffer");
}

void KorvexBufferPool::Stop()
{
    if (m_stopEvent) SetEvent(m_stopEvent);
}
