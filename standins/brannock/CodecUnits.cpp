#include "CodecUnits.h"

namespace brannock {

bool CodecUnit::SetWidth(int width)
{
    if (!SideInRange(width)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_width = width;
    return true;
}

bool CodecUnit::SetHeight(int height)
{
    if (!SideInRange(height)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_height = height;
    return true;
}

void CodecUnit::SetFlip(bool flip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flip = flip;
}

void CodecUnit::SetSwapUV(bool swap)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_swapUV = swap;
}

bool CodecUnit::Init()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    TearDown();
    if (m_width == 0 || m_height == 0) return false;
    if (SetUp()) return true;
    TearDown();
    return false;
}

void CodecUnit::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    TearDown();
}

int32_t UnitTable::Add(std::unique_ptr<CodecUnit> unit)
{
    if (!unit) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_units.size() >= kMaxUnits) return 0;
    m_units.push_back(std::move(unit));
    return static_cast<int32_t>(m_units.size());
}

CodecUnit* UnitTable::Find(int32_t handle, int kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (handle <= 0 || static_cast<size_t>(handle) > m_units.size()) return nullptr;
    CodecUnit* unit = m_units[static_cast<size_t>(handle) - 1].get();
    return unit->Kind() == kind ? unit : nullptr;
}

size_t UnitTable::Count(int kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const std::unique_ptr<CodecUnit>& unit : m_units) n += unit->Kind() == kind ? 1 : 0;
    return n;
}

}  // namespace brannock
