// Exact bytes of a text that is not UTF-8, kept in a JSON file beside its readable form.
#pragma once

#include <string>
#include <string_view>

namespace hv::state {

/// Two lowercase hex digits per byte: "6ee473" for "n\xe4s".
std::string hex_bytes(std::string_view bytes);

/// The bytes `digits` stand for. False, with `out` unchanged, for an empty text, an odd
/// count or anything but hex digits.
bool bytes_from_hex(std::string_view digits, std::string& out);

}  // namespace hv::state
