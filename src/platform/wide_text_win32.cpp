/*
 * Converts between the program's UTF-8 strings and the UTF-16 that wide Windows calls take, each
 * way by the two-call pattern of asking the system for the output length and then filling a buffer
 * of that length. widen tries strict UTF-8 and falls back to the ANSI code page; narrow always
 * writes UTF-8. Empty input returns empty without a system call.
 */
#include "platform/wide_text_win32.h"

#include <windows.h>

namespace hv::platform {
namespace {

std::wstring to_wide(UINT code_page, DWORD flags, std::string_view text) {
    const int size = static_cast<int>(text.size());
    int n = MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(code_page, flags, text.data(), size, out.data(), n);
    return out;
}

}  // namespace

std::wstring widen(std::string_view text) {
    if (text.empty())
        return {};
    std::wstring out = to_wide(CP_UTF8, MB_ERR_INVALID_CHARS, text);
    // MB_ERR_INVALID_CHARS makes the size call return 0 on any invalid UTF-8 byte, so to_wide
    // comes back empty and the ANSI reading is used instead.
    return out.empty() ? to_wide(CP_ACP, 0, text) : out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace hv::platform
