#pragma once
// The block through which a Windows program hands open C runtime descriptors
// (not only 0 to 2) to a child: STARTUPINFO's cbReserved2 and lpReserved2.
// A pure function, built and tested on every system.
#include <cstdint>
#include <vector>

namespace tessary::platform {

// The C runtime's flags of an inherited descriptor.
inline constexpr unsigned char crt_descriptor_open = 0x01;
inline constexpr unsigned char crt_descriptor_pipe = 0x08;

struct CrtDescriptor {
    // The handle as a number; the block stores it at the handle's width.
    std::uint64_t handle = 0;
    // 0 for a descriptor the child does not get (its handle is ignored).
    unsigned char flags = 0;
};

// The block for descriptors 0, 1, 2, ... in order, laid out as the Microsoft
// C runtime reads it at a program's start: a 32-bit count, then one flag byte
// per descriptor, then one handle per descriptor, each `handle_size` bytes
// (8 on 64-bit Windows), packed without padding, little-endian.
std::vector<unsigned char> crt_descriptor_block(const std::vector<CrtDescriptor>& descriptors,
                                                std::size_t handle_size);

}  // namespace tessary::platform
