/*
 * Exercises load_monitor_config and link_parents by writing text to a scratch file, loading it
 * into fresh settings and a fresh host table, and comparing the fields that come back. Most tests
 * walk a table of cases through the `load` helper, which also fails any case that prints to
 * standard output. Tests that expect a message call load_monitor_config directly, so they can
 * capture and compare what it prints. Together they cover defaults, clamping and saturation of
 * numbers, text values, per-host keys, table and text limits, file encodings, parent links and
 * quality rules.
 */
#include "config/monitor_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/instance.h"
#include "scratch.h"

namespace hv {
namespace {

// The table is owned through a unique_ptr, so returning a Loaded moves the pointer and not the
// table.
struct Loaded {
    MonitorLoadResult result;
    MonitorSettings settings;
    std::unique_ptr<HostTable> table = std::make_unique<HostTable>();
};

// The scratch directory is removed on return, after loading has finished. Because stdout must stay
// empty, only inputs that load silently belong here.
Loaded load(const std::string& text) {
    test::ScratchDir dir;
    Loaded loaded;
    testing::internal::CaptureStdout();
    loaded.result =
        load_monitor_config(loaded.settings, *loaded.table, dir.write("config.txt", text).c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    return loaded;
}

// A comment line and a blank line set nothing, so every field keeps its default. The instance name
// falls back to the computer name.
TEST(LoadMonitorConfig, DefaultsForAFileWithoutKeys) {
    Loaded l = load("# nothing here\n\n");
    ASSERT_EQ(l.result, MonitorLoadResult::ok);
    EXPECT_EQ(l.settings.interval, 15);
    EXPECT_EQ(l.settings.fast_retry_interval, 4);
    EXPECT_EQ(l.settings.pingcount, 3);
    EXPECT_EQ(l.settings.workers, 2);
    EXPECT_EQ(l.settings.host_count, 0);
    EXPECT_EQ(l.settings.group_seconds, 0);
    EXPECT_EQ(l.settings.instance_name.view(), platform::computer_name());
}

// Values below a key's range fall back to the default, while values above it are clamped. For
// workers, 0 gives 2 but 51 gives 50. Numbers that overflow saturate the same way: 99999999999
// workers gives 50, and 99999999999 for interval gives INT32_MAX. Trailing text after the digits
// is accepted, so "2x" pings gives 2. Empty or non-numeric text gives the default.
TEST(LoadMonitorConfig, GlobalClampsAndSaturation) {
    struct Case {
        std::string key;
        std::string value;
        std::int32_t want;
    };
    const std::vector<Case> cases = {
        {"workers", "0", 2},
        {"workers", "51", 50},
        {"workers", "many", 2},
        {"workers", "50", 50},
        {"workers", "1", 1},
        {"workers", "99999999999", 50},
        {"workers", "-99999999999", 2},
        {"interval", "-1", 15},
        {"interval", "99999999999", INT32_MAX},
        {"fast_retry_interval", "0", 4},
        {"pingcount", "2x", 2},
        {"pingcount", "", 3},
        {"group_seconds", "30", 30},
        {"group_seconds", "300", 300},
        {"group_seconds", "301", 300},
        {"group_seconds", "-5", 0},
        {"group_seconds", "soon", 0},
    };
    for (const Case& c : cases) {
        // Each case is one line of the form key : "value".
        Loaded l = load(c.key + " : \"" + c.value + "\"\n");
        const MonitorSettings& s = l.settings;
        // Any key not tested earlier reads fast_retry_interval, so the cases may only use these
        // five keys.
        std::int32_t got = c.key == "workers"         ? s.workers
                           : c.key == "interval"      ? s.interval
                           : c.key == "pingcount"     ? s.pingcount
                           : c.key == "group_seconds" ? s.group_seconds
                                                      : s.fast_retry_interval;
        EXPECT_EQ(got, c.want) << c.key << "=" << c.value;
    }
}

// Only the exact lowercase "icmp" selects icmp. A later line replaces an earlier one, and an
// unknown value ("raw", "ICMP", empty) gives ping. A line starting with * is disabled, and probe
// after a host line still sets the global value.
TEST(LoadMonitorConfig, ProbeValues) {
    struct Case {
        std::string text;
        ProbeKind want;
    };
    const std::vector<Case> cases = {
        {"", ProbeKind::ping},
        {"probe : \"icmp\"\n", ProbeKind::icmp},
        {"probe : \"ping\"\n", ProbeKind::ping},
        {"probe : \"ICMP\"\n", ProbeKind::ping},
        {"probe : \"\"\n", ProbeKind::ping},
        {"*probe : \"icmp\"\n", ProbeKind::ping},
        {"probe : \"icmp\"\nprobe : \"raw\"\n", ProbeKind::ping},
        {"host : \"a\"\nprobe : \"icmp\"\n", ProbeKind::icmp},
    };
    for (const Case& c : cases) {
        Loaded l = load(c.text);
        EXPECT_EQ(l.settings.probe, c.want) << c.text;
    }
}

// Surrounding spaces are trimmed, but the match is case-sensitive and exact, so "Window" and
// "windows" give batch.
TEST(LoadMonitorConfig, ScheduleValues) {
    struct Case {
        std::string text;
        RoundSchedule want;
    };
    const std::vector<Case> cases = {
        {"", RoundSchedule::batch},
        {"schedule : \"window\"\n", RoundSchedule::window},
        {"schedule : \" window \"\n", RoundSchedule::window},
        {"schedule : \"batch\"\n", RoundSchedule::batch},
        {"schedule : \"Window\"\n", RoundSchedule::batch},
        {"schedule : \"windows\"\n", RoundSchedule::batch},
        {"schedule : \"\"\n", RoundSchedule::batch},
        {"*schedule : \"window\"\n", RoundSchedule::batch},
        // The last line counts, also when its value is unknown.
        {"schedule : \"window\"\nschedule : \"batch\"\n", RoundSchedule::batch},
        {"schedule : \"window\"\nschedule : \"fast\"\n", RoundSchedule::batch},
        {"host : \"a\"\nschedule : \"window\"\n", RoundSchedule::window},
    };
    for (const Case& c : cases) {
        Loaded l = load(c.text);
        EXPECT_EQ(l.settings.schedule, c.want) << c.text;
    }
}

TEST(LoadMonitorConfig, UplinksAreGlobalUsableAndAtMostFive) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    // This is 128 characters, one more than the 127 that host and instance_name keep in
    // LongTextsAreCutToTheirFields. An uplink that would be cut is dropped instead.
    const std::string long_name(128, 'a');
    const std::vector<Case> cases = {
        {"", {}},
        {"uplink : \"10.0.0.1\"\nuplink : \" gw.lan \"\n", {"10.0.0.1", "gw.lan"}},
        // Inside a host block it is still the instance's.
        {"host : \"a\"\nuplink : \"10.0.0.1\"\nhost : \"b\"\n", {"10.0.0.1"}},
        // Never pinged (an option, shell text, nothing, a text cut short): left out.
        {"uplink : \"-f\"\nuplink : \"a b\"\nuplink : \"\"\nuplink : \"" + long_name +
             "\"\nuplink : \"r1\"\n",
         {"r1"}},
        {"*uplink : \"10.0.0.1\"\n", {}},
        {"uplink : \"u1\"\nuplink : \"u2\"\nuplink : \"u3\"\nuplink : \"u4\"\n"
         "uplink : \"u5\"\nuplink : \"u6\"\n",
         {"u1", "u2", "u3", "u4", "u5"}},
    };
    for (const Case& c : cases) {
        Loaded l = load(c.text);
        std::vector<std::string> got;
        // Only the first uplink_count entries are filled, so the loop reads no further.
        for (int i = 0; i < l.settings.uplink_count; ++i)
            got.emplace_back(l.settings.uplinks[static_cast<std::size_t>(i)].view());
        EXPECT_EQ(got, c.want) << c.text;
    }
}

// Worked values for host 1: timeoutsec 0 gives the default 3, the second alertcount (6) wins, and
// remind_minutes 20000 clamps to 10080. The second "a" gets its own record with every default.
// "host=" without spaces still opens host 3, where -4 and "x" fall back to the defaults and
// remind_minutes 0 is kept. interval and instance_name set the global settings even inside a host
// block.
TEST(LoadMonitorConfig, PerHostKeysActOnTheMostRecentHost) {
    Loaded l = load(
        "timeoutsec : \"9\"\n"  // before any host: ignored
        "host : \"a\"\n"
        "timeoutsec : \"0\"\n"
        "alertcount : \"5\"\n"
        "alertcount : \"6\"\n"
        "pinglossmsg : \"down!\"\n"
        "tcpfallback : \"no\"\n"
        "remind_minutes : \"20000\"\n"
        "*host : \"disabled\"\n"
        "pingbackmsg : \"up again\"\n"  // the disabled host opened nothing: still host 1
        "host : \"a\"\n"
        "interval : \"30\"\n"
        "instance_name : \"station 7\"\n"
        "host=\"b\"\n"
        "timeoutsec : \"-4\"\n"
        "alertcount : \"x\"\n"
        "remind_minutes : \"0\"\n");
    ASSERT_EQ(l.result, MonitorLoadResult::ok);
    ASSERT_EQ(l.settings.host_count, 3);
    EXPECT_EQ(l.settings.interval, 30);
    EXPECT_EQ(l.settings.instance_name.view(), "station 7");
    // at() takes 1-based host numbers.
    const HostRecord& first = l.table->at(1);
    EXPECT_EQ(first.host.view(), "a");
    EXPECT_EQ(first.timeoutsec, 3);
    EXPECT_EQ(first.alertcount, 6);
    EXPECT_EQ(first.pinglossmsg.view(), "down!");
    EXPECT_EQ(first.pingbackmsg.view(), "up again");
    EXPECT_EQ(first.tcpfallback, 0);
    EXPECT_EQ(first.remind_minutes, 10080);
    const HostRecord& second = l.table->at(2);
    EXPECT_EQ(second.host.view(), "a");
    EXPECT_EQ(second.timeoutsec, 3);
    EXPECT_EQ(second.alertcount, 20);
    EXPECT_EQ(second.tcpfallback, 1);
    EXPECT_EQ(second.remind_minutes, -1);  // the alert file's
    EXPECT_EQ(second.pinglossmsg.view(), "default");
    EXPECT_EQ(second.pingbackmsg.view(), "default");
    EXPECT_EQ(l.table->at(3).host.view(), "b");
    EXPECT_EQ(l.table->at(3).timeoutsec, 3);
    EXPECT_EQ(l.table->at(3).alertcount, 20);
    EXPECT_EQ(l.table->at(3).remind_minutes, 0);
}

// Only "yes" in any letter case, or "1" after trimming, gives 1. Everything else gives 0,
// including "true", "on", "01" and the empty text.
TEST(LoadMonitorConfig, TcpFallbackValues) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"yes", 1}, {"YeS", 1}, {"1", 1}, {" 1 ", 1},  {"true", 0},
        {"on", 0},  {"01", 0},  {"", 0},  {"yess", 0}, {"no", 0}};
    for (const auto& [value, want] : cases) {
        Loaded l = load("host : \"h\"\ntcpfallback : \"" + value + "\"\n");
        EXPECT_EQ(l.table->at(1).tcpfallback, want) << value;
    }
}

// host and instance_name keep 127 characters and pinglossmsg keeps 255; the rest of the text is
// dropped, not refused.
TEST(LoadMonitorConfig, LongTextsAreCutToTheirFields) {
    std::string name(300, 'n');
    Loaded l = load("host : \"" + name + "\"\npinglossmsg : \"" + name + "\"\ninstance_name : \"" +
                    name + "\"\n");
    EXPECT_EQ(l.table->at(1).host.view(), name.substr(0, 127));
    EXPECT_EQ(l.table->at(1).pinglossmsg.view(), name.substr(0, 255));
    EXPECT_EQ(l.settings.instance_name.view(), name.substr(0, 127));
}

// A later empty value replaces "x" and brings back the computer-name fallback.
TEST(LoadMonitorConfig, EmptyInstanceNameGivesTheComputerName) {
    Loaded l = load("instance_name : \"x\"\ninstance_name : \"\"\n");
    EXPECT_EQ(l.settings.instance_name.view(), platform::computer_name());
}

// Returns an interval line followed by `count` host lines named h1, h2 and so on.
std::string hosts(int count) {
    std::string text = "interval : \"5\"\n";
    for (int i = 1; i <= count; ++i)
        text += "host : \"h" + std::to_string(i) + "\"\n";
    return text;
}

// 255 hosts fit. The 256th prints a message and returns too_many_hosts, and host_count never
// exceeds 255.
TEST(LoadMonitorConfig, HostTableLimit) {
    Loaded full = load(hosts(255));
    ASSERT_EQ(full.result, MonitorLoadResult::ok);
    EXPECT_EQ(full.settings.host_count, 255);
    EXPECT_EQ(full.table->at(255).host.view(), "h255");

    test::ScratchDir dir;
    MonitorSettings settings;
    auto table = std::make_unique<HostTable>();
    testing::internal::CaptureStdout();
    MonitorLoadResult result =
        load_monitor_config(settings, *table, dir.write("config.txt", hosts(256)).c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Too many hosts (max 255)\n");
    EXPECT_EQ(result, MonitorLoadResult::too_many_hosts);
    EXPECT_LE(settings.host_count, 255);
}

// Settings are reset to their defaults even when the file is absent: the preset interval 99 comes
// back as 15.
TEST(LoadMonitorConfig, MissingFile) {
    test::ScratchDir dir;
    MonitorSettings settings;
    settings.interval = 99;
    auto table = std::make_unique<HostTable>();
    std::string path = dir.path("hostvigil_host.txt");
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_monitor_config(settings, *table, path.c_str()), MonitorLoadResult::missing_file);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), path + " is not existed\n");
    EXPECT_EQ(settings.interval, 15);
}

// Prefixes the byte order mark for the chosen order, then pairs each character with a zero byte in
// that order. This holds only for ASCII input.
std::string utf16(const std::string& ascii, bool little_endian) {
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        out += little_endian ? c : '\0';
        out += little_endian ? '\0' : c;
    }
    return out;
}

// A UTF-8 byte order mark is skipped and CRLF line ends are accepted. UTF-16 is refused with a
// message, so its settings are not checked.
TEST(LoadMonitorConfig, EncodingsAWindowsEditorSaves) {
    const std::string text = "interval : \"7\"\r\nhost : \"h1\"\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        MonitorLoadResult result;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + text, MonitorLoadResult::ok, false},
        {"UTF-16 little endian", utf16(text, true), MonitorLoadResult::utf16_text, true},
        {"UTF-16 big endian", utf16(text, false), MonitorLoadResult::utf16_text, true},
    };
    for (const Case& c : cases) {
        test::ScratchDir dir;
        MonitorSettings settings;
        auto table = std::make_unique<HostTable>();
        std::string path = dir.write("hostvigil_host.txt", c.bytes);
        testing::internal::CaptureStdout();
        EXPECT_EQ(load_monitor_config(settings, *table, path.c_str()), c.result) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.refused ? path + " is UTF-16 text; save it as UTF-8\n" : "")
            << c.name;
        if (!c.refused) {
            EXPECT_EQ(settings.interval, 7) << c.name;
            ASSERT_EQ(settings.host_count, 1) << c.name;
            EXPECT_EQ(table->at(1).host.view(), "h1") << c.name;
        }
    }
}

// has_hosts_to_watch prints its message only when the count is zero. A disabled host does not
// count.
TEST(LoadMonitorConfig, RunModeNeedsAHostToWatch) {
    struct Case {
        const char* name;
        std::string text;
        bool watches;
    };
    const std::vector<Case> cases = {
        {"no host line", "interval : \"1\"\ntimeoutsec : \"1\"\n", false},
        {"only a disabled host", "*host : \"h1\"\n", false},
        {"one host", "host : \"h1\"\n", true},
    };
    for (const Case& c : cases) {
        Loaded l = load(c.text);
        ASSERT_EQ(l.result, MonitorLoadResult::ok) << c.name;
        testing::internal::CaptureStdout();
        EXPECT_EQ(has_hosts_to_watch(l.settings.host_count), c.watches) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.watches ? "" : "no host to watch in hostvigil_host.txt\n")
            << c.name;
    }
}

TEST(LoadMonitorConfig, LinesAfterANulByteAndLongLinesStillCount) {
    // The explicit length of 20 keeps the embedded NUL and the text after it; without it the
    // constructor would stop at the NUL. The 10000-character line then tests a line far longer
    // than any field.
    std::string text = std::string("interval : \"7\0junk\"\n", 20) + std::string(10000, 'x') +
                       "\nhost : \"after\"\n";
    Loaded l = load(text);
    EXPECT_EQ(l.settings.interval, 15);  // the unit ends at its NUL: no closing quote
    ASSERT_EQ(l.settings.host_count, 1);
    EXPECT_EQ(l.table->at(1).host.view(), "after");
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

// A parent may be defined after its child, and a repeated parent is silent. With two hosts named
// "a", host 2 naming "a" resolves to host 1 yet is still its own parent. A loop is reported once,
// at the line that closes it, without the tail host t. The ninth distinct parent is refused at its
// own line. ok is false exactly when something was printed.
TEST(LinkParents, FaultsAreNamedWithTheirLine) {
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        std::vector<ParentLine> lines;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"later host as parent", {"a", "b"}, {{1, "b", 3}}, ""},
        {"parent named twice", {"a", "b"}, {{1, "b", 3}, {1, "b", 4}}, ""},
        {"unknown", {"a"}, {{1, "gw", 3}}, "Line 3: parent gw is not a host of this file\n"},
        {"itself", {"a", "b"}, {{2, "b", 7}}, "Line 7: host b is its own parent\n"},
        {"same text twice", {"a", "a"}, {{2, "a", 7}}, "Line 7: host a is its own parent\n"},
        {"two-host loop",
         {"a", "b"},
         {{1, "b", 3}, {2, "a", 6}},
         "Line 6: parent a forms a loop: a -> b -> a\n"},
        {"three-host loop behind a tail",
         {"t", "a", "b", "c"},
         {{1, "a", 2}, {2, "b", 4}, {3, "c", 6}, {4, "a", 8}},
         "Line 8: parent a forms a loop: a -> b -> c -> a\n"},
        {"too many",
         {"c", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"},
         {{1, "p1", 2},
          {1, "p2", 3},
          {1, "p3", 4},
          {1, "p4", 5},
          {1, "p5", 6},
          {1, "p6", 7},
          {1, "p7", 8},
          {1, "p8", 9},
          {1, "p9", 10}},
         "Line 10: host c has more than 8 parents\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // resolved is passed so that path runs, but it is not checked here.
        std::vector<std::vector<int>> resolved;
        const bool ok = link_parents(c.hosts, c.lines, &resolved);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(ok, c.printed.empty()) << c.name;
    }
}

TEST(LoadMonitorConfig, ParentsAreResolvedAndFaultsRefuseTheFile) {
    Loaded l = load(
        "host : \"a\"\nparent : \"gw\"\nparent : \"gw\"\nhost : \"gw\"\nhost : \"b\"\n"
        "parent : \"gw\"\nparent : \"a\"\n");
    ASSERT_EQ(l.result, MonitorLoadResult::ok);
    EXPECT_EQ(l.table->at(1).parent_count, 1);
    EXPECT_EQ(l.table->at(1).parents[0], 2);
    EXPECT_EQ(l.table->at(2).child_count, 2);
    EXPECT_EQ(l.table->at(3).parent_count, 2);
    EXPECT_EQ(l.table->at(1).child_count, 1);

    test::ScratchDir dir;
    MonitorSettings settings;
    auto table = std::make_unique<HostTable>();
    testing::internal::CaptureStdout();
    const MonitorLoadResult result = load_monitor_config(
        settings, *table,
        dir.write("loop.txt", "host : \"a\"\nparent : \"b\"\nhost : \"b\"\nparent : \"a\"\n")
            .c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Line 4: parent a forms a loop: a -> b -> a\n");
    EXPECT_EQ(result, MonitorLoadResult::bad_parents);
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

// Quality keys before the first host become every host's defaults: loss_percent 40 and
// recovercount 2 reach all three hosts. Host b shows the fallbacks: an alertwindow below
// alertcount becomes 0, an invalid loss_percent keeps the global value, and flap_low 30 not below
// flap_high 25 resets both to 20 and 5. Host c sets nothing and still judges quality.
TEST(LoadMonitorConfig, QualityRulesAreGlobalDefaultsAndPerHost) {
    Loaded l = load(
        "loss_percent : \"40\"\n"
        "recovercount : \"2\"\n"
        "host : \"a\"\n"
        "alertcount : \"3\"\n"
        "rtt_ms : \"250\"\n"
        "alertwindow : \"5\"\n"
        "flap_detection : \"yes\"\n"
        "host : \"b\"\n"
        "alertcount : \"4\"\n"
        "alertwindow : \"3\"\n"   // below its alertcount: in a row
        "loss_percent : \"0\"\n"  // invalid: the global value stays
        "flap_low : \"30\"\n"     // not below flap_high: both back to their defaults
        "flap_high : \"25\"\n"
        "host : \"c\"\n");
    ASSERT_EQ(l.result, MonitorLoadResult::ok);
    const QualityRules& a = l.table->at(1).quality;
    EXPECT_EQ(a.loss_percent, 40);
    EXPECT_EQ(a.rtt_ms, 250);
    EXPECT_EQ(a.recovercount, 2);
    EXPECT_EQ(a.alertwindow, 5);
    EXPECT_EQ(a.flap_detection, 1);
    const QualityRules& b = l.table->at(2).quality;
    EXPECT_EQ(b.loss_percent, 40);
    EXPECT_EQ(b.rtt_ms, -1);
    EXPECT_EQ(b.alertwindow, 0);
    EXPECT_EQ(b.flap_high, 20);
    EXPECT_EQ(b.flap_low, 5);
    const QualityRules& c = l.table->at(3).quality;
    EXPECT_EQ(c.loss_percent, 40);
    EXPECT_EQ(c.flap_detection, 0);
    EXPECT_TRUE(c.judges_quality());
}

}  // namespace
}  // namespace hv
