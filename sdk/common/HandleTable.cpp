/*
 * Hands out addresses as handles and checks them when they come back. Bind, Renew, Find and Close
 * all go through CurrentEntry, which finds the address range in m_byBase and accepts only the
 * exact current value of an open entry. m_entries only grows, so the indexes kept in m_byBase and
 * m_free stay valid, while an Entry pointer is good only under m_lock.
 */
#include "HandleTable.h"

#include <windows.h>

namespace {

constexpr size_t kPage = 4096;

// Rounds up to whole pages so that decommitting one block cannot touch its neighbour: 5000 bytes
// give 8192. Without blocks, positions are 1 byte apart, enough to tell values apart.
size_t StrideFor(size_t blockSize)
{
    if (blockSize == 0) return 1;
    return (blockSize + kPage - 1) / kPage * kPage;
}

}  // namespace

// At least two positions are needed: with one, a reopened entry would get its old value back, and
// Renew would decommit the very block it returns.
HandleTable::HandleTable(size_t blockSize, uint32_t generations)
    : m_stride(StrideFor(blockSize)), m_blockSize(blockSize), m_generations(generations < 2 ? 2 : generations)
{
}

HandleTable::~HandleTable()
{
    for (Entry& entry : m_entries) VirtualFree(entry.base, 0, MEM_RELEASE);
}

// With 4 generations and a stride of 4096, generations 1, 2, 3 and 4 give offsets 4096, 8192,
// 12288 and 0.
char* HandleTable::ValueOf(const Entry& entry) const
{
    return entry.base + static_cast<size_t>(entry.generation % m_generations) * m_stride;
}

bool HandleTable::CommitBlock(char* at)
{
    if (m_blockSize == 0) return true;
    return VirtualAlloc(at, m_blockSize, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void HandleTable::DecommitBlock(char* at)
{
    if (m_blockSize != 0) VirtualFree(at, m_blockSize, MEM_DECOMMIT);
}

void* HandleTable::Open(void* object)
{
    std::lock_guard<std::mutex> lock(m_lock);
    size_t index = 0;
    bool reused = false;
    if (!m_free.empty()) {
        index = m_free.front();
        reused = true;
    } else {
        // Entries and the look-up get their room before the range is reserved: a failure
        // leaves nothing behind.
        m_entries.reserve(m_entries.size() + 1);
        char* base = static_cast<char*>(
            VirtualAlloc(nullptr, m_stride * m_generations, MEM_RESERVE, PAGE_NOACCESS));
        if (base == nullptr) return nullptr;
        try {
            m_byBase.emplace(reinterpret_cast<uintptr_t>(base), m_entries.size());
        } catch (...) {
            VirtualFree(base, 0, MEM_RELEASE);
            return nullptr;
        }
        index = m_entries.size();
        Entry entry;
        entry.base = base;
        m_entries.push_back(entry);
    }
    Entry& entry = m_entries[index];
    const uint32_t previous = entry.generation;
    ++entry.generation;
    char* value = ValueOf(entry);
    if (!CommitBlock(value)) {
        entry.generation = previous;
        return nullptr;
    }
    // Taken off the list only after the commit worked, so a failed reuse leaves the entry first in
    // line for the next Open.
    if (reused) m_free.pop_front();
    entry.open = true;
    entry.object = object;
    return value;
}

HandleTable::Entry* HandleTable::CurrentEntry(const void* value)
{
    return const_cast<Entry*>(static_cast<const HandleTable*>(this)->CurrentEntry(value));
}

const HandleTable::Entry* HandleTable::CurrentEntry(const void* value) const
{
    if (value == nullptr) return nullptr;
    const uintptr_t v = reinterpret_cast<uintptr_t>(value);
    // upper_bound gives the first range that starts above v, so the one before it is the only
    // candidate. With ranges at 0x10000 and 0x50000, v = 0x12000 steps back to 0x10000, at offset
    // 0x2000.
    auto it = m_byBase.upper_bound(v);
    if (it == m_byBase.begin()) return nullptr;
    --it;
    const Entry& entry = m_entries[it->second];
    if (v - it->first >= m_stride * m_generations) return nullptr;  // past the range: foreign
    if (!entry.open || ValueOf(entry) != value) return nullptr;
    return &entry;
}

// Binding null is allowed: the entry stays open, but Find gives null for it.
bool HandleTable::Bind(const void* value, void* object)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Entry* entry = CurrentEntry(value);
    if (entry == nullptr) return false;
    entry->object = object;
    return true;
}

void* HandleTable::Renew(const void* value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Entry* entry = CurrentEntry(value);
    if (entry == nullptr) return nullptr;
    char* old = ValueOf(*entry);
    ++entry->generation;
    char* next = ValueOf(*entry);
    if (!CommitBlock(next)) {
        --entry->generation;
        return nullptr;
    }
    // Decommitted only once the new block exists, so after a failed commit the old value and its
    // memory are still good.
    DecommitBlock(old);
    return next;
}

// The lock ends with the call, so the table does not keep the returned object alive.
void* HandleTable::Find(const void* value) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Entry* entry = CurrentEntry(value);
    return entry != nullptr ? entry->object : nullptr;
}

bool HandleTable::Close(const void* value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Entry* entry = CurrentEntry(value);
    if (entry == nullptr) return false;
    // An entry that cannot be listed as free stays closed for good; its value is refused all
    // the same.
    try {
        m_free.push_back(static_cast<size_t>(entry - m_entries.data()));
    } catch (...) {
    }
    // The generation stays as it is; until a later Open advances it, this flag alone makes
    // CurrentEntry refuse the value.
    entry->open = false;
    entry->object = nullptr;
    DecommitBlock(ValueOf(*entry));
    return true;
}

size_t HandleTable::EntryCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries.size();
}

size_t HandleTable::OpenCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (const Entry& entry : m_entries)
        if (entry.open) ++n;
    return n;
}
