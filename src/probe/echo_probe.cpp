#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "config/host_text.h"
#include "output/sinks.h"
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

// The system resolver has no time limit of its own: a name's look-up runs on a thread of its
// own, and the check waits for it until its deadline. An address text needs no look-up.
std::shared_ptr<NameLookup> start_lookup(const char* host) {
    auto lookup = std::make_shared<NameLookup>();
    if (platform::parse_echo_address(host, lookup->address)) {
        lookup->done = lookup->resolved = true;
        return lookup;
    }
    auto run = [lookup, name = std::string(host)] {
        platform::EchoAddress found;
        const bool ok = platform::resolve_echo_address(name.c_str(), found);
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->resolved = ok;
        lookup->address = found;
        lookup->done = true;
        lookup->done_signal.notify_all();
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        run();  // no thread to spare: resolve here, without the bound, rather than not at all
    }
    return lookup;
}

enum class Resolution { resolved, failed, timed_out };

Resolution finish_lookup(NameLookup& lookup, EchoClock::time_point deadline,
                         platform::EchoAddress& address) {
    std::unique_lock<std::mutex> lock(lookup.mutex);
    if (!lookup.done_signal.wait_until(lock, deadline, [&] { return lookup.done; }))
        return Resolution::timed_out;
    address = lookup.address;
    return lookup.resolved ? Resolution::resolved : Resolution::failed;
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

    // Opens the sockets and starts the receiving thread once; empty when usable, else the
    // reason, told on the console and in the event log.
    std::string open() {
        std::lock_guard<std::mutex> lock(open_mutex_);
        if (opened_)
            return why_not_;
        opened_ = true;
        if (sockets_.open(why_not_) != platform::EchoAccess::none) {
            try {
                receiver_ = std::thread([this] { receive_loop(); });
            } catch (const std::system_error&) {
                why_not_ = "ICMP receiving thread could not be started; using the system ping";
            }
        }
        // Said once, whenever the first check asks: at the start, or after a reload that
        // chose the probe.
        if (!why_not_.empty()) {
            console_print("%s\n\n", why_not_.c_str());
            log_event("%s", why_not_.c_str());
        }
        return why_not_;
    }

    void probe_all(std::span<const EchoTarget> targets, int pingcount,
                   std::span<PingResult> results, std::span<StatusText> statuses);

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

    // Waits until `until`, or with `answers` until every check has that many answers or has
    // passed its deadline. False when the stop request came.
    bool wait(std::span<EchoCheck> checks, std::span<const bool> active,
              EchoClock::time_point until, int answers) {
        std::unique_lock<std::mutex> lock(wait_mutex_);
        while (!platform::stop_requested()) {
            const auto now = EchoClock::now();
            auto next = until;
            bool done = true;
            for (std::size_t i = 0; answers > 0 && i < checks.size(); ++i) {
                if (!active[i] || book_.received(checks[i]) >= answers || now > checks[i].deadline)
                    continue;
                done = false;
                next = std::min(next, checks[i].deadline);
            }
            if ((answers > 0 && done) || now >= until)
                return true;
            answered_.wait_until(lock, std::min(next, now + kStopLook));
        }
        return false;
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

void EchoProber::probe_all(std::span<const EchoTarget> targets, int pingcount,
                           std::span<PingResult> results, std::span<StatusText> statuses) {
    const std::size_t n = targets.size();
    std::vector<EchoCheck> checks(n);
    std::unique_ptr<bool[]> active(new bool[n]());
    std::span<const bool> is_active(active.get(), n);
    const auto start = EchoClock::now();
    {
        std::vector<std::shared_ptr<NameLookup>> lookups(n);
        for (std::size_t i = 0; i < n; ++i)
            results[i] = PingResult{};
        for (std::size_t i = 0; i < n; ++i) {
            if (targets[i].host != nullptr && is_usable_host(targets[i].host))
                lookups[i] = start_lookup(targets[i].host);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!lookups[i])
                continue;
            const auto deadline = start + std::chrono::seconds(targets[i].timeoutsec);
            const Resolution r = finish_lookup(*lookups[i], deadline, checks[i].target);
            results[i].name_failed = r == Resolution::failed;
            active[i] = r == Resolution::resolved;
            checks[i].identifier = sockets_.identifier(checks[i].target.v6);
        }
    }
    const auto first_send = EchoClock::now();
    bool stopped = false;
    for (int k = 0; k < pingcount && !stopped; ++k) {
        if (k > 0 && !wait(checks, is_active, first_send + k * kRequestSpacing, 0)) {
            stopped = true;
            break;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!active[i])
                continue;
            const std::uint16_t sequence = book_.book_request(checks[i], EchoClock::now());
            if (sequence != 0)
                sockets_.send(checks[i].target, sequence, book_.payload());
        }
    }
    if (!stopped) {
        // As ping -W: each host's wait for replies starts with its last request.
        const auto now = EchoClock::now();
        auto last = now;
        for (std::size_t i = 0; i < n; ++i) {
            const auto deadline = now + std::chrono::seconds(targets[i].timeoutsec);
            book_.close_at(checks[i], deadline);
            last = std::max(last, deadline);
        }
        stopped = !wait(checks, is_active, last, pingcount);
    }
    for (std::size_t i = 0; i < n; ++i) {
        book_.withdraw(checks[i]);
        if (!active[i])
            continue;
        if (stopped) {
            results[i].interrupted = true;
            continue;
        }
        results[i] = echo_result(checks[i]);
        if (results[i].replies > 0)
            statuses[i].format("Ping OK %s received=%d/%d", targets[i].host, results[i].replies,
                               pingcount);
    }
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
    const EchoTarget target{host, timeoutsec};
    PingResult result;
    echo_prober().probe_all({&target, 1}, pingcount, {&result, 1}, {&status, 1});
    return result;
}

void echo_probe_all(std::span<const EchoTarget> targets, int pingcount,
                    std::span<PingResult> results, std::span<StatusText> statuses) {
    echo_prober().probe_all(targets, pingcount, results, statuses);
}

}  // namespace hv
