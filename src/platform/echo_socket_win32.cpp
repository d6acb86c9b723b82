/*
 * Gives the echo socket interface a Windows form that opens no socket: open reports none with a
 * reason, sending and reading always fail, receive only sleeps for the wait, and address parsing
 * accepts IPv4 or IPv6 literals while name resolution always fails.
 */
#include <string>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/echo_socket.h"

namespace hv::platform {

// The Windows build sends no echo request of its own yet: every check runs the system ping.
EchoSockets::~EchoSockets() = default;

EchoAccess EchoSockets::open(std::string& why_not) {
    why_not = "ICMP sockets not available in this build; using the system ping";
    return EchoAccess::none;
}

bool EchoSockets::send(const EchoAddress&, std::uint16_t,
                       const std::array<unsigned char, kEchoPayloadBytes>&) {
    return false;
}

int EchoSockets::read_one(int, bool, EchoReply&) {
    return -1;
}

bool EchoSockets::receive(EchoReply&, int wait_ms) {
    // A negative wait is clamped to zero so the DWORD cast cannot turn it into a very long sleep.
    Sleep(static_cast<DWORD>(wait_ms < 0 ? 0 : wait_ms));
    return false;
}

void EchoSockets::wake() {}

bool parse_echo_address(const char* text, EchoAddress& address) {
    address = EchoAddress{};
    if (inet_pton(AF_INET, text, address.bytes.data()) == 1)
        return true;
    // The IPv6 flag is set before trying IPv6, so on failure the address is left marked v6.
    address.v6 = true;
    return inet_pton(AF_INET6, text, address.bytes.data()) == 1;
}

bool resolve_echo_address(const char*, EchoAddress&) {
    return false;
}

}  // namespace hv::platform
