// Echo requests and replies sent and read by this process itself: one socket per address
// family (ICMP and ICMPv6) for every host of the instance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hv::platform {

/// An IPv4 or IPv6 address in network byte order (IPv4 in the first 4 bytes).
struct EchoAddress {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{};
    bool operator==(const EchoAddress&) const = default;
};

/// How the echo sockets were opened.
enum class EchoAccess {
    none,      ///< neither kind could be opened: the system ping has to do
    datagram,  ///< ICMP datagram sockets (Linux net.ipv4.ping_group_range)
    raw,       ///< raw sockets (CAP_NET_RAW or root)
};

/// Bytes of payload every request carries and every reply must bring back.
inline constexpr std::size_t kEchoPayloadBytes = 16;

/// One echo reply as read from a socket. Only echo replies come back through receive: error
/// answers (unreachable, prohibited, time exceeded) and other ICMP types never do.
struct EchoReply {
    EchoAddress source;
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::array<unsigned char, kEchoPayloadBytes> payload{};
    std::size_t payload_size = 0;  ///< payload bytes read, at most kEchoPayloadBytes
};

/// The ICMP and ICMPv6 sockets of one instance. Not copyable; closed with the object. send may
/// be called from any thread; receive and wake from one receiving thread and any thread.
class EchoSockets {
  public:
    EchoSockets() = default;
    EchoSockets(const EchoSockets&) = delete;
    EchoSockets& operator=(const EchoSockets&) = delete;
    ~EchoSockets();

    /// Opens a datagram socket per family where allowed, else a raw socket. Returns how;
    /// with EchoAccess::none `why_not` holds the reason as the user reads it ("ICMP sockets
    /// not permitted (...)"). IPv6 is optional: a host without it gets the IPv4 socket alone.
    EchoAccess open(std::string& why_not);

    EchoAccess access() const { return access_; }

    /// The identifier replies to this instance carry for the family: the socket's port with
    /// datagram sockets (the kernel writes it into every request), chosen at open with raw
    /// sockets.
    std::uint16_t identifier(bool v6) const { return v6 ? id6_ : id4_; }

    /// Sends one echo request to `to` with this instance's identifier; false when it could not
    /// be handed to the system (no socket for the family, no route, full buffer).
    bool send(const EchoAddress& to, std::uint16_t sequence,
              const std::array<unsigned char, kEchoPayloadBytes>& payload);

    /// Waits up to `wait_ms` for the next echo reply on either socket. False when none came
    /// in time, when wake was called, or on an error of the wait.
    bool receive(EchoReply& reply, int wait_ms);

    /// Ends a receive that is waiting, from any thread.
    void wake();

  private:
    int read_one(int fd, bool v6, EchoReply& reply);
    EchoAccess access_ = EchoAccess::none;
    int fd4_ = -1;
    int fd6_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::uint16_t id4_ = 0;
    std::uint16_t id6_ = 0;
};

/// Reads an IPv4 or IPv6 address text ("192.0.2.1", "2001:db8::1") without any look-up.
bool parse_echo_address(const char* text, EchoAddress& address);

/// Resolves `host` with the system resolver (blocking for as long as it takes) to its first
/// address. False when it does not resolve.
bool resolve_echo_address(const char* host, EchoAddress& address);

}  // namespace hv::platform
