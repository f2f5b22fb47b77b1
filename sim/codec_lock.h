// Holds the process's codec lock (the lock library Fennick.dll) while it lives, for code outside
// the SDK that uses the codec library in the same process: every user of the codec holds it.
// The library is loaded by name, so a program that does not link it needs nothing more; without
// the library nothing is held.
#pragma once
#include <windows.h>

namespace peers {

class CodecLockHolder {
public:
    CodecLockHolder()
    {
        m_lib = LoadLibraryA("Fennick.dll");
        if (m_lib != nullptr) {
            m_lock = reinterpret_cast<Fn>(GetProcAddress(m_lib, "KJ_Lock"));
            m_unlock = reinterpret_cast<Fn>(GetProcAddress(m_lib, "KJ_Unlock"));
        }
        if (m_lock != nullptr && m_unlock != nullptr) m_lock();
    }
    ~CodecLockHolder()
    {
        if (m_lock != nullptr && m_unlock != nullptr) m_unlock();
        if (m_lib != nullptr) FreeLibrary(m_lib);
    }
    CodecLockHolder(const CodecLockHolder&) = delete;
    CodecLockHolder& operator=(const CodecLockHolder&) = delete;

private:
    using Fn = int(__stdcall*)();
    HMODULE m_lib = nullptr;
    Fn m_lock = nullptr;
    Fn m_unlock = nullptr;
};

}  // namespace peers
