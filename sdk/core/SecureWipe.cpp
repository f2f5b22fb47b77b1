#include "SecureWipe.h"

void SecureWipe(void* data, size_t size)
{
    if (data == nullptr) return;
    // Stores through a volatile pointer are observable behaviour: none of them may be dropped.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
#if defined(__GNUC__) || defined(__clang__)
    // The zeros are in memory before any later code (a free, say) may reuse it.
    __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}

void SecureWipe(std::string& s)
{
    if (!s.empty()) SecureWipe(&s[0], s.size());
    s.clear();
}
