// Growable byte buffer, and a fixed pool of them that passes data blocks from one producer thread
// to one consumer thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "SyncObjects.h"

class KorvexBuffer {
public:
    // Allocates initialCapacity bytes; when that fails the buffer holds no storage (capacity 0).
    explicit KorvexBuffer(uint32_t initialCapacity);
    virtual ~KorvexBuffer();
    KorvexBuffer(const KorvexBuffer&) = delete;
    KorvexBuffer& operator=(const KorvexBuffer&) = delete;

    // Reserve(size), then the storage (null when there is none).
    virtual uint8_t* GetBuffer(uint32_t size);
    virtual uint8_t* GetData();
    // Copies length bytes in, growing first when needed: 1 on success, 0 when growing failed or
    // source is null with a non-zero length.
    virtual int SetData(const uint8_t* source, uint32_t length);
    // Stores the length as given (not checked against the capacity).
    virtual void SetLength(uint32_t length);
    virtual uint32_t GetLength();
    virtual uint32_t GetCapacity();
    // Makes the capacity at least size; growing discards the old contents. 1 when the capacity is
    // at least size afterwards, 0 when the allocation failed (no storage, capacity and length 0).
    virtual int Reserve(uint32_t size);

private:
    uint32_t m_capacity;
    uint32_t m_length;
    uint8_t* m_data;
};

class KorvexBufferPool {
public:
    static const int kBufferCount = 10;
    static const uint32_t kInitialCapacity = 100;

    KorvexBufferPool();
    // Sets the stop event and frees every buffer; call after both sides have ended.
    virtual ~KorvexBufferPool();
    KorvexBufferPool(const KorvexBufferPool&) = delete;
    KorvexBufferPool& operator=(const KorvexBufferPool&) = delete;

    // Producer: waits for a free buffer or the stop event, at most timeoutMs; the buffer, or null
    // (stopped, or no buffer came free in time).
    KorvexBuffer* GetFreeBuffer(DWORD timeoutMs = INFINITE);
    // Producer: queues a filled buffer for the consumer. False (logged) for a null buffer or a
    // full queue, which only a buffer that does not belong to the pool can cause.
    bool PutFilledBuffer(KorvexBuffer* buffer);
    // Consumer: waits for a filled buffer (oldest first) or the stop event; the buffer, or null.
    KorvexBuffer* GetFilledBuffer();
    // Consumer (or the producer for a buffer it could not fill): gives a buffer back as free.
    bool PutFreeBuffer(KorvexBuffer* buffer);
    // Sets the stop event: every wait of either side ends at once from now on.
    void Stop();

private:
    // A queue of buffer pointers with room for every buffer of the pool; no allocation per block.
    struct Queue {
        KorvexBuffer* items[kBufferCount];
        int head;
        int count;
        Queue() : items(), head(0), count(0) {}
        bool Push(KorvexBuffer* b);
        KorvexBuffer* Pop();
        void Clear() { head = 0; count = 0; }
    };

    KorvexBuffer* Take(CSyncSemaphore& semaphore, CSyncLock& lock, Queue& queue, DWORD timeoutMs);
    bool Put(KorvexBuffer* buffer, CSyncSemaphore& semaphore, CSyncLock& lock, Queue& queue,
             const wchar_t* what);

    HANDLE m_stopEvent;
    int m_bufferCount;
    uint32_t m_initialCapacity;
    CSyncLock m_freeLock;
    CSyncLock m_filledLock;
    Queue m_filled;
    Queue m_free;
    KorvexBuffer* m_all[kBufferCount];
    int m_allCount;
    CSyncSemaphore m_filledSemaphore;
    CSyncSemaphore m_freeSemaphore;
};
