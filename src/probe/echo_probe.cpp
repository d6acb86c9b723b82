#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "config/host_text.h"
#include "platform/echo_socket.h"
#include "platform/stop.h"
#include "probe/echo_book.h"
#include "probe/probes.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

// Requests of one host go out a second apart, as ping sends them; the requests of different
// hosts are not spaced at all (see the README on the request rate).
constexpr auto kRequestSpacing = 1s;
// How often a waiting check looks at the stop request.
constexpr auto kStopLook = 100ms;

std::array<unsigned char, platform::kEchoPayloadBytes> instance_token() {
    std::array<unsigned char, platform::kEchoPayloadBytes> token{};
    std::random_device random;
    for (std::size_t i = 0; i < token.size(); i += 4) {
        const unsigned int word = random();
        for (std::size_t j = 0; j < 4 && i + j < token.size(); ++j)
            token[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    return token;
}

// The look-up of a name, which may outlive the check that started it.
struct NameLookup {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    bool resolved = false;
    platform::EchoAddress address;
};

enum class Resolution { resolved, failed, timed_out };

// The system resolver has no time limit of its own: the look-up runs on a thread of its own
// and the check waits for it at most `timeoutsec` seconds.
Resolution resolve_within(const char* host, int timeoutsec, platform::EchoAddress& address) {
    if (platform::parse_echo_address(host, address))
        return Resolution::resolved;
    auto lookup = std::make_shared<NameLookup>();
    try {
        std::thread([lookup, name = std::string(host)] {
            platform::EchoAddress found;
            const bool ok = platform::resolve_echo_address(name.c_str(), found);
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->resolved = ok;
            lookup->address = found;
            lookup->done = true;
            lookup->done_signal.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return platform::resolve_echo_address(host, address) ? Resolution::resolved
                                                             : Resolution::failed;
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->done_signal.wait_for(lock, std::chrono::seconds(timeoutsec),
                                      [&] { return lookup->done; }))
        return Resolution::timed_out;
    address = lookup->address;
    return lookup->resolved ? Resolution::resolved : Resolution::failed;
}

// This instance's echo sockets, the book of requests in flight and the one thread that reads
// every reply.
class EchoProber {
  public:
    EchoProber() : book_(instance_token()) {}
    ~EchoProber() {
        ending_ = true;
        sockets_.wake();
        if (receiver_.joinable())
            receiver_.join();
    }

    // Opens the sockets and starts the receiving thread once; empty when usable.
    std::string open() {
        std::lock_guard<std::mutex> lock(open_mutex_);
        if (opened_)
            return why_not_;
        opened_ = true;
        if (sockets_.open(why_not_) == platform::EchoAccess::none)
            return why_not_;
        try {
            receiver_ = std::thread([this] { receive_loop(); });
        } catch (const std::system_error&) {
            why_not_ = "ICMP receiving thread could not be started; using the system ping";
        }
        return why_not_;
    }

    PingResult probe(const char* host, int timeoutsec, int pingcount, StatusText& status);

  private:
    void receive_loop() {
        platform::EchoReply reply;
        while (!ending_) {
            if (!sockets_.receive(reply, 1000))
                continue;
            if (book_.record(reply, EchoClock::now())) {
                std::lock_guard<std::mutex> lock(wait_mutex_);
                answered_.notify_all();
            }
        }
    }

    // Waits until `until`, the stop request, or (with `all`) every request of the check is
    // answered. False when the stop request came.
    bool wait(EchoCheck& check, EchoClock::time_point until, int all) {
        std::unique_lock<std::mutex> lock(wait_mutex_);
        while (true) {
            if (platform::stop_requested())
                return false;
            const auto now = EchoClock::now();
            if (now >= until || (all > 0 && book_.received(check) >= all))
                return true;
            answered_.wait_until(lock, std::min(until, now + kStopLook));
        }
    }

    platform::EchoSockets sockets_;
    EchoBook book_;
    std::thread receiver_;
    std::atomic<bool> ending_{false};
    std::mutex open_mutex_;
    bool opened_ = false;
    std::string why_not_;
    std::mutex wait_mutex_;
    std::condition_variable answered_;
};

PingResult EchoProber::probe(const char* host, int timeoutsec, int pingcount, StatusText& status) {
    PingResult result;
    platform::EchoAddress address;
    const Resolution resolution = resolve_within(host, timeoutsec, address);
    if (resolution != Resolution::resolved) {
        result.name_failed = resolution == Resolution::failed;
        return result;
    }
    EchoCheck check;
    check.target = address;
    check.identifier = sockets_.identifier(address.v6);
    const auto start = EchoClock::now();
    bool stopped = false;
    for (int i = 0; i < pingcount && !stopped; ++i) {
        const auto when = start + i * kRequestSpacing;
        if (i > 0 && !wait(check, when, 0)) {
            stopped = true;
            break;
        }
        const std::uint16_t sequence = book_.book_request(check, EchoClock::now());
        if (sequence != 0)
            sockets_.send(address, sequence, book_.payload());
    }
    if (!stopped) {
        // As ping -W: the wait for replies starts with the last request.
        const auto deadline = EchoClock::now() + std::chrono::seconds(timeoutsec);
        book_.close_at(check, deadline);
        stopped = !wait(check, deadline, pingcount);
    }
    book_.withdraw(check);
    if (stopped) {
        result.interrupted = true;
        return result;
    }
    result = echo_result(check);
    if (result.replies > 0)
        status.format("Ping OK %s received=%d/%d", host, result.replies, pingcount);
    return result;
}

EchoProber& echo_prober() {
    static EchoProber prober;
    return prober;
}

}  // namespace

std::string open_echo_probe() {
    return echo_prober().open();
}

PingResult echo_probe(const char* host, int timeoutsec, int pingcount, StatusText& status) {
    if (host == nullptr || !is_usable_host(host))
        return {};
    if (!echo_prober().open().empty())
        return ping_probe(host, timeoutsec, pingcount, status);
    return echo_prober().probe(host, timeoutsec, pingcount, status);
}

}  // namespace hv
