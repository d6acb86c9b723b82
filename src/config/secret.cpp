/*
 * Turns a secret into a prefixed text of uppercase hex pairs and back. scramble_secret XORs each
 * byte with a fixed key, passing the kept byte '~' unchanged, and writes two hex digits per byte
 * after kScramblePrefix. reveal_secret_length recognises the prefix, decodes the pairs through the
 * same transform and copies the result into a caller's buffer; text without the prefix is copied
 * as it stands. reveal_secret is the same call with the length dropped.
 */
#include "config/secret.h"
#include "output/text_scan.h"

#include <cstring>

#include "config/alert_config.h"

namespace hv {
namespace {

constexpr unsigned char kScrambleKey = 0x6B;
constexpr unsigned char kKeptByte = '~';

unsigned char transform(unsigned char byte) {
    return byte == kKeptByte ? byte : static_cast<unsigned char>(byte ^ kScrambleKey);
}

}  // namespace

void scramble_secret(std::string_view secret, ScrambledText& out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Input longer than kMaxScrambledBytes is cut before encoding.
    if (secret.size() > kMaxScrambledBytes)
        secret = secret.substr(0, kMaxScrambledBytes);
    out.assign(kScramblePrefix);
    for (char c : secret) {
        unsigned char byte = transform(static_cast<unsigned char>(c));
        // High nibble first: a transformed byte 0x4A becomes "4A".
        char pair[2] = {kDigits[byte >> 4], kDigits[byte & 0x0F]};
        out.append(std::string_view(pair, 2));
    }
}

int reveal_secret_length(const char* text, char* out, std::size_t out_size, std::size_t& length) {
    length = 0;
    // Without a buffer nothing is written. Otherwise out becomes empty before any check, so every
    // later failure leaves it empty.
    if (out == nullptr || out_size == 0)
        return 0;
    out[0] = '\0';
    if (text == nullptr)
        return 0;

    std::string_view stored(text);
    if (stored.substr(0, kScramblePrefix.size()) != kScramblePrefix) {
        // length is the full stored length even when the copy is cut to out_size - 1 bytes, so the
        // caller can detect truncation.
        length = stored.size();
        std::size_t n = length < out_size - 1 ? length : out_size - 1;
        std::memcpy(out, stored.data(), n);
        out[n] = '\0';
        return 1;
    }

    std::string_view digits = stored.substr(kScramblePrefix.size());
    // An odd digit count, or more bytes than the fixed stack buffer holds, is refused before
    // decoding.
    if (digits.size() % 2 != 0 || digits.size() / 2 > kMaxRevealedBytes)
        return 0;
    unsigned char bytes[kMaxRevealedBytes];
    std::size_t count = digits.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
        int high = hex_digit_value(digits[2 * i]);
        int low = hex_digit_value(digits[2 * i + 1]);
        // A negative value from hex_digit_value ends decoding with 0, and out is still empty.
        if (high < 0 || low < 0)
            return 0;
        bytes[i] = transform(static_cast<unsigned char>(high << 4 | low));
    }
    length = count;
    std::size_t n = count < out_size - 1 ? count : out_size - 1;
    std::memcpy(out, bytes, n);
    out[n] = '\0';
    return 1;
}

int reveal_secret(const char* text, char* out, std::size_t out_size) {
    std::size_t length = 0;
    return reveal_secret_length(text, out, out_size, length);
}

}  // namespace hv
