// Requests whose wait for a reply timed out, so that the connection can drop their late replies.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CTimeoutCmdMap {
public:
    // Records the request (replacing an earlier entry with the same id).
    void Add(int32_t id, const std::string& name);
    // True, and the entry is erased, when the id is recorded with exactly this name.
    bool Remove(int32_t id, const std::string& name);
    void Clear();
    size_t Size() const;

private:
    mutable std::mutex m_lock;
    std::map<int32_t, std::string> m_entries;
};
