// The round trip: for arbitrary bytes, decoding their encoding gives them
// back exactly. Both areas are of exactly the promised size.
#include "base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto length = static_cast<std::uint32_t>(size);
    const std::size_t code_room = (size + 2) / 3 * 4;
    const std::unique_ptr<std::uint8_t[]> code(new std::uint8_t[code_room]);
    const std::int32_t code_len = base64_encode(data, length, code.get());
    if (code_len < 0 || static_cast<std::size_t>(code_len) != code_room) {
        std::abort();
    }

    const std::size_t room = 3 * code_room / 4;
    const std::unique_ptr<std::uint8_t[]> decoded(new std::uint8_t[room]);
    const std::int32_t count =
        base64_decode(code.get(), static_cast<std::uint32_t>(code_len), decoded.get());
    if (count < 0 || static_cast<std::size_t>(count) != size ||
        (size > 0 && std::memcmp(decoded.get(), data, size) != 0)) {
        std::abort();
    }
    return 0;
}
