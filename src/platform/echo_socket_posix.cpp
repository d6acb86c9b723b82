/*
 * Opens the ICMP and ICMPv6 sockets of EchoSockets. It prefers datagram sockets, whose bound port
 * is the identifier, and falls back to raw sockets that are filtered to echo replies and share one
 * random identifier. send builds an 8-byte echo header followed by the 16-byte payload, summing it
 * only for raw IPv4. receive polls a self-pipe and both sockets. wake writes a byte into that pipe
 * to end a waiting poll. read_one strips a raw IPv4 packet's IP header and drops anything that is
 * not an echo reply, and the address helpers convert between sockaddr and EchoAddress.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/echo_socket.h"

namespace hv::platform {
namespace {

// Type, code, checksum (2 bytes), identifier (2) and sequence (2), as send fills bytes 0, 2-3, 4-5
// and 6-7.
constexpr std::size_t kHeaderBytes = 8;
constexpr unsigned char kEchoRequest4 = 8, kEchoReply4 = 0;
constexpr unsigned char kEchoRequest6 = 128, kEchoReply6 = 129;

void close_fd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

int open_socket(int family, int type) {
    const int protocol =
        family == AF_INET ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6);
    return socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

// The port the kernel gave a datagram socket: it is the identifier of every request sent from
// it, and only replies carrying it are delivered to the socket.
bool bind_any_port(int fd, int family, std::uint16_t& identifier) {
    sockaddr_storage address{};
    address.ss_family = static_cast<sa_family_t>(family);
    const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // A zeroed address means any address and port 0, so the kernel picks the port; getsockname
    // reads it back in network order.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0)
        return false;
    socklen_t got = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &got) != 0)
        return false;
    identifier = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return true;
}

// A raw socket sees every ICMP packet that reaches the host: only echo replies are let through.
bool filter_raw(int fd, int family) {
    if (family == AF_INET) {
        icmp_filter filter{};
        // A set bit blocks that type, so with all bits set except bit 0 (echo reply) only echo
        // replies pass.
        filter.data = ~(1U << kEchoReply4);
        return setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
    }
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(kEchoReply6, &filter);
    return setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
}

// A raw socket's identifier is this instance's own: random, so that two instances on one
// machine, which both see every reply, tell theirs apart (the payload's token decides in the
// end).
std::uint16_t random_identifier() {
    std::uint16_t id = 0;
    // Without random bytes available at once, the low 16 bits of the process id are used.
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) != sizeof id)
        id = static_cast<std::uint16_t>(getpid());
    return id;
}

// Sums big-endian 16-bit words, pads an odd last byte as a high byte and folds the carries:
// 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, and its complement is 0x0000.
std::uint16_t checksum(const unsigned char* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::string not_permitted_text() {
    return "ICMP sockets not permitted (net.ipv4.ping_group_range excludes group " +
           std::to_string(getegid()) + ", no CAP_NET_RAW); using the system ping";
}

bool to_address(const sockaddr_storage& from, EchoAddress& address) {
    address = EchoAddress{};
    if (from.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(from);
        std::memcpy(address.bytes.data(), &in.sin_addr, 4);
        return true;
    }
    if (from.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
        address.v6 = true;
        std::memcpy(address.bytes.data(), &in6.sin6_addr, 16);
        return true;
    }
    return false;
}

}  // namespace

EchoSockets::~EchoSockets() {
    close_fd(fd4_);
    close_fd(fd6_);
    close_fd(wake_read_);
    close_fd(wake_write_);
}

EchoAccess EchoSockets::open(std::string& why_not) {
    // Once a socket is open, later calls return the same access; after none, each call tries
    // again.
    if (access_ != EchoAccess::none)
        return access_;
    int wake[2];
    // Without the wake pipe no socket is opened and the access stays none.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        why_not = std::string("ICMP sockets not usable (") + std::strerror(errno) +
                  "); using the system ping";
        return access_;
    }
    wake_read_ = wake[0];
    wake_write_ = wake[1];
    fd4_ = open_socket(AF_INET, SOCK_DGRAM);
    // The IPv4 datagram socket alone decides datagram mode; a failed IPv6 socket is closed and
    // left at -1, so send returns false for IPv6 targets.
    if (fd4_ >= 0 && bind_any_port(fd4_, AF_INET, id4_)) {
        access_ = EchoAccess::datagram;
        fd6_ = open_socket(AF_INET6, SOCK_DGRAM);
        if (fd6_ >= 0 && !bind_any_port(fd6_, AF_INET6, id6_))
            close_fd(fd6_);
        return access_;
    }
    close_fd(fd4_);
    fd4_ = open_socket(AF_INET, SOCK_RAW);
    if (fd4_ >= 0 && filter_raw(fd4_, AF_INET)) {
        access_ = EchoAccess::raw;
        // Both families carry this one identifier.
        id4_ = id6_ = random_identifier();
        fd6_ = open_socket(AF_INET6, SOCK_RAW);
        if (fd6_ >= 0 && !filter_raw(fd6_, AF_INET6))
            close_fd(fd6_);
        return access_;
    }
    close_fd(fd4_);
    why_not = not_permitted_text();
    return access_;
}

bool EchoSockets::send(const EchoAddress& to, std::uint16_t sequence,
                       const std::array<unsigned char, kEchoPayloadBytes>& payload) {
    const int fd = to.v6 ? fd6_ : fd4_;
    if (fd < 0)
        return false;
    // Zero-filled, so the code byte and the checksum field are 0 while the checksum is summed.
    unsigned char packet[kHeaderBytes + kEchoPayloadBytes] = {};
    const std::uint16_t id = identifier(to.v6);
    packet[0] = to.v6 ? kEchoRequest6 : kEchoRequest4;
    packet[4] = static_cast<unsigned char>(id >> 8);
    packet[5] = static_cast<unsigned char>(id & 0xff);
    packet[6] = static_cast<unsigned char>(sequence >> 8);
    packet[7] = static_cast<unsigned char>(sequence & 0xff);
    std::memcpy(packet + kHeaderBytes, payload.data(), payload.size());
    // The kernel sums ICMPv6 and datagram requests itself; a raw IPv4 request needs its own.
    if (!to.v6 && access_ == EchoAccess::raw) {
        const std::uint16_t sum = checksum(packet, sizeof packet);
        packet[2] = static_cast<unsigned char>(sum >> 8);
        packet[3] = static_cast<unsigned char>(sum & 0xff);
    }
    sockaddr_storage address{};
    socklen_t size = 0;
    if (to.v6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, to.bytes.data(), 16);
        size = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, to.bytes.data(), 4);
        size = sizeof in;
    }
    ssize_t sent;
    do {
        // MSG_DONTWAIT turns a full buffer into a failure instead of a wait; a short send also
        // counts as failed.
        sent = sendto(fd, packet, sizeof packet, MSG_DONTWAIT,
                      reinterpret_cast<sockaddr*>(&address), size);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof packet);
}

// 1: an echo reply was read; 0: a packet that is none was dropped; -1: nothing more to read.
int EchoSockets::read_one(int fd, bool v6, EchoReply& reply) {
    unsigned char packet[2048];
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    const ssize_t got = recvfrom(fd, packet, sizeof packet, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
    // An interrupted read counts as a dropped packet, so receive's loop reads again.
    if (got < 0 && errno == EINTR)
        return 0;
    // EAGAIN (nothing left), any other error or an empty datagram ends the reading.
    if (got <= 0)
        return -1;
    std::size_t start = 0;
    const auto size = static_cast<std::size_t>(got);
    // A raw IPv4 socket hands over the IP header as well.
    if (!v6 && access_ == EchoAccess::raw) {
        // The low nibble of the first byte counts 32-bit words: 0x45 gives 5 × 4 = 20 header
        // bytes.
        start = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        if ((packet[0] >> 4) != 4 || start < 20)
            return 0;
    }
    // With a 20-byte IP header, at least 28 bytes are needed.
    if (size < start + kHeaderBytes)
        return 0;
    const unsigned char* icmp = packet + start;
    if (icmp[0] != (v6 ? kEchoReply6 : kEchoReply4) || icmp[1] != 0)
        return 0;
    if (!to_address(from, reply.source))
        return 0;
    reply.identifier = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
    reply.sequence = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
    // A 64-byte ICMP reply leaves 56 payload bytes, clipped to 16; a shorter payload gives a
    // smaller size.
    reply.payload_size = std::min(size - start - kHeaderBytes, kEchoPayloadBytes);
    std::memcpy(reply.payload.data(), icmp + kHeaderBytes, reply.payload_size);
    return 1;
}

bool EchoSockets::receive(EchoReply& reply, int wait_ms) {
    // The wake pipe comes first, so a wake wins over replies that are waiting.
    pollfd fds[3] = {{wake_read_, POLLIN, 0}, {fd4_, POLLIN, 0}, {fd6_, POLLIN, 0}};
    // Negative descriptors are skipped by poll.
    const int ready = poll(fds, 3, wait_ms);
    // Zero is a timeout and negative is an error of poll; both give false.
    if (ready <= 0)
        return false;
    if (fds[0].revents != 0) {
        char drain[64];
        // Reads until the nonblocking pipe is empty, so the next receive does not return at once.
        while (read(wake_read_, drain, sizeof drain) > 0) {
        }
        return false;
    }
    for (int i = 1; i < 3; ++i) {
        if (fds[i].revents == 0)
            continue;
        // Everything waiting is read; what is not an echo reply is dropped on the way.
        int got = 0;
        // Skips packets that are not replies until a reply (1) or an empty socket (-1); when IPv4
        // has none, IPv6 is tried. Index 2 is the IPv6 socket.
        while ((got = read_one(fds[i].fd, i == 2, reply)) == 0) {
        }
        if (got > 0)
            return true;
    }
    return false;
}

void EchoSockets::wake() {
    const char byte = 1;
    // A full pipe already holds a pending wake, so the result is ignored.
    ssize_t ignored = write(wake_write_, &byte, 1);
    (void)ignored;
}

bool parse_echo_address(const char* text, EchoAddress& address) {
    address = EchoAddress{};
    if (inet_pton(AF_INET, text, address.bytes.data()) == 1)
        return true;
    // The v6 flag is set only for the second try, so a text that neither form parses leaves it
    // set.
    address.v6 = true;
    return inet_pton(AF_INET6, text, address.bytes.data()) == 1;
}

bool resolve_echo_address(const char* host, EchoAddress& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Limiting the socket type gives one entry per address instead of one per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr)
        return false;
    sockaddr_storage first{};
    std::memcpy(&first, list->ai_addr, std::min<std::size_t>(list->ai_addrlen, sizeof first));
    freeaddrinfo(list);
    // The first entry's family decides v6; a family other than IPv4 or IPv6 gives false.
    return to_address(first, address);
}

}  // namespace hv::platform
