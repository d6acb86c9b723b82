#include "platform/console.h"
#include "platform/console_win32_seam.h"
#include "platform/wide_text_win32.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace hv::platform {
namespace {

std::atomic<ConsoleModeFunction> mode_function{nullptr};
std::atomic<WriteConsoleFunction> write_function{nullptr};

BOOL WINAPI system_write_console(HANDLE console, const void* text, DWORD length, LPDWORD written,
                                 LPVOID reserved) {
    return WriteConsoleW(console, text, length, written, reserved);
}

bool is_console(HANDLE h) {
    ConsoleModeFunction mode = mode_function.load();
    DWORD ignored = 0;
    return (mode != nullptr ? mode : GetConsoleMode)(h, &ignored) != 0;
}

// The length of the part of `text` that ends with a whole UTF-8 sequence: a lead byte among
// the last three whose sequence runs past the end is held back. Anything that is no such
// start (plain ASCII, stray bytes) is complete as it stands.
std::size_t complete_length(std::string_view text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(text[size - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte: its lead is further back
        const std::size_t length = c >= 0xF0 && c <= 0xF4   ? 4
                                   : c >= 0xE0 && c <= 0xEF ? 3
                                   : c >= 0xC2 && c <= 0xDF ? 2
                                                            : 1;
        return length > back ? size - back : size;
    }
    return size;
}

void write_bytes(HANDLE h, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        DWORD chunk = text.size() > 65536 ? 65536 : static_cast<DWORD>(text.size());
        if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0)
            return;
        text.remove_prefix(written);
    }
}

void write_characters(HANDLE h, std::wstring_view text) {
    WriteConsoleFunction write = write_function.load();
    if (write == nullptr)
        write = system_write_console;
    while (!text.empty()) {
        DWORD written = 0;
        DWORD chunk = text.size() > 8192 ? 8192 : static_cast<DWORD>(text.size());
        if (!write(h, text.data(), chunk, &written, nullptr) || written == 0)
            return;
        text.remove_prefix(written);
    }
}

std::mutex stream_lock;
std::string pending_output;
std::string pending_error;

}  // namespace

void set_console_functions(ConsoleModeFunction mode, WriteConsoleFunction write) {
    mode_function.store(mode);
    write_function.store(write);
}

void write_to_handle(HANDLE h, std::string_view text, std::string& pending) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return;
    if (!is_console(h)) {
        // A file or a pipe takes the program's UTF-8 as it is.
        if (!pending.empty()) {
            write_bytes(h, pending);
            pending.clear();
        }
        write_bytes(h, text);
        return;
    }
    pending.append(text);
    const std::size_t complete = complete_length(pending);
    // Converted as UTF-8 only: a stray byte shows as U+FFFD, never in another code page.
    const std::string_view whole(pending.data(), complete);
    const int size = static_cast<int>(whole.size());
    int n = MultiByteToWideChar(CP_UTF8, 0, whole.data(), size, nullptr, 0);
    if (n > 0) {
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, whole.data(), size, wide.data(), n);
        write_characters(h, wide);
    }
    pending.erase(0, complete);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count < 1) {
        if (wide != nullptr)
            LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
}

void write_standard(StandardStream stream, std::string_view text) {
    const bool output = stream == StandardStream::output;
    std::lock_guard<std::mutex> guard(stream_lock);
    std::fflush(output ? stdout : stderr);
    // Line ends as the C runtime writes them to its standard streams, which are in text mode.
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            lines += '\r';
        lines += c;
    }
    write_to_handle(GetStdHandle(output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), lines,
                    output ? pending_output : pending_error);
}

}  // namespace hv::platform
