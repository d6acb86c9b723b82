/*
 * Checks the book that matches ICMP echo replies to the requests in flight. A reply counts only
 * once, and only if it comes from the check's target in its family, with the check's identifier, a
 * booked sequence and the instance's full payload, no later than the check's closing time. The
 * fixture books three requests and closes the wait; each test then feeds replies through record
 * and reads them back with received or echo_result. Further tests keep two checks' sequences
 * apart, make a withdrawn check's replies count nowhere, and make the sequence counter skip 0 and
 * values still in flight when it wraps.
 */
#include "probe/echo_book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv {
namespace {

using namespace std::chrono_literals;
using platform::EchoAddress;
using platform::EchoReply;

// Every payload byte holds one value, so token(7) is this book's token and token(8) reads as the
// payload of another instance.
std::array<unsigned char, platform::kEchoPayloadBytes> token(unsigned char fill) {
    std::array<unsigned char, platform::kEchoPayloadBytes> t{};
    t.fill(fill);
    return t;
}

EchoAddress address(const char* text) {
    EchoAddress a;
    EXPECT_TRUE(platform::parse_echo_address(text, a)) << text;
    return a;
}

// The reply answers booked request number `request` with the check's identifier; at() throws when
// that request was never booked.
EchoReply reply_to(const EchoCheck& check, std::size_t request, const EchoAddress& from,
                   unsigned char fill = 7) {
    EchoReply r;
    r.source = from;
    r.identifier = check.identifier;
    r.sequence = check.sequences.at(request);
    r.payload = token(fill);
    r.payload_size = r.payload.size();
    return r;
}

// One check of three requests, a second apart, and its wait closed 3 s after the last.
struct Fixture {
    // Built with token(7), the same fill reply_to uses by default, so an unaltered reply carries
    // the matching payload.
    EchoBook book{token(7)};
    EchoCheck check;
    EchoClock::time_point t0 = EchoClock::now();
    explicit Fixture(const char* target, std::uint16_t id = 4242) {
        check.target = address(target);
        check.identifier = id;
        for (int i = 0; i < 3; ++i)
            book.book_request(check, t0 + i * 1s);
        // The last request goes out at t0 + 2 s, so closing at t0 + 5 s leaves it 3 s for its
        // reply.
        book.close_at(check, t0 + 5s);
    }
};

TEST(EchoBook, OnlyFirstTimelyEchoRepliesFromTheTargetCount) {
    struct Case {
        std::string name;
        // Applied to a valid reply to request 0, read 10 ms after its send.
        void (*spoil)(EchoReply&, EchoClock::duration&);
        bool counts;
    };
    const std::vector<Case> cases = {
        {"valid", [](EchoReply&, EchoClock::duration&) {}, true},
        {"other source",
         [](EchoReply& r, EchoClock::duration&) { r.source = address("127.0.0.9"); }, false},
        {"other family, same bytes", [](EchoReply& r, EchoClock::duration&) { r.source.v6 = true; },
         false},
        {"other identifier", [](EchoReply& r, EchoClock::duration&) { ++r.identifier; }, false},
        {"unknown sequence", [](EchoReply& r, EchoClock::duration&) { r.sequence += 100; }, false},
        {"another instance's payload",
         [](EchoReply& r, EchoClock::duration&) { r.payload = token(8); }, false},
        {"short payload", [](EchoReply& r, EchoClock::duration&) { r.payload_size = 4; }, false},
        {"at the deadline", [](EchoReply&, EchoClock::duration& at) { at = 5s; }, true},
        {"after the deadline", [](EchoReply&, EchoClock::duration& at) { at = 5s + 1us; }, false},
    };
    for (const Case& c : cases) {
        Fixture f("127.0.0.5");
        EchoReply r = reply_to(f.check, 0, f.check.target);
        // Request 0 was booked at t0, so this reply comes 10 ms after its send and well before the
        // close.
        EchoClock::duration at = 10ms;
        c.spoil(r, at);
        EXPECT_EQ(f.book.record(r, f.t0 + at), c.counts) << c.name;
        // received must agree with what record returned: one answer for a counted reply, none
        // otherwise.
        EXPECT_EQ(f.book.received(f.check), c.counts ? 1 : 0) << c.name;
    }
}

TEST(EchoBook, DuplicatesCountOnceAndRoundTripsComeFromTheSendTimes) {
    Fixture f("::1");
    EXPECT_TRUE(f.book.record(reply_to(f.check, 0, f.check.target), f.t0 + 2ms));
    // A second reply to request 0 is refused and leaves both the count and its 2 ms round trip as
    // they are.
    EXPECT_FALSE(f.book.record(reply_to(f.check, 0, f.check.target), f.t0 + 3ms));
    // Request 2 was sent at t0 + 2 s, so a reply at t0 + 2 s + 6 ms takes 6 ms. With round trips
    // of 2000 and 6000 µs, the mean and the median are 4000, the maximum is 6000, the jitter is
    // the 4000 gap between them and the sum is 0.008 s.
    EXPECT_TRUE(f.book.record(reply_to(f.check, 2, f.check.target), f.t0 + 2s + 6ms));
    PingResult result = echo_result(f.check);
    EXPECT_EQ(result.replies, 2);
    EXPECT_EQ(result.rtt_count, 2);
    EXPECT_EQ(result.rtt_us, 4000);
    EXPECT_EQ(result.rtt_median_us, 4000);
    EXPECT_EQ(result.rtt_max_us, 6000);
    EXPECT_EQ(result.rtt_jitter_us, 4000);
    EXPECT_DOUBLE_EQ(result.rtt_sum_seconds, 0.008);
}

TEST(EchoBook, NoReplyGivesNoRoundTrip) {
    Fixture f("127.0.0.5");
    PingResult result = echo_result(f.check);
    EXPECT_EQ(result.replies, 0);
    // A check without replies reports -1 for its round-trip figures.
    EXPECT_EQ(result.rtt_us, -1);
    EXPECT_EQ(result.rtt_jitter_us, -1);
}

TEST(EchoBook, TwoChecksNeverShareASequenceNorTakeEachOthersReplies) {
    EchoBook book{token(7)};
    EchoCheck a, b;
    a.target = b.target = address("127.0.0.5");
    a.identifier = b.identifier = 1;
    const auto t0 = EchoClock::now();
    book.book_request(a, t0);
    book.book_request(b, t0);
    // Both checks share a target and an identifier, so only the sequence keeps their replies
    // apart.
    ASSERT_NE(a.sequences[0], b.sequences[0]);
    EXPECT_TRUE(book.record(reply_to(a, 0, a.target), t0 + 1ms));
    EXPECT_EQ(book.received(a), 1);
    EXPECT_EQ(book.received(b), 0);
    // A withdrawn check's late reply counts nowhere.
    book.withdraw(b);
    // After withdraw, b's reply is refused rather than counted for a, which shares its target and
    // identifier.
    EXPECT_FALSE(book.record(reply_to(b, 0, b.target), t0 + 2ms));
    book.withdraw(a);
}

TEST(EchoBook, SequencesInFlightAreSkippedWhenTheCounterWraps) {
    EchoBook book{token(7)};
    EchoCheck held;
    const auto t0 = EchoClock::now();
    // `held` stays in flight through the whole loop, so its sequence must come up as the counter
    // passes it.
    const std::uint16_t first = book.book_request(held, t0);
    // Go once round the counter with checks that end at once.
    for (int i = 0; i < 0xffff; ++i) {
        EchoCheck passing;
        // 0xffff further bookings cover every other 16-bit value. probe_all sends nothing for a
        // sequence of 0, so 0 must never be handed out.
        const std::uint16_t s = book.book_request(passing, t0);
        ASSERT_NE(s, first);
        ASSERT_NE(s, 0);
        book.withdraw(passing);
    }
    book.withdraw(held);
}

}  // namespace
}  // namespace hv
