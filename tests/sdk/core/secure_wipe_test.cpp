// Secure wipe: every byte asked for is zero afterwards and none beside it is touched; a string
// is zeroed in its own buffer (where its secret was) and then emptied.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SecureWipe.h"

namespace {

TEST(SecureWipe, ZeroesExactlyTheBytesAskedFor)
{
    std::vector<unsigned char> bytes(64, 0xA5);
    SecureWipe(bytes.data() + 8, 40);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char expected = (i >= 8 && i < 48) ? 0 : 0xA5;
        EXPECT_EQ(bytes[i], expected) << "byte " << i;
    }
}

TEST(SecureWipe, NothingToWipeIsFine)
{
    unsigned char byte = 0x5A;
    SecureWipe(nullptr, 0);
    SecureWipe(&byte, 0);
    EXPECT_EQ(byte, 0x5A);
    std::string empty;
    SecureWipe(empty);
    EXPECT_TRUE(empty.empty());
}

// Short texts sit inside the string object, long ones on the heap: both buffers are zeroed,
// and the string keeps the buffer it had (so nothing of the text was copied elsewhere first).
TEST(SecureWipe, StringIsZeroedInItsBufferAndEmptied)
{
    for (const size_t length : {size_t(7), size_t(200)}) {
        std::string secret(length, 'p');
        const char* buffer = secret.data();
        SecureWipe(secret);
        EXPECT_TRUE(secret.empty());
        EXPECT_EQ(secret.data(), buffer);
        for (size_t i = 0; i < length; ++i) ASSERT_EQ(buffer[i], 0) << "length " << length << ", char " << i;
    }
}

}  // namespace
