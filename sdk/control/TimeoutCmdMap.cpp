#include "TimeoutCmdMap.h"

void CTimeoutCmdMap::Add(int32_t id, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries[id] = name;
}

bool CTimeoutCmdMap::Remove(int32_t id, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second != name) return false;
    m_entries.erase(it);
    return true;
}

void CTimeoutCmdMap::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries.clear();
}

size_t CTimeoutCmdMap::Size() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries.size();
}
