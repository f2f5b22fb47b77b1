// Misbehaves on purpose: "ub" overflows a signed integer, "asan" reads one byte past a heap
// block. Anything else does nothing. Used to check that reports stop a run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 2 && std::memcmp(data, "ub", 2) == 0) {
        volatile int64_t v = std::numeric_limits<int64_t>::min();
        volatile int64_t sign = size > 1 ? -1 : 1;
        volatile int64_t r = v * sign;
        (void)r;
    } else if (size >= 4 && std::memcmp(data, "asan", 4) == 0) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
        std::memcpy(block.get(), data, size);
        volatile uint8_t past = block[size];
        (void)past;
    }
    return 0;
}
