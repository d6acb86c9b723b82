/*
 * Checks the two readers of ping_rtt against real and crafted ping output, one table of cases per
 * reader: average_rtt_us for the plain mean of every reply time, reply_rtt_stats for count,
 * median, slowest, jitter and summed seconds. Each row runs under SCOPED_TRACE with its name, so a
 * failure names the case that broke.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "probe/ping_rtt.h"

namespace hv {
namespace {

// The mean is rounded down: (30 + 41) / 2 gives 35 microseconds. The "time 1001ms" of the
// statistics line has neither "=" nor "<1ms" after "time", so it adds nothing. In the Windows
// case, 3000 and 500 give 1750. The "Minimum = 0ms" summary holds no "time", so it never counts.
TEST(AverageRtt, ReadsTheReplyTimesOfEachPing) {
    struct Case {
        const char* name;
        std::string_view output;
        // Expected mean in microseconds; -1 when no "time" is followed by a readable time.
        std::int64_t rtt_us;
    };
    // "time=ms" and "time=.ms" give read_ms no digit at all, so both return -1 and the mean stays
    // unset.
    const Case cases[] = {
        {"iputils replies",
         "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
         "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.030 ms\n"
         "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.041 ms\n\n"
         "--- 127.0.0.1 ping statistics ---\n"
         "2 packets transmitted, 2 received, 0% packet loss, time 1001ms\n"
         "rtt min/avg/max/mdev = 0.030/0.035/0.041/0.005 ms\n",
         35},
        {"iputils whole milliseconds",
         "icmp_seq=1 ttl=52 time=12 ms\nicmp_seq=2 ttl=52 time=14 ms\n", 13000},
        {"Windows replies",
         "Reply from 192.0.2.7: bytes=32 time=3ms TTL=128\r\n"
         "Reply from 192.0.2.7: bytes=32 time<1ms TTL=128\r\n"
         "    Minimum = 0ms, Maximum = 3ms, Average = 1ms\r\n",
         1750},
        {"no replies", "3 packets transmitted, 0 received, 100% packet loss, time 2040ms\n", -1},
        {"empty", "", -1},
        {"time= without a unit", "time=12 ttl=1\n", -1},
        {"time= without digits", "time=ms time=.ms\n", -1},
        {"hostile huge value is cut to an hour", "time=99999999999999999999999999 ms\n",
         3'600'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(average_rtt_us(c.output), c.rtt_us);
    }
}

// Real outputs of iputils and of Windows in English and German, with lost requests and
// duplicates, and texts that only look like replies.
TEST(ReplyRttStats, MedianMaxJitterAndSumOfTheReplies) {
    // Each row lists the expected field of RttStats in the order the struct declares them.
    struct Case {
        const char* name;
        std::string_view output;
        int count;
        std::int64_t median_us, max_us, jitter_us;
        // Checked with EXPECT_NEAR, since summing microseconds and dividing by 1e6 gives a double
        // that need not match a literal exactly.
        double sum_seconds;
    };
    // Worked first case: 30, 41, 52 and 35 sort to 30, 35, 41, 52, so the median is (35 + 41) / 2
    // = 38. The steps 11, 11 and 17 make 39, and 39 / 3 gives a jitter of 13. The sum is 158
    // microseconds. In the Windows English case, 12000, 15000 and 500 give a median of 12000 and a
    // jitter of (3000 + 14500) / 2 = 8750. In the German case, "Zielhost nicht erreichbar" has a
    // colon but no time. The last rows fail on distinct rules: two times on one line, no colon,
    // and "msec", where a letter follows "ms".
    const Case cases[] = {
        {"iputils, an even count: the mean of the middle two",
         "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
         "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.030 ms\n"
         "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.041 ms\n"
         "64 bytes from 127.0.0.1: icmp_seq=3 ttl=64 time=0.052 ms\n"
         "64 bytes from 127.0.0.1: icmp_seq=4 ttl=64 time=0.035 ms\n\n"
         "--- 127.0.0.1 ping statistics ---\n"
         "4 packets transmitted, 4 received, 0% packet loss, time 3060ms\n"
         "rtt min/avg/max/mdev = 0.030/0.039/0.052/0.008 ms\n",
         4, 38, 52, 13, 0.000158},
        {"iputils with a loss and a duplicate that does not count",
         "PING 192.0.2.7 (192.0.2.7) 56(84) bytes of data.\n"
         "64 bytes from 192.0.2.7: icmp_seq=1 ttl=57 time=10.4 ms\n"
         "64 bytes from 192.0.2.7: icmp_seq=1 ttl=57 time=90.9 ms (DUP!)\n"
         "64 bytes from 192.0.2.7: icmp_seq=3 ttl=57 time=14.2 ms\n"
         "64 bytes from 192.0.2.7: icmp_seq=4 ttl=57 time=11 ms\n\n"
         "--- 192.0.2.7 ping statistics ---\n"
         "4 packets transmitted, 3 received, +1 duplicates, 25% packet loss, time 3004ms\n"
         "rtt min/avg/max/mdev = 10.400/11.866/14.200/1.658 ms\n",
         3, 11000, 14200, 3500, 0.0356},
        {"iputils, one reply: no jitter", "64 bytes from ::1: icmp_seq=1 ttl=64 time=0.045 ms\n", 1,
         45, 45, -1, 0.000045},
        {"Windows English with a timeout and time<1ms",
         "\r\nPinging 192.0.2.7 with 32 bytes of data:\r\n"
         "Reply from 192.0.2.7: bytes=32 time=12ms TTL=56\r\n"
         "Request timed out.\r\n"
         "Reply from 192.0.2.7: bytes=32 time=15ms TTL=56\r\n"
         "Reply from 192.0.2.7: bytes=32 time<1ms TTL=56\r\n\r\n"
         "Ping statistics for 192.0.2.7:\r\n"
         "    Packets: Sent = 4, Received = 3, Lost = 1 (25% loss),\r\n"
         "Approximate round trip times in milli-seconds:\r\n"
         "    Minimum = 0ms, Maximum = 15ms, Average = 9ms\r\n",
         3, 12000, 15000, 8750, 0.0275},
        {"Windows German with a timeout and an error answer",
         "\r\nPing wird ausgef\xc3\xbchrt f\xc3\xbcr 192.0.2.7 mit 32 Bytes Daten:\r\n"
         "Antwort von 192.0.2.7: Bytes=32 Zeit=20ms TTL=56\r\n"
         "Antwort von 192.0.2.7: Bytes=32 Zeit=24ms TTL=56\r\n"
         "Zeit\xc3\xbc"
         "berschreitung der Anforderung.\r\n"
         "Antwort von 192.0.2.1: Zielhost nicht erreichbar.\r\n\r\n"
         "Ping-Statistik f\xc3\xbcr 192.0.2.7:\r\n"
         "    Pakete: Gesendet = 4, Empfangen = 3, Verloren = 1\r\n"
         "    (25% Verlust),\r\n"
         "Ca. Zeitangaben in Millisek.:\r\n"
         "    Minimum = 20ms, Maximum = 24ms, Mittelwert = 22ms\r\n",
         2, 22000, 24000, 4000, 0.044},
        {"Windows IPv6 and French",
         "Reply from ::1: time<1ms\r\n"
         "R\xc3\xa9ponse de 192.0.2.7\xc2\xa0: octets=32 temps=12 ms TTL=56\r\n",
         2, 6250, 12000, 11500, 0.0125},
        {"every request lost",
         "PING 192.0.2.7 (192.0.2.7) 56(84) bytes of data.\n\n"
         "--- 192.0.2.7 ping statistics ---\n"
         "3 packets transmitted, 0 received, 100% packet loss, time 2040ms\n",
         0, -1, -1, -1, 0},
        {"summary lines and two times on one line are no replies",
         "    Minimum = 0ms, Maximum = 3ms, Average = 1ms\n"
         "from 192.0.2.7: time=1ms time=2ms\n"
         "time=5 ms without a colon\n"
         "x: time=7msec\n",
         0, -1, -1, -1, 0},
        {"hostile huge values are cut to an hour each",
         "a: time=99999999999999999999999999 ms\na: time=99999999999999999999.9999 ms\n", 2,
         3'600'000'000, 3'600'000'000, 0, 7200},
    };
    // Every field is compared even when the count is 0, which pins the -1 and 0 defaults that
    // reply_rtt_stats returns for output without a reply.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RttStats stats = reply_rtt_stats(c.output);
        EXPECT_EQ(stats.count, c.count);
        EXPECT_EQ(stats.median_us, c.median_us);
        EXPECT_EQ(stats.max_us, c.max_us);
        EXPECT_EQ(stats.jitter_us, c.jitter_us);
        EXPECT_NEAR(stats.sum_seconds, c.sum_seconds, 1e-9);
    }
}

}  // namespace
}  // namespace hv
