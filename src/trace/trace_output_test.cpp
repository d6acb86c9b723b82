/*
 * Checks both parsers against captured tool outputs and checks path_line against each text it
 * produces. Each case pairs an output with the Expect fields it must yield, and expect_result
 * compares them field by field, tagging any failure with the case name. Helpers build long runs of
 * silent hops and CR LF line ends so the cases stay short.
 */
#include "trace/trace_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::trace {
namespace {

// The findings a case expects, in TraceResult's order, leaving out max_hops, which expect_result
// checks against the 15 every call here passes.
struct Expect {
    int last_hop;
    const char* address;
    int silent_hop;
    bool reached;
    bool hops_seen;
};

// Streaming the case name into each expectation names the failing case in the test report.
void expect_result(const TraceResult& got, const Expect& want, const std::string& name) {
    EXPECT_EQ(got.last_hop, want.last_hop) << name;
    EXPECT_EQ(got.last_address, want.address) << name;
    EXPECT_EQ(got.silent_hop, want.silent_hop) << name;
    EXPECT_EQ(got.reached, want.reached) << name;
    EXPECT_EQ(got.hops_seen, want.hops_seen) << name;
    EXPECT_EQ(got.max_hops, 15) << name;
}

// Single-digit hops get a leading space, matching tracepath's right-aligned column, so hops 4 to
// 15 give twelve "no reply" lines.
std::string silent_tracepath_hops(int from, int to) {
    std::string out;
    for (int hop = from; hop <= to; ++hop)
        out += (hop < 10 ? " " : "") + std::to_string(hop) + ":  no reply\n";
    return out;
}

// Outputs come as tracepath prints them, hops right-aligned and some lines padded with trailing
// spaces.
TEST(ParseTracepath, RealOutputs) {
    struct Case {
        const char* name;
        std::string output;
        Expect want;
    };
    // The hop seen on two lines counts once, and "[LOCALHOST]", "Resume:" and "Too many hops:"
    // lines record nothing. The "cut short" output reads like any other, since only path_line
    // learns of the cut. "!H" after an address is not "reached", so that case stops unreached at
    // hop 1. A resolver error and "send failed" leave no hop at all, so hops_seen is false;
    // all-silent output instead gives last_hop 0 with silent_hop 1.
    const std::vector<Case> cases = {
        {"reached, a hop on two lines",
         " 1?: [LOCALHOST]                      pmtu 1500\n"
         " 1:  192.168.1.1                                           0.512ms \n"
         " 1:  192.168.1.1                                           0.401ms \n"
         " 2:  10.0.0.1                                              1.870ms asymm  3 \n"
         " 3:  10.0.0.9                                              2.020ms reached\n"
         "     Resume: pmtu 1500 hops 3 back 3 \n",
         {3, "10.0.0.9", 0, true, true}},
        {"silent to the end: too many hops",
         " 1?: [LOCALHOST]                      pmtu 1500\n"
         " 1:  192.168.1.1                                           0.512ms \n"
         " 2:  10.0.0.1                                              1.870ms pmtu 1400\n"
         " 3:  10.20.0.1                                             5.100ms \n" +
             silent_tracepath_hops(4, 15) +
             "     Too many hops: pmtu 1400\n"
             "     Resume: pmtu 1400 \n",
         {3, "10.20.0.1", 4, false, true}},
        {"a silent hop before the last answering one is passed over",
         " 1?: [LOCALHOST]                      pmtu 1500\n"
         " 1:  192.168.1.1                                           0.512ms \n"
         " 2:  no reply\n"
         " 3:  10.20.0.1                                             5.100ms \n"
         " 4:  no reply\n"
         " 5:  no reply\n",
         {3, "10.20.0.1", 4, false, true}},
        {"cut short by the time limit",
         " 1?: [LOCALHOST]                      pmtu 1500\n"
         " 1:  192.168.1.1                                           0.512ms \n"
         " 2:  10.0.0.1                                              1.870ms \n",
         {2, "10.0.0.1", 0, false, true}},
        {"unreachable, reported by the monitor's own address",
         " 1?: [LOCALHOST]                      pmtu 1500\n"
         " 1:  10.9.0.1                                            3071.645ms !H\n"
         "     Resume: pmtu 1500\n",
         {1, "10.9.0.1", 0, false, true}},
        {"no hop answered",
         " 1?: [LOCALHOST]                      pmtu 1500\n" + silent_tracepath_hops(1, 15) +
             "     Too many hops: pmtu 1500\n",
         {0, "", 1, false, true}},
        {"IPv6, reached",
         " 1?: [LOCALHOST]                        0.011ms pmtu 1500\n"
         " 1:  2001:db8::1                                           0.400ms \n"
         " 2:  2001:db8:1::9                                         0.900ms reached\n"
         "     Resume: pmtu 1500 hops 2 back 2 \n",
         {2, "2001:db8:1::9", 0, true, true}},
        {"the name does not resolve",
         "tracepath: db1.example: Name or service not known\n",
         {0, "", 0, false, false}},
        {"send failed", " 1:  send failed\n     Resume: pmtu 65535\n", {0, "", 0, false, false}},
        {"nothing", "", {0, "", 0, false, false}},
    };
    // Every case goes through parse_tracepath with 15 as max_hops.
    for (const Case& c : cases)
        expect_result(parse_tracepath(c.output, 15), c.want, c.name);
}

// Puts a CR before each LF, giving Windows line ends; the word split treats the CR as whitespace,
// so the last address on each line still matches exactly.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Writes every hop from `from` to `to` as three '*' followed by `words`. The parser never reads
// those trailing words, so any language's message yields a silent hop. Single-digit hops get two
// leading spaces, the others one.
std::string silent_tracert_hops(int from, int to, const char* words) {
    std::string out;
    for (int hop = from; hop <= to; ++hop)
        out += (hop < 10 ? "  " : " ") + std::to_string(hop) + "     *        *        *     " +
               words + "\n";
    return out;
}

// Each case gives the target as tracert received it, either a name or an address.
TEST(ParseTracert, RealOutputsInSeveralLanguages) {
    struct Case {
        const char* name;
        const char* target;
        std::string output;
        Expect want;
    };
    // The headings differ by language and never start with a number, so they are skipped apart
    // from a bracketed address, and the name targets are reached only through it. "12ms" exercises
    // a unit attached to the number. The German silent-hop messages differ in their non-ASCII
    // bytes. The "reports:" line has an address with no tries before it and counts as an answer
    // from hop 2.
    const std::vector<Case> cases = {
        {"English, reached",
         "10.0.0.9",
         "\nTracing route to 10.0.0.9 over a maximum of 15 hops\n\n"
         "  1    <1 ms    <1 ms    <1 ms  192.168.1.1\n"
         "  2     4 ms     3 ms     5 ms  10.0.0.1\n"
         "  3    12 ms    11 ms    12 ms  10.0.0.9\n\n"
         "Trace complete.\n",
         {3, "10.0.0.9", 0, true, true}},
        {"English, a name, silent to the end",
         "db1.example.net",
         "\nTracing route to db1.example.net [10.0.0.9]\nover a maximum of 15 hops:\n\n"
         "  1    <1 ms    <1 ms    <1 ms  192.168.1.1\n"
         "  2     4 ms     *        5 ms  10.0.0.1\n" +
             silent_tracert_hops(3, 15, "Request timed out.") + "\nTrace complete.\n",
         {2, "10.0.0.1", 3, false, true}},
        {"English, a name, reached",
         "db1.example.net",
         "\nTracing route to db1.example.net [10.0.0.9]\nover a maximum of 15 hops:\n\n"
         "  1    <1 ms    <1 ms    <1 ms  192.168.1.1\n"
         "  2    12ms     11ms     12ms   10.0.0.9\n\nTrace complete.\n",
         {2, "10.0.0.9", 0, true, true}},
        {"English, unreachable reported",
         "10.0.0.9",
         "\nTracing route to 10.0.0.9 over a maximum of 15 hops\n\n"
         "  1    <1 ms    <1 ms    <1 ms  192.168.1.1\n"
         "  2  10.0.0.1  reports: Destination net unreachable.\n\nTrace complete.\n",
         {2, "10.0.0.1", 0, false, true}},
        {"German, a silent hop before the last answering one",
         "10.0.0.9",
         "\nRoutenverfolgung zu 10.0.0.9 \xc3\xbc"
         "ber maximal 15 Hops\n\n"
         "  1    <1 ms    <1 ms    <1 ms  192.168.178.1\n" +
             silent_tracert_hops(2, 2,
                                 "Zeit\xc3\xbc"
                                 "berschreitung der Anforderung.") +
             "  3    15 ms    14 ms    16 ms  10.0.0.1\n" +
             silent_tracert_hops(4, 15,
                                 "Zeit\x81"
                                 "berschreitung der Anforderung.") +
             "\nAblaufverfolgung beendet.\n",
         {3, "10.0.0.1", 4, false, true}},
        {"German, a name, reached, with CR LF",
         "db1",
         crlf("\nRoutenverfolgung zu db1 [10.0.0.9]\n\xfc"
              "ber maximal 15 Abschnitte:\n\n"
              "  1    <1 ms    <1 ms    <1 ms  192.168.178.1\n"
              "  2     3 ms     *        3 ms  10.0.0.9\n\nAblaufverfolgung beendet.\n"),
         {2, "10.0.0.9", 0, true, true}},
        {"French, no hop answered",
         "10.0.0.9",
         "\nD\xc3\xa9termination de l'itin\xc3\xa9raire vers 10.0.0.9 avec un maximum de 15 "
         "sauts.\n\n" +
             silent_tracert_hops(1, 15,
                                 "D\xc3\xa9lai d'attente de la demande d\xc3\xa9pass\xc3\xa9.") +
             "\nItin\xc3\xa9raire d\xc3\xa9termin\xc3\xa9.\n",
         {0, "", 1, false, true}},
        {"IPv6, reached",
         "2001:db8:1::9",
         "\nTracing route to 2001:db8:1::9 over a maximum of 15 hops\n\n"
         "  1    <1 ms    <1 ms    <1 ms  2001:db8::1\n"
         "  2     1 ms     1 ms     1 ms  2001:db8:1::9\n\nTrace complete.\n",
         {2, "2001:db8:1::9", 0, true, true}},
        {"unknown host",
         "db1",
         "Unable to resolve target system name db1.\n",
         {0, "", 0, false, false}},
    };
    // The same max_hops of 15 as in the tracepath cases.
    for (const Case& c : cases)
        expect_result(parse_tracert(c.output, c.target, 15), c.want, c.name);
}

TEST(PathLine, Texts) {
    // Builds a TraceResult from the five fields the cases vary, with max_hops fixed at 15.
    auto result = [](int last, const char* address, int silent, bool reached, bool seen) {
        TraceResult r;
        r.last_hop = last;
        r.last_address = address;
        r.silent_hop = silent;
        r.reached = reached;
        r.hops_seen = seen;
        r.max_hops = 15;
        return r;
    };
    struct Case {
        TraceResult result;
        int cut;
        const char* line;
    };
    // The reached cases show the singular "hop" at one. The cut of 20 appears only on an unreached
    // line with hops. With no hop line at all, the cut alone picks "timed out" over "no hops in
    // the output".
    const std::vector<Case> cases = {
        {result(4, "10.0.0.9", 0, true, true), 0, "Path: reached 10.0.0.9 in 4 hops"},
        {result(1, "10.0.0.9", 0, true, true), 0, "Path: reached 10.0.0.9 in 1 hop"},
        {result(3, "10.0.0.1", 4, false, true), 0,
         "Path: last answering hop 3 (10.0.0.1) of 15; hop 4 silent"},
        {result(3, "10.0.0.1", 4, false, true), 20,
         "Path: last answering hop 3 (10.0.0.1) of 15; hop 4 silent; cut short at 20 s"},
        {result(1, "10.9.0.1", 0, false, true), 0, "Path: last answering hop 1 (10.9.0.1) of 15"},
        {result(0, "", 1, false, true), 0, "Path: no hop answered of 15; hop 1 silent"},
        {result(0, "", 0, false, false), 20, "Path: not traced (timed out)"},
        {result(0, "", 0, false, false), 0, "Path: not traced (no hops in the output)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_line(c.result, c.cut), c.line);
    // not_traced_line only wraps its reason, whatever that reason names.
    EXPECT_EQ(not_traced_line("tracepath not found"), "Path: not traced (tracepath not found)");
}

}  // namespace
}  // namespace hv::trace
