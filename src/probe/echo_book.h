// The book of echo requests in flight: which check each sequence number belongs to, and which
// replies count. No socket, no thread: the in-process probe feeds it, tests drive it directly.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/echo_socket.h"
#include "probe/probes.h"

namespace hv {

using EchoClock = std::chrono::steady_clock;

/// The echo requests of one host check. Fields are written by the book under its lock.
struct EchoCheck {
    platform::EchoAddress target;
    std::uint16_t identifier = 0;  ///< what replies must carry (see EchoSockets::identifier)
    std::vector<std::uint16_t> sequences;     ///< one per request sent, in order
    std::vector<EchoClock::time_point> sent;  ///< when each request went out
    std::vector<std::int64_t> rtt_us;         ///< per request; -1 unanswered
    int received = 0;                         ///< distinct requests answered
    /// Replies read after this are not counted (the host's wait after its last request).
    EchoClock::time_point deadline = EchoClock::time_point::max();
};

/// Requests in flight for every check of the instance, keyed by sequence number. A reply
/// counts when its sequence number is in the book, its identifier and source are the check's,
/// its payload is this instance's, it is the first for that request and it came before the
/// check's deadline. Thread-safe.
class EchoBook {
  public:
    explicit EchoBook(const std::array<unsigned char, platform::kEchoPayloadBytes>& payload)
        : payload_(payload) {}

    /// The payload every request carries: a token of this instance.
    const std::array<unsigned char, platform::kEchoPayloadBytes>& payload() const {
        return payload_;
    }

    /// Books the next request of `check`, sent at `when`; returns its sequence number, one
    /// that no other request in the book holds; 0 (nothing booked) when every number is taken.
    std::uint16_t book_request(EchoCheck& check, EchoClock::time_point when);

    /// Sets the time after which replies for `check` no longer count.
    void close_at(EchoCheck& check, EchoClock::time_point deadline);

    /// Takes a reply read at `now`; true when it counted (a check changed).
    bool record(const platform::EchoReply& reply, EchoClock::time_point now);

    /// Removes every request of `check` from the book; later replies to them count nowhere.
    void withdraw(EchoCheck& check);

    /// Replies answered so far for `check`, read under the lock.
    int received(const EchoCheck& check);

  private:
    struct Entry {
        EchoCheck* check;
        std::size_t index;
    };
    std::mutex mutex_;
    std::unordered_map<std::uint16_t, Entry> in_flight_;
    std::uint16_t next_sequence_ = 1;
    std::array<unsigned char, platform::kEchoPayloadBytes> payload_;
};

/// The verdict of a finished check: the reply count and the round-trip figures of the replies,
/// as ping_probe reports them from ping's output.
PingResult echo_result(const EchoCheck& check);

}  // namespace hv
