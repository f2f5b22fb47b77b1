#include "Sequence.h"

#include <atomic>

namespace {
std::atomic<int32_t> g_sequence{0};
}

int32_t NextSequence()
{
    int32_t current = g_sequence.load();
    int32_t next;
    do {
        next = current == INT32_MAX ? 0 : current + 1;
    } while (!g_sequence.compare_exchange_weak(current, next));
    return next;
}

void SetSequenceForTest(int32_t last) { g_sequence.store(last); }
