// Slots of the control session that hold lists and server-initiated values.
//
// RetList: the slot of a list request (node list, camera list). It is a reply slot whose answer
// is the number of records that arrived; the records themselves stay in the slot's list, under
// its own lock, for the exported getters to copy. Every change of the list (a taken answer, a
// clear) gives it a new version number, so a getter can tell whether the list is still the one
// whose count the last query reported, and refuse to copy anything when it is not.
//
// NoticeSlot: the slot of a message that the server sends on its own; nothing waits for it.
// Each message replaces the value whole.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ReplySlot.h"

// What a list query learns from its answer.
struct ListAnswer {
    uint32_t count = 0;       // records in the list now
    uint64_t generation = 0;  // version of the list that holds them
};

template <class R>
class RetList : public ReplySlot<ListAnswer> {
public:
    // A received list answer. When it answers the armed request, the list is replaced by the
    // records, the version advances and the waiting query wakes; true. Otherwise nothing
    // changes and the result is false. The records were parsed before: the list's lock is held
    // only for the exchange.
    bool OfferList(int32_t id, const std::string& name, std::vector<R>&& records)
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        ListAnswer answer;
        answer.count = static_cast<uint32_t>(records.size());
        answer.generation = m_generation + 1;
        if (!Offer(id, name, answer)) return false;
        m_list.swap(records);
        m_generation = answer.generation;
        return true;
    }

    // Empties the list (a new version).
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        m_list.clear();
        ++m_generation;
    }

    // Copies the list when it is still version `generation`; false, and out untouched, otherwise.
    bool CopyIfVersion(uint64_t generation, std::vector<R>& out) const
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        if (generation != m_generation) return false;
        out = m_list;
        return true;
    }

    size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        return m_list.size();
    }

    uint64_t Generation() const
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        return m_generation;
    }

private:
    mutable std::mutex m_listLock;
    std::vector<R> m_list;
    uint64_t m_generation = 0;
};

template <class T>
class NoticeSlot {
public:
    // Replaces the value with that of the newest message.
    void Store(T value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_value = std::move(value);
        ++m_stores;
    }

    T Current() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_value;
    }

    // How many messages the slot has taken.
    uint32_t Stores() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_stores;
    }

private:
    mutable std::mutex m_lock;
    T m_value{};
    uint32_t m_stores = 0;
};
