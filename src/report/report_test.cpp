/*
 * Checks the report renderers (plain-text summary, HTML status page, metrics exposition and JSON
 * summary) and the file writer against fixed ReportView data. three_hosts() builds a three-host
 * view at the fixed clock kNow, and quality_hosts() adds loss, round-trip and flapping figures to
 * it. Each test renders one or more reports and looks for exact lines or fragments. Durations and
 * timestamps are computed from kNow through stamp(), so expectations follow the local time zone
 * the same way the renderers do. The ReportFile fixture writes into a per-test scratch directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/syntax.h"
#include "output/timestamp.h"
#include "report/report_view.h"
#include "scratch.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

// Fixed "now" that every view and expectation is built from, so the rendered durations, staleness
// checks and timestamps do not depend on the wall clock.
constexpr std::int64_t kNow = 1'796'000'000;

// Formats a Unix time the way the reports do and copies it into a std::string within the same
// expression, so the result does not refer to the temporary returned by format_timestamp.
std::string stamp(std::int64_t t) {
    return std::string(format_timestamp(static_cast<std::time_t>(t)).view());
}

// Three hosts: one up, one counting failures, one with its alert out.
ReportView three_hosts() {
    // The up host's since is 3*3600+12*60+5 = 11525 s back, which short_duration shows as "3h12m".
    // The alerted host's since is 2*86400+4*3600 = 187200 s back, shown as "2d4h". The alerted
    // host has no rtt_us, availability or recent set, so those columns render as "-".
    ReportView view;
    view.station = "lab";
    view.interval = 15;
    view.last_round = kNow - 10;
    view.round_duration_us = 2'500'000;
    HostView up;
    up.host = "127.0.0.1";
    up.since = kNow - (3 * 3600 + 12 * 60 + 5);
    up.last_check = kNow - 8;
    up.rtt_us = 41;
    up.availability = 1.0;
    up.recent = "UUU";
    up.last_status = "Ping OK 127.0.0.1 received=3/3";
    HostView counting;
    counting.host = "db.example";
    counting.state = HostCondition::down;
    counting.fail_count = 2;
    counting.alertcount = 5;
    counting.since = kNow - 40;
    counting.last_check = kNow - 8;
    counting.rtt_us = 12'345;
    counting.availability = 0.9876;
    counting.recent = "UUDD";
    counting.last_status = "Ping Timeout... db.example received=0/3 count 2/5";
    HostView alerted;
    alerted.host = "10.0.0.9";
    alerted.state = HostCondition::alert;
    alerted.fail_count = 1;
    alerted.since = kNow - 2 * 86400 - 4 * 3600;
    alerted.last_check = kNow - 7;
    alerted.last_status = "Ping Timeout... 10.0.0.9 received=0/3 (alert already sent)";
    view.hosts = {up, counting, alerted};
    view.sends = {{"email", "ok", 3}, {"email", "failed", 1}};
    return view;
}

// The HOST column is as wide as the longest name plus two spaces ("db.example" is 10 characters,
// so 12), and STATE is "alert" plus two spaces (7). RTT 41 us shows as "0.04 ms" and 12345 us as
// "12.35 ms". Availability 0.9876 shows as "98.8%".
TEST(Summary, AlignedTableOfEveryHostInOrder) {
    const std::string since_up = stamp(kNow - (3 * 3600 + 12 * 60 + 5));
    const std::string since_down = stamp(kNow - 40);
    const std::string since_alert = stamp(kNow - 2 * 86400 - 4 * 3600);
    const std::string check = stamp(kNow - 8);
    const std::string check3 = stamp(kNow - 7);
    const std::string expected =
        "hostvigil summary of lab, last round " + stamp(kNow - 10) +
        "\n\n"
        "HOST        STATE  SINCE                        LAST CHECK           RTT       24H"
        "     LAST RESULT\n"
        "127.0.0.1   up     " +
        since_up + " (3h12m)  " + check +
        "  0.04 ms   100.0%  Ping OK 127.0.0.1 received=3/3\n"
        "db.example  down   " +
        since_down + " (40s)    " + check +
        "  12.35 ms  98.8%   Ping Timeout... db.example received=0/3 count 2/5\n"
        "10.0.0.9    alert  " +
        since_alert + " (2d4h)   " + check3 +
        "  -         -       Ping Timeout... 10.0.0.9 received=0/3 (alert already sent)\n";
    // Hosts keep the order of view.hosts, and every row ends in a newline, including the last one.
    EXPECT_EQ(render_summary(three_hosts(), kNow), expected);
}

// Staleness is judged from last_round against the interval and the round duration, with kNow as
// the present.
TEST(Summary, SaysWhenTheStateIsOlderThanTwoRounds) {
    ReportView view = three_hosts();
    // Two rounds of 15 s plus a 2.5 s round (counted as 3 s) allow 36 s.
    view.last_round = kNow - 36;
    // 36 s back is still inside the allowance, so no stale notice appears.
    EXPECT_EQ(render_summary(view, kNow).find("not running"), std::string::npos);
    // One second more crosses the limit, and the summary then carries the stale notice.
    view.last_round = kNow - 37;
    EXPECT_NE(render_summary(view, kNow).find("older than two rounds"), std::string::npos);
    // A view whose last_round is 0 has never finished a round and always counts as stale.
    view.last_round = 0;
    EXPECT_TRUE(is_stale(view, kNow));
}

// The header lines between the title and the table appear only when their data is set: the uplink
// list joined by ", ", then the offline notice. A blank line always separates them from the table.
TEST(Summary, NamesTheUplinksAndAnOfflineMonitor) {
    ReportView view = three_hosts();
    const std::string head = "hostvigil summary of lab, last round " + stamp(kNow - 10) + "\n";
    // With no uplinks, the blank line follows the title directly.
    EXPECT_TRUE(render_summary(view, kNow).starts_with(head + "\nHOST ")) << "no uplinks: as ever";
    view.uplinks = {"10.0.0.1", "192.168.1.1"};
    EXPECT_TRUE(
        render_summary(view, kNow).starts_with(head + "Uplinks: 10.0.0.1, 192.168.1.1\n\n"));
    // 125 s back is shown as "(2m)", because short_duration drops the leftover seconds once
    // minutes are reached.
    view.offline_since = kNow - 125;
    EXPECT_TRUE(render_summary(view, kNow)
                    .starts_with(head + "Uplinks: 10.0.0.1, 192.168.1.1\nMonitor offline since " +
                                 stamp(kNow - 125) +
                                 " (2m): its uplinks do not answer, failed checks raise no "
                                 "alert\n\n"))
        << render_summary(view, kNow);
}

// An empty probe adds nothing to either report. A set probe adds a "Probe:" line to the summary
// and a span with id "probe" to the page.
TEST(Summary, NamesTheProbeOnlyWhenTheKeyIsSet) {
    ReportView view = three_hosts();
    const std::string head = "hostvigil summary of lab, last round " + stamp(kNow - 10) + "\n";
    const std::string page = render_status_page(view, kNow);
    EXPECT_EQ(page.find("Probe"), std::string::npos);
    view.probe = "icmp";
    EXPECT_TRUE(render_summary(view, kNow).starts_with(head + "Probe: icmp\n\nHOST "));
    EXPECT_NE(render_status_page(view, kNow).find("Probe: <span id=\"probe\">icmp</span>"),
              std::string::npos);
}

TEST(Summary, ControlBytesFromAProbeKeepTheTableAligned) {
    ReportView view = three_hosts();
    // A tab, a newline and a carriage return in a result would break the row or its columns, so
    // each one becomes a single space.
    view.hosts[0].last_status = "a\tb\nc\rd";
    const std::string table = render_summary(view, kNow);
    EXPECT_NE(table.find("a b c d\n"), std::string::npos);
}

// A host text or result saved in a legacy code page ("n\xE4s" in Latin-1) shows as valid
// UTF-8 with U+FFFD on the page (declared UTF-8) and in the summary, whose columns still line
// up by characters, for such a text and for one in UTF-8 alike.
TEST(Reports, TextsInALegacyCodePageShowAsValidUtf8) {
    ReportView view = three_hosts();
    // Latin-1 bytes in the station name, a host name and a result, next to one host name that is
    // already valid UTF-8.
    view.station = "caf\xE9";
    view.hosts[0].host = "n\xE4s";
    view.hosts[0].last_status = "Ping Timeout... n\xE4s received=0/3";
    view.hosts[1].host = "d\xC3\xB6rte";
    // The replacement character's UTF-8 encoding takes the place of the single invalid byte.
    const std::string replaced = "n\xEF\xBF\xBDs";
    const std::string page = render_status_page(view, kNow);
    EXPECT_TRUE(is_utf8_text(page));
    EXPECT_NE(page.find("<td class=\"name\">" + replaced + "</td>"), std::string::npos);
    EXPECT_NE(page.find("Ping Timeout... " + replaced + " received"), std::string::npos);

    const std::string table = render_summary(view, kNow);
    EXPECT_TRUE(is_utf8_text(table));
    EXPECT_NE(table.find("hostvigil summary of caf\xEF\xBF\xBD,"), std::string::npos) << table;
    for (const std::string& row :
         {std::string("HOST      STATE"), replaced + "       up ",
          std::string("d\xC3\xB6rte     down "), std::string("10.0.0.9  alert ")})
        EXPECT_NE(table.find("\n" + row), std::string::npos) << row << "\n" << table;
}

TEST(ShortDuration, PicksTheTwoLargestUnits) {
    // Pairs of input seconds and expected text. Negative input clamps to "0s". Under a minute only
    // seconds show; under an hour only minutes. From an hour on, two units show even when the
    // second is zero ("1h0m", "1d0h"). 11525 s is 3 h 12 m 5 s and gives "3h12m".
    const std::pair<std::int64_t, const char*> cases[] = {
        {-5, "0s"},     {0, "0s"},        {59, "59s"},       {60, "1m"},      {3599, "59m"},
        {3600, "1h0m"}, {11525, "3h12m"}, {86399, "23h59m"}, {86400, "1d0h"}, {187200, "2d4h"},
    };
    // The streamed seconds value names the failing case in the test output.
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(short_duration(seconds), text) << seconds;
}

// Every text from the view goes through HTML escaping, and the page links nothing external: its
// refresh and security policy live in the page itself.
TEST(StatusPage, EscapesEveryTextAndLoadsNothingFromOutside) {
    ReportView view = three_hosts();
    view.station = "<script>alert('x')</script>";
    view.hosts[1].host = "a\"b&c";
    view.hosts[1].last_status = "<img src=x onerror=alert(1)>";
    const std::string page = render_status_page(view, kNow);
    // Neither injected tag may survive as markup.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("a&quot;b&amp;c"), std::string::npos);
    // The first "http" in the page must be the refresh meta tag's http-equiv attribute, so no URL
    // comes before it.
    EXPECT_EQ(page.find("http"), page.find("http-equiv"));
    // The refresh delay is the view's interval of 15 s.
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"15\">"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
    // The down count covers both the down host and the alerted one, so 1 up and 2 down.
    EXPECT_NE(page.find("<span id=\"hosts-up\">1</span> up, <span id=\"hosts-down\">2</span>"),
              std::string::npos);
}

// The page shows the offline notice only when offline_since is set. Unlike the summary, it adds no
// duration after the timestamp.
TEST(StatusPage, SaysWhenTheMonitorIsOffline) {
    ReportView view = three_hosts();
    EXPECT_EQ(render_status_page(view, kNow).find("id=\"offline\""), std::string::npos);
    view.offline_since = kNow - 300;
    EXPECT_NE(render_status_page(view, kNow)
                  .find("<div class=\"offline\" id=\"offline\">Monitor offline since " +
                        stamp(kNow - 300) +
                        ": its uplinks do not answer, failed checks raise no alert</div>\n"),
              std::string::npos);
}

// The strip always draws 60 slots 4 px apart, 3 px wide each, so the last slot starts at 59*4 =
// 236. With recent "UD", the U lands at 232 in green and the D at 236 in red, directly before the
// closing svg tag.
TEST(StatusPage, StripHoldsSixtyBarsNewestRight) {
    ReportView view = three_hosts();
    view.hosts.resize(1);
    view.hosts[0].recent = "UD";
    const std::string page = render_status_page(view, kNow);
    // Counts bar paths by their shape string; each match starts one character further on, so every
    // bar is found exactly once.
    std::size_t bars = 0;
    for (std::size_t at = page.find("h3v14h-3z"); at != std::string::npos;
         at = page.find("h3v14h-3z", at + 1))
        ++bars;
    EXPECT_EQ(bars, 60u);
    EXPECT_NE(page.find("<path fill=\"#2e7d32\" d=\"M232 0h3v14h-3z\"/>"), std::string::npos);
    EXPECT_NE(page.find("<path fill=\"#c62828\" d=\"M236 0h3v14h-3z\"/></svg>"), std::string::npos);
}

TEST(Metrics, ExpositionOfHostsRoundAndSends) {
    ReportView view = three_hosts();
    // A station name with a quote, a backslash and a newline, so the expected label shows each one
    // escaped.
    view.station = "site \"a\"\\b\nc";
    // Exported once means the second copy of the same host name is skipped, which the count of 4
    // up-samples below confirms.
    view.hosts.push_back(view.hosts[0]);  // listed twice: exported once
    // Copy of the down host, made unreachable, to check that state gauge value 3 pairs with up 0.
    HostView behind = view.hosts[1];
    behind.host = "behind.example";
    behind.state = HostCondition::unreachable;
    view.hosts.push_back(behind);
    const std::string text = render_metrics(view);
    // Escaped label value as it must appear in every sample: a quote becomes \", a backslash \\, a
    // newline \n.
    const std::string station = "station=\"site \\\"a\\\"\\\\b\\nc\"";
    // State codes are up 0, down 1, alert 2, unreachable 3. 12345 us becomes 0.012345 s, the
    // 2'500'000 us round becomes 2.5 s, and kNow-10 gives the last-round timestamp 1795999990.
    for (const std::string& line : std::vector<std::string>{
             "# TYPE hostvigil_host_up gauge",
             "hostvigil_host_up{" + station + ",host=\"127.0.0.1\"} 1",
             "hostvigil_host_up{" + station + ",host=\"db.example\"} 0",
             "hostvigil_host_rtt_seconds{" + station + ",host=\"db.example\"} 0.012345",
             "hostvigil_host_consecutive_failures{" + station + ",host=\"db.example\"} 2",
             "hostvigil_host_alert_active{" + station + ",host=\"10.0.0.9\"} 1",
             "hostvigil_host_alert_active{" + station + ",host=\"db.example\"} 0",
             "hostvigil_host_state{" + station + ",host=\"127.0.0.1\"} 0",
             "hostvigil_host_state{" + station + ",host=\"db.example\"} 1",
             "hostvigil_host_state{" + station + ",host=\"10.0.0.9\"} 2",
             "hostvigil_host_state{" + station + ",host=\"behind.example\"} 3",
             "hostvigil_host_up{" + station + ",host=\"behind.example\"} 0",
             "hostvigil_round_duration_seconds{" + station + "} 2.5",
             "hostvigil_last_round_timestamp_seconds{" + station + "} 1795999990",
             "# TYPE hostvigil_interval_seconds gauge",
             "hostvigil_interval_seconds{" + station + "} 15",
             "# TYPE hostvigil_notifications_total counter",
             "hostvigil_notifications_total{" + station + ",channel=\"email\",result=\"failed\"} 1",
             "# TYPE hostvigil_offline gauge",
             "hostvigil_offline{" + station + "} 0",
         }) {
        // Appending the newline makes each match a whole line, not a prefix of a longer value.
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
    }
    // No round trip known: no sample rather than a made-up one.
    EXPECT_EQ(text.find("hostvigil_host_rtt_seconds{" + station + ",host=\"10.0.0.9\"}"),
              std::string::npos);
    // Five entries in view.hosts hold four distinct names, so exactly four up-samples are
    // expected.
    std::size_t ups = 0;
    for (std::size_t at = text.find("hostvigil_host_up{"); at != std::string::npos;
         at = text.find("hostvigil_host_up{", at + 1))
        ++ups;
    EXPECT_EQ(ups, 4u);
    // A set offline_since switches the offline gauge from 0 to 1.
    view.offline_since = kNow - 60;
    EXPECT_NE(render_metrics(view).find("\nhostvigil_offline{" + station + "} 1\n"),
              std::string::npos);
}

// Every label value is escaped and valid UTF-8: texts saved in a legacy code page ("caf\xE9" in
// Latin-1) carry U+FFFD, and two hosts that then read alike are exported once.
TEST(Metrics, LabelsAreEscapedValidUtf8) {
    ReportView view = three_hosts();
    view.station = "caf\xE9";
    // A carriage return in a label is passed through as it stands, while the quote, backslash and
    // newline are escaped.
    view.hosts[0].host = "h\"q\\b\nn\rr";
    // These two host names differ only in one invalid byte. Both become the same text after
    // replacement, so only the first one is exported.
    view.hosts[1].host = "d\xF6rte";
    view.hosts[2].host = "d\xE4rte";
    // Channel names in sends go through the same replacement as host and station labels.
    view.sends = {{"e\xE9", "ok", 1}};
    const std::string text = render_metrics(view);
    const std::string station = "station=\"caf\xEF\xBF\xBD\"";
    for (const std::string& line : std::vector<std::string>{
             "hostvigil_host_up{" + station + ",host=\"h\\\"q\\\\b\\nn\rr\"} 1",
             "hostvigil_host_up{" + station + ",host=\"d\xEF\xBF\xBDrte\"} 0",
             "hostvigil_notifications_total{" + station +
                 ",channel=\"e\xEF\xBF\xBD\",result=\"ok\"} 1",
         }) {
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    }
    EXPECT_TRUE(is_utf8_text(text));
    // Three hosts where two names collapse into one leave two up-samples.
    std::size_t ups = 0;
    for (std::size_t at = text.find("hostvigil_host_up{"); at != std::string::npos;
         at = text.find("hostvigil_host_up{", at + 1))
        ++ups;
    EXPECT_EQ(ups, 2u);
}

// Gives each test a fresh scratch directory and a helper that reads a file back byte for byte.
class ReportFile : public ::testing::Test {
  protected:
    // Binary mode keeps line ends as written, so comparisons see exactly the bytes that
    // write_report_file produced.
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Declared before dir_ so it is constructed first; dir_ is initialized from it.
    test::ScratchDir scratch_{"report"};
    const fs::path dir_ = scratch_.dir();
};

// The second, shorter write must replace the file's content entirely, with no leftover bytes from
// the longer first version.
TEST_F(ReportFile, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    const fs::path page = dir_ / "page.html";
    ASSERT_TRUE(write_report_file(page.string().c_str(), "first version, longer\n"));
    ASSERT_TRUE(write_report_file(page.string().c_str(), "second\n"));
    EXPECT_EQ(read(page), "second\n");
    // Only the page itself may remain in the directory: any temporary used while writing must be
    // gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
#ifndef _WIN32
    // On POSIX the written file is readable by all and writable only by its owner.
    EXPECT_EQ(fs::status(page).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
#endif
}

TEST_F(ReportFile, RefusesWhatIsNotARegularFile) {
    fs::create_directory(dir_ / "adir");
    // A directory as the target is refused and left in place.
    EXPECT_FALSE(write_report_file((dir_ / "adir").string().c_str(), "x"));
    EXPECT_TRUE(fs::is_directory(dir_ / "adir"));
    // A target whose parent directory does not exist, and an empty path, both fail without
    // creating anything.
    EXPECT_FALSE(write_report_file((dir_ / "missing" / "page.html").string().c_str(), "x"));
    EXPECT_FALSE(write_report_file("", "x"));
#ifndef _WIN32
    // A symlink pointing at a regular file is refused; the target keeps its content and the link
    // stays a link.
    std::ofstream(dir_ / "target") << "kept\n";
    fs::create_symlink(dir_ / "target", dir_ / "link");
    EXPECT_FALSE(write_report_file((dir_ / "link").string().c_str(), "x"));
    EXPECT_EQ(read(dir_ / "target"), "kept\n");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    // A device node is not a regular file and is refused as well.
    EXPECT_FALSE(write_report_file("/dev/null", "x"));
#endif
    // The refused writes left nothing behind inside the directory that was named as a target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "adir"), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

// A muted host shows why in every report; its own state stays in the metrics' state gauge.
TEST(Reports, MutedHostsShowMaintenanceOrSnooze) {
    // With default settings the station is empty, which is why the expected labels read
    // station="".
    MonitorSettings settings;
    settings.host_count = 2;
    // The table is indexed from 1: slots 1 and 2 become view.hosts[0] and view.hosts[1] in the
    // view.
    auto table = std::make_unique<HostTable>();
    table->at(1).host.assign("a.example");
    table->at(2).host.assign("b.example");
    // b.example is down, and the state gauge must still report that while it is snoozed.
    table->at(2).history.state = HostCondition::down;
    MaintenanceWindow daily;
    // A daily window from 00:00 to 24:00 covers the whole day, so a.example is in maintenance at
    // any time of day.
    ASSERT_TRUE(parse_maintenance_window("daily 00:00-24:00", daily));
    add_maintenance_window(table->at(1).maintenance, daily);
    const std::int64_t now = 1795999999;
    ReportView view = make_report_view(settings, *table, now);
    // Set to now so the view is not stale at the time it is rendered.
    view.last_round = now;
    // Each entry is host, end time and reason. b.example is snoozed until one hour after now.
    mark_muted_hosts(view, settings, *table, {{"b.example", now + 3600, "disk"}}, now);
    const std::string until =
        std::string(format_timestamp(static_cast<std::time_t>(now + 3600)).view());

    const std::string summary = render_summary(view, now);
    EXPECT_NE(summary.find("a.example  maintenance "), std::string::npos) << summary;
    EXPECT_NE(summary.find("b.example  snoozed until " + until), std::string::npos) << summary;
    const std::string page = render_status_page(view, now);
    EXPECT_NE(page.find("<span class=\"state muted\">maintenance</span>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"state muted\">snoozed until " + until + "</span>"),
              std::string::npos);
    const std::string metrics = render_metrics(view);
    // Both hosts are muted, while b.example's state gauge still says down (1).
    for (const char* line : {"hostvigil_host_muted{station=\"\",host=\"a.example\"} 1\n",
                             "hostvigil_host_muted{station=\"\",host=\"b.example\"} 1\n",
                             "hostvigil_host_state{station=\"\",host=\"b.example\"} 1\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line;

    // A snooze whose end equals now counts as over, so the host is no longer muted.
    mark_muted_hosts(view, settings, *table, {{"b.example", now, "ended"}}, now);
    EXPECT_EQ(view.hosts[1].muted, "");
    EXPECT_NE(
        render_metrics(view).find("hostvigil_host_muted{station=\"\",host=\"b.example\"} 0\n"),
        std::string::npos);
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

// three_hosts() with quality figures: the first host fine, the second degraded, the third
// without figures (its rules judge nothing) but flapping.
ReportView quality_hosts() {
    // Only hosts with quality_known set show their figures in any report.
    ReportView view = three_hosts();
    HostView& fine = view.hosts[0];
    // The fine host's sum of 0.000474 s over 12 replies feeds the summary-family _sum and _count
    // samples.
    fine.quality_known = true;
    fine.loss_percent = 0;
    fine.rtt_median_us = 40;
    fine.rtt_max_us = 52;
    fine.rtt_jitter_us = 13;
    fine.recent_rtt_us = {38, 40};
    fine.rtt_sum_seconds = 0.000474;
    fine.rtt_replies = 12;
    HostView& slow = view.hosts[1];
    slow.quality_known = true;
    slow.loss_percent = 25;
    slow.rtt_median_us = 12'000;
    slow.rtt_max_us = 14'200;
    slow.rtt_jitter_us = 3'500;
    // -1 marks a check without a reply. It becomes null in JSON and a red tick in the sparkline.
    slow.recent_rtt_us = {1000, -1, 2000, 3000};
    slow.rtt_sum_seconds = 1.5;
    slow.rtt_replies = 120;
    slow.degraded = true;
    // The third host has no figures, but flap_watched means it still gets a flapping gauge.
    view.hosts[2].flapping = true;
    view.hosts[2].flap_watched = true;
    return view;
}

// Figures that are not known, and rules that watch nothing, change no report: a configuration
// without the quality rules gets the reports it always got.
TEST(Reports, WithoutQualityFiguresNothingChanges) {
    // Every figure is filled in, but quality_known stays false, so all three reports must come out
    // byte for byte the same.
    const ReportView plain = three_hosts();
    ReportView unknown = plain;
    for (HostView& host : unknown.hosts) {
        host.loss_percent = 50;
        host.rtt_median_us = 7;
        host.recent_rtt_us = {1, 2, 3};
        host.rtt_sum_seconds = 3;
        host.rtt_replies = 4;
    }
    EXPECT_EQ(render_summary(unknown, kNow), render_summary(plain, kNow));
    EXPECT_EQ(render_status_page(unknown, kNow), render_status_page(plain, kNow));
    EXPECT_EQ(render_metrics(unknown), render_metrics(plain));
    const std::string all =
        render_summary(plain, kNow) + render_status_page(plain, kNow) + render_metrics(plain);
    // Words that only the quality columns, marks or metric families would add. " summary\n" would
    // come from a "# TYPE ... summary" line.
    for (const char* word : {"LOSS", "MEDIAN", "Quality", "degraded", "flapping", "mark",
                             "loss_ratio", "ping_rtt", " summary\n"})
        EXPECT_EQ(all.find(word), std::string::npos) << word;
}

// With quality figures, LOSS and MEDIAN columns join the table, and the marks are appended to the
// state word, so STATE widens to "alert, flapping" plus two spaces (17). A median of 12000 us
// shows as "12.00 ms". The unjudged host gets "-" in both new columns.
TEST(Summary, LossAndMedianColumnsAndQualityMarks) {
    const std::string since_up = stamp(kNow - (3 * 3600 + 12 * 60 + 5));
    const std::string since_down = stamp(kNow - 40);
    const std::string since_alert = stamp(kNow - 2 * 86400 - 4 * 3600);
    const std::string check = stamp(kNow - 8);
    const std::string check3 = stamp(kNow - 7);
    const std::string expected =
        "hostvigil summary of lab, last round " + stamp(kNow - 10) +
        "\n\n"
        "HOST        STATE            SINCE                        LAST CHECK           RTT       "
        "LOSS  MEDIAN    24H     LAST RESULT\n"
        "127.0.0.1   up               " +
        since_up + " (3h12m)  " + check +
        "  0.04 ms   0%    0.04 ms   100.0%  Ping OK 127.0.0.1 received=3/3\n"
        "db.example  down, degraded   " +
        since_down + " (40s)    " + check +
        "  12.35 ms  25%   12.00 ms  98.8%   Ping Timeout... db.example received=0/3 count 2/5\n"
        "10.0.0.9    alert, flapping  " +
        since_alert + " (2d4h)   " + check3 +
        "  -         -     -         -       Ping Timeout... 10.0.0.9 received=0/3 (alert "
        "already sent)\n";
    EXPECT_EQ(render_summary(quality_hosts(), kNow), expected);
}

// The sparkline is 120 px wide with one point every 2 px, the newest at x=118, so the four checks
// sit at 112, 114, 116 and 118. y scales against the highest reply, 3000 us: that one sits at y=1,
// 2000 us at y=6, 1000 us at y=11. The lost check is a 3 px red tick at the bottom (y 17).
TEST(StatusPage, QualityCellWithSparklineFiguresAndMarks) {
    ReportView view = quality_hosts();
    view.hosts[1].host = "<b>slow</b>";
    const std::string page = render_status_page(view, kNow);
    EXPECT_NE(page.find("<th>RTT</th><th>Quality</th><th>24 h</th>"), std::string::npos);
    // Oldest left, the newest at the right edge; the lost check is a red tick that breaks the
    // line, and a point alone between losses stays visible.
    EXPECT_NE(page.find("<td class=\"quality\"><svg width=\"120\" height=\"20\" viewBox=\"0 0 "
                        "120 20\" role=\"img\" aria-label=\"median round trips of the last 4 "
                        "checks, highest 3.00 ms\"><path fill=\"none\" stroke=\"#1565c0\" "
                        "stroke-width=\"1.5\" d=\"M112 11h2M116 6L118 1\"/><path fill=\"#c62828\" "
                        "d=\"M114 17h2v3h-2z\"/></svg><span class=\"figures\">loss 25%, median "
                        "12.00 ms, max 14.20 ms, jitter 3.50 ms</span></td>"),
              std::string::npos)
        << page;
    // Each mark is its own span after the state span.
    EXPECT_NE(page.find("<span class=\"state down\">down</span><span class=\"mark "
                        "degraded\">degraded</span>"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"state alert\">alert</span><span class=\"mark "
                        "flapping\">flapping</span></td>"),
              std::string::npos);
    // A host without figures gets "-" in the quality cell.
    EXPECT_NE(page.find("</td><td class=\"quality\">-</td>"), std::string::npos)
        << "a host without figures";
    // The host name with tags must come out escaped in the quality rows too.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http"), page.find("http-equiv"));

    // Sixty checks at most, and a line of checks without a reply draws no line at all.
    view.hosts[1].recent_rtt_us.assign(70, -1);
    // 70 lost checks are cut to the newest 60, which fill x from 0 to 118. With no reply at all
    // the highest value is 0.00 ms and no line path is drawn, only red ticks.
    const std::string lost = render_status_page(view, kNow);
    EXPECT_NE(lost.find("last 60 checks, highest 0.00 ms\"><path fill=\"#c62828\" d=\"M0 17h2"),
              std::string::npos);
    EXPECT_NE(lost.find("M118 17h2v3h-2z\"/></svg>"), std::string::npos);
}

TEST(Metrics, QualityFamiliesOnlyForHostsWithFigures) {
    ReportView view = quality_hosts();
    // A copy of the degraded host with every check lost: loss 100% and medians of -1.
    HostView silent = view.hosts[1];
    silent.host = "silent.example";
    silent.loss_percent = 100;
    silent.rtt_median_us = -1;
    silent.rtt_max_us = -1;
    silent.degraded = false;
    view.hosts.push_back(silent);
    // Ratios and seconds: 25% becomes 0.25, 12000 us becomes 0.012, and 14200 us becomes 0.0142.
    // The max is exported as the quantile "1".
    const std::string text = render_metrics(view);
    const std::string db = "{station=\"lab\",host=\"db.example\"";
    const std::string silent_labels = "{station=\"lab\",host=\"silent.example\"";
    // A lost median of -1 is exported as NaN rather than dropped, so the summary keeps both
    // quantiles for the silent host.
    for (const std::string& line : std::vector<std::string>{
             "# TYPE hostvigil_host_loss_ratio gauge",
             "hostvigil_host_loss_ratio{station=\"lab\",host=\"127.0.0.1\"} 0",
             "hostvigil_host_loss_ratio" + db + "} 0.25",
             "# TYPE hostvigil_host_ping_rtt_seconds summary",
             "hostvigil_host_ping_rtt_seconds" + db + ",quantile=\"0.5\"} 0.012",
             "hostvigil_host_ping_rtt_seconds" + db + ",quantile=\"1\"} 0.0142",
             "hostvigil_host_ping_rtt_seconds_sum" + db + "} 1.5",
             "hostvigil_host_ping_rtt_seconds_count" + db + "} 120",
             "hostvigil_host_ping_rtt_seconds" + silent_labels + ",quantile=\"0.5\"} NaN",
             "hostvigil_host_ping_rtt_seconds" + silent_labels + ",quantile=\"1\"} NaN",
             "hostvigil_host_loss_ratio" + silent_labels + "} 1",
             "# TYPE hostvigil_host_degraded gauge",
             "hostvigil_host_degraded" + db + "} 1",
             "hostvigil_host_degraded" + silent_labels + "} 0",
             "# TYPE hostvigil_host_flapping gauge",
             "hostvigil_host_flapping{station=\"lab\",host=\"10.0.0.9\"} 1",
             "hostvigil_host_flapping" + db + "} 0",
             // The average round trip stays the gauge it always was.
             "# TYPE hostvigil_host_rtt_seconds gauge",
             "hostvigil_host_rtt_seconds" + db + "} 0.012345",
         }) {
        // The leading newline makes each match start at the beginning of a line.
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
    }
    // The host without figures has no sample in the quality families but the flapping gauge
    // its flap detection asks for; every family is declared once.
    for (const char* name : {"hostvigil_host_loss_ratio{", "hostvigil_host_ping_rtt_seconds",
                             "hostvigil_host_degraded{"})
        EXPECT_EQ(text.find(std::string(name) + "station=\"lab\",host=\"10.0.0.9\""),
                  std::string::npos)
            << name;
    // The trailing space limits the match to the TYPE line of that family alone; find equal to
    // rfind means it occurs once.
    for (const char* family : {"hostvigil_host_loss_ratio ", "hostvigil_host_ping_rtt_seconds ",
                               "hostvigil_host_degraded ", "hostvigil_host_flapping "}) {
        const std::string type = std::string("# TYPE ") + family;
        EXPECT_NE(text.find(type), std::string::npos) << family;
        EXPECT_EQ(text.find(type), text.rfind(type)) << family;
    }
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

using nlohmann::json;

// The JSON summary parsed back, each key compared with what the table shows of the same view:
// state words, null for what is not known, the quality figures only of judged hosts, and every
// channel's counts. Key order is part of the output (ordered), but consumers read it by name.
TEST(SummaryJson, EveryHostFieldAndTheInstance) {
    // Mutes host 1 and appends an unreachable host built from a default HostView, whose unset
    // times must come out as null.
    ReportView view = quality_hosts();
    view.hosts[1].muted = "maintenance";
    view.hosts.push_back(HostView{});
    view.hosts.back().host = "behind.router";
    view.hosts.back().state = HostCondition::unreachable;
    view.hosts.back().loss_percent = 50;  // not judged: never shown
    view.uplinks = {"10.0.0.1"};
    view.offline_since = kNow - 60;
    // Output is parsed back with nlohmann::json, so the test also checks that it is valid JSON.
    const json doc = json::parse(render_summary_json(view, kNow));
    // A JSON pointer into the document and the value expected there.
    struct Case {
        const char* pointer;
        json expected;
    };
    // Channels without any sends still appear, with ok and failed counts of 0. Times are plain
    // Unix seconds. Muted is null when the host is not muted.
    const std::vector<Case> cases = {
        {"/format", 1},
        {"/generated_at", kNow},
        {"/station", "lab"},
        {"/interval", 15},
        {"/last_round", kNow - 10},
        {"/round_duration_us", 2'500'000},
        {"/stale", false},
        {"/offline_since", kNow - 60},
        {"/uplinks", {"10.0.0.1"}},
        {"/sends",
         {{"email", {{"ok", 3}, {"failed", 1}}},
          {"telegram", {{"ok", 0}, {"failed", 0}}},
          {"teams", {{"ok", 0}, {"failed", 0}}}}},
        {"/hosts/0/host", "127.0.0.1"},
        {"/hosts/0/state", "up"},
        {"/hosts/0/since", kNow - (3 * 3600 + 12 * 60 + 5)},
        {"/hosts/0/last_check", kNow - 8},
        {"/hosts/0/rtt_us", 41},
        {"/hosts/0/availability", 1.0},
        {"/hosts/0/recent", "UUU"},
        {"/hosts/0/last_status", "Ping OK 127.0.0.1 received=3/3"},
        {"/hosts/0/muted", nullptr},
        {"/hosts/0/quality_known", true},
        {"/hosts/0/loss_percent", 0},
        {"/hosts/0/rtt_median_us", 40},
        {"/hosts/0/rtt_max_us", 52},
        {"/hosts/0/rtt_jitter_us", 13},
        {"/hosts/0/recent_rtt_us", {38, 40}},
        {"/hosts/0/degraded", false},
        {"/hosts/1/state", "down"},
        {"/hosts/1/fail_count", 2},
        {"/hosts/1/alertcount", 5},
        {"/hosts/1/muted", "maintenance"},
        {"/hosts/1/loss_percent", 25},
        {"/hosts/1/recent_rtt_us", {1000, nullptr, 2000, 3000}},
        {"/hosts/1/degraded", true},
        {"/hosts/2/state", "alert"},
        {"/hosts/2/rtt_us", nullptr},
        {"/hosts/2/availability", nullptr},
        {"/hosts/2/recent", ""},
        {"/hosts/2/quality_known", false},
        {"/hosts/2/loss_percent", nullptr},
        {"/hosts/2/rtt_median_us", nullptr},
        {"/hosts/2/recent_rtt_us", nullptr},
        {"/hosts/2/flapping", true},
        {"/hosts/3/state", "unreachable"},
        {"/hosts/3/since", nullptr},
        {"/hosts/3/last_check", nullptr},
        {"/hosts/3/loss_percent", nullptr},
    };
    // value() with the default "absent" makes a missing key fail the comparison even when null is
    // expected.
    for (const Case& c : cases)
        EXPECT_EQ(doc.value(json::json_pointer(c.pointer), json("absent")), c.expected)
            << c.pointer;
    // Checks that every host has the same number of keys as host 0. A host rendered with a key
    // left out would fail here.
    ASSERT_EQ(doc["hosts"].size(), 4u);
    // Every host carries every key, so a consumer never tells a missing key from null.
    for (const json& host : doc["hosts"])
        EXPECT_EQ(host.size(), doc["hosts"][0].size()) << host.dump();

    // Zero times mean "never": last_round 0 gives null and a stale flag, offline_since 0 gives
    // null, and no uplinks gives an empty array.
    view.last_round = 0;
    view.offline_since = 0;
    view.uplinks.clear();
    const json fresh = json::parse(render_summary_json(view, kNow));
    EXPECT_EQ(fresh["last_round"], nullptr);
    EXPECT_EQ(fresh["stale"], true);
    EXPECT_EQ(fresh["offline_since"], nullptr);
    EXPECT_EQ(fresh["uplinks"], json::array());
}

// Texts from the configuration or a probe in a legacy code page, or with control bytes, still
// give one valid UTF-8 document: bad bytes become U+FFFD, the rest is escaped by the writer.
TEST(SummaryJson, InvalidUtf8AndControlBytesGiveValidJson) {
    ReportView view = three_hosts();
    view.station = "caf\xE9";
    view.hosts[0].host = "d\xF6rte\t\"q\"";
    view.hosts[1].host = "m\xC3\xBCnchen";
    // Two invalid bytes in a row, each replaced on its own, so two replacement characters appear.
    view.hosts[1].last_status = "bad \xFF\xFE end\n";
    const std::string text = render_summary_json(view, kNow);
    EXPECT_TRUE(is_utf8_text(text));
    ASSERT_TRUE(text.ends_with("}\n"));
    // The document is a single line: newlines inside texts are escaped, and the only raw newline
    // is the final one.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: line ends in texts are escaped";
    const json doc = json::parse(text);
    EXPECT_EQ(doc["station"], "caf\xEF\xBF\xBD");
    EXPECT_EQ(doc["hosts"][0]["host"], "d\xEF\xBF\xBDrte\t\"q\"");
    EXPECT_EQ(doc["hosts"][1]["host"], "m\xC3\xBCnchen");
    EXPECT_EQ(doc["hosts"][1]["last_status"], "bad \xEF\xBF\xBD\xEF\xBF\xBD end\n");
}

}  // namespace
}  // namespace hv
