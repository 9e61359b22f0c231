// The decoder on arbitrary bytes of any length, into an output area of
// exactly 3 * length / 4 bytes, so that a write one byte past it is caught.
#include "base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t room = 3 * size / 4;
    const std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[room]);
    const std::int32_t count = base64_decode(data, static_cast<std::uint32_t>(size), output.get());
    if (count < -1 || (count >= 0 && static_cast<std::size_t>(count) > room)) {
        std::abort();
    }
    // Every whole group decoded came from four symbols, which encode back
    // to exactly those four.
    const std::size_t groups = count < 0 ? 0 : static_cast<std::size_t>(count) / 3;
    std::uint8_t again[4];
    for (std::size_t g = 0; g < groups; ++g) {
        if (base64_encode(output.get() + 3 * g, 3, again) != 4) {
            std::abort();
        }
        for (std::size_t k = 0; k < 4; ++k) {
            if (again[k] != data[4 * g + k]) {
                std::abort();
            }
        }
    }
    return 0;
}
