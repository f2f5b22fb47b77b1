// Where a control request that waits for its answer meets the receive thread that brings it.
//
// The requesting thread arms the slot with its request's id and name before it sends, then
// waits. The handler on the receive thread offers every message of the slot's kind; the slot
// takes it only when it answers the armed request (same id, same name) and wakes the waiter.
// An answer to an earlier request that gave up, an unsolicited message or a second answer is
// refused and left to the caller to log, so no stale message can satisfy a later request. The
// values live under the slot's own lock, so the two threads never share them unguarded.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// What every slot offers its owner: a wake-up for waits that the owner wants to end early
// (the session is being stopped).
class ReplySlotBase {
public:
    virtual ~ReplySlotBase() = default;
    // Ends the current wait at once if the cancel flag given to it is set.
    virtual void Wake() = 0;
};

template <class T>
class ReplySlot : public ReplySlotBase {
public:
    enum WaitResult { kAnswered, kTimedOut, kCancelled };

    // Expects the answer to request (id, name) from now on; an earlier answer no longer counts.
    void Arm(int32_t id, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = true;
        m_answered = false;
        m_id = id;
        m_name = name;
    }

    // Stops expecting an answer (the request was not sent).
    void Disarm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        m_answered = false;
    }

    // A received message of the slot's kind. Stored, and the waiter woken, only when it answers
    // the armed request and no answer was taken yet; otherwise false and nothing changes.
    bool Offer(int32_t id, const std::string& name, const T& value)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_armed || m_answered || id != m_id || name != m_name) return false;
            m_value = value;
            m_answered = true;
        }
        m_cond.notify_all();
        return true;
    }

    // True when a message (id, name) would be taken now: the request is armed and unanswered.
    // A handler asks before it builds an expensive value, so that a message no request waits
    // for costs nothing; Offer decides again.
    bool Expects(int32_t id, const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_armed && !m_answered && id == m_id && name == m_name;
    }

    // Waits up to timeoutMs for the armed request's answer, or until cancel is set and Wake is
    // called. kAnswered copies the answer to *out (when out is not null). The slot is disarmed
    // on every return, so an answer that comes later is refused.
    WaitResult Wait(unsigned timeoutMs, const std::atomic<bool>& cancel, T* out)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool done = m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [&] { return m_answered || cancel.load(); });
        WaitResult result = kTimedOut;
        if (m_answered) {
            result = kAnswered;
            if (out) *out = m_value;
        } else if (done) {
            result = kCancelled;
        }
        m_armed = false;
        m_answered = false;
        return result;
    }

    // The last answer the slot took (the initial value before any).
    T Current() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }

    bool IsArmed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_armed;
    }

    void Wake() override
    {
        // Taking the lock orders the caller's setting of the cancel flag before the waiter's
        // next look at it, so the wake-up cannot be lost.
        { std::lock_guard<std::mutex> lock(m_mutex); }
        m_cond.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_armed = false;
    bool m_answered = false;
    int32_t m_id = 0;
    std::string m_name;
    T m_value{};
};
