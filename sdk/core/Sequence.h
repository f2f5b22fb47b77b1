#pragma once
#include <cstdint>

// Control-message ids: 1, 2, ... 2147483647, then 0, 1, ... One atomic step per call.
int32_t NextSequence();
// Tests only: sets the last id handed out.
void SetSequenceForTest(int32_t last);
