/*
 * Converts between raw bytes and lowercase hex text, two digits per byte, high half first.
 */
#include "state/hex_bytes.h"

#include "output/text_scan.h"

namespace hv::state {

std::string hex_bytes(std::string_view bytes) {
    constexpr const char* kHexDigits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0f];
    }
    return out;
}

// Decodes into a local string and moves it into `out` only after every pair parsed, so a bad digit
// anywhere leaves `out` untouched.
bool bytes_from_hex(std::string_view digits, std::string& out) {
    if (digits.empty() || digits.size() % 2 != 0)
        return false;
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hex_digit_value(digits[i]);
        const int low = hex_digit_value(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // Each pair gives 0 to 255, such as "e4" giving 14 * 16 + 4 = 228.
        bytes += static_cast<char>(high * 16 + low);
    }
    out = std::move(bytes);
    return true;
}

}  // namespace hv::state
