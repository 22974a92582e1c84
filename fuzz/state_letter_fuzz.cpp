// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// state_letter keeps its promise for any bytes a read could return: a letter
// only from inside them, two past the last ')', and -1 when there is none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "status_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // libFuzzer hands over a heap block of exactly `size` bytes, so AddressSanitizer
    // stops any look past the reading.
    const std::string_view reading(reinterpret_cast<const char*>(data), size);
    const int letter = state_letter(reading);

    std::size_t last = size;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] == ')')
            last = i;
    const int expected = last < size && size - last > 2 ? data[last + 2] : -1;
    if (letter != expected)
        __builtin_trap();
    return 0;
}
