// The block that hands a Windows child its C runtime descriptors 3 and 4.
#include <gtest/gtest.h>

#include "platform/crt_descriptors.hpp"

namespace tessary::platform {
namespace {

TEST(CrtDescriptorBlock, LaysOutCountFlagsThenHandlesPacked) {
    const unsigned char pipe = crt_descriptor_open | crt_descriptor_pipe;
    // All bits set, which appears as eight 0xFF bytes in the block.
    const auto none = ~std::uint64_t{0};
    const auto block =
        crt_descriptor_block({{none, 0}, {none, 0}, {none, 0}, {0x1234, pipe}, {0xABCDEF0102, pipe}}, 8);
    // The count 5 in four bytes, lowest first, then one flag byte per descriptor: 0 for the three
    // unused ones.
    std::vector<unsigned char> expected{5, 0, 0, 0, 0, 0, 0, pipe, pipe};
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), 8, 0xFF);
    // Handles are also lowest byte first and follow the flags without padding.
    expected.insert(expected.end(), {0x34, 0x12, 0, 0, 0, 0, 0, 0});
    expected.insert(expected.end(), {0x02, 0x01, 0xEF, 0xCD, 0xAB, 0, 0, 0});
    EXPECT_EQ(block, expected);
    // 4 bytes of count, then 1 flag byte and 8 handle bytes for each of 5 descriptors: 49.
    EXPECT_EQ(block.size(), 4u + 5 * 9);

    // 32-bit Windows: 4-byte handles.
    EXPECT_EQ(crt_descriptor_block({{0x01020304, pipe}}, 4),
              (std::vector<unsigned char>{1, 0, 0, 0, pipe, 0x04, 0x03, 0x02, 0x01}));
}

}  // namespace
}  // namespace tessary::platform
