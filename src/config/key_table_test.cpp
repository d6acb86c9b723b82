/*
 * Checks that -check, a start under KeyFaults::refused and a lenient load under
 * KeyFaults::tolerated give the same verdict on each configuration line. judge writes the text to
 * a scratch file, runs check_config_file with the report captured, then loads the file twice, once
 * per KeyFaults mode, each pass with its own capture. The first two tests append lines to a base
 * file and compare the captured texts word for word. The last one drives DailySpan directly
 * through parse, text, contains, opened_days_ago and ends_days_ahead.
 */
#include "config/key_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/checker.h"
#include "output/config_report.h"
#include "scratch.h"

namespace hv {
namespace {

const std::string kMonitor =
    "interval : \"15\"\nfast_retry_interval : \"4\"\npingcount : \"3\"\nworkers : \"2\"\n"
    "host : \"127.0.0.1\"\ntimeoutsec : \"2\"\nalertcount : \"3\"\n";  // 7 lines
const std::string kAlert =
    "server : \"\"\nemail : \"me@example.com\"\npassword : \"pw\"\nto : \"a@example.com\"\n";

enum class File { monitor, alert };

// What -check, a start (the loader refusing) and a lenient reader (-summary, -snooze) say of
// one file.
struct Verdicts {
    bool check_passed = false;
    std::string check_said;
    bool start_refused = false;
    std::string start_said;
    bool lenient_loaded = false;
};

Verdicts judge(File file, const std::string& text) {
    test::ScratchDir dir;
    const std::string path = dir.write("config.txt", text);
    // check_config_file takes the file kind as an int: 1 for the alert file, 0 for the monitor
    // file.
    const int alert_file = file == File::alert ? 1 : 0;
    Verdicts v;
    {
        ConfigReportCapture capture;
        // Only a return of 1 counts as passing.
        v.check_passed = check_config_file(path.c_str(), alert_file) == 1;
        v.check_said = capture.text();
    }
    // Heap allocated rather than on the stack; a HostTable holds kMaxHosts + 1 records, each with
    // several fixed-size texts.
    auto settings = std::make_unique<MonitorSettings>();
    auto table = std::make_unique<HostTable>();
    auto alerts = std::make_unique<AlertSettings>();
    // Refused first, then tolerated; each pass has its own capture, so start_said holds only what
    // the refusing load printed.
    for (KeyFaults faults : {KeyFaults::refused, KeyFaults::tolerated}) {
        ConfigReportCapture capture;
        const bool loaded =
            file == File::alert
                ? load_alert_config(*alerts, path.c_str(), faults) == AlertLoadResult::ok
                : load_monitor_config(*settings, *table, path.c_str(), faults) ==
                      MonitorLoadResult::ok;
        if (faults == KeyFaults::refused) {
            v.start_refused = !loaded;
            v.start_said = capture.text();
        } else {
            // A lenient load counts only when it succeeds and prints nothing, so a tolerated key
            // fault must stay silent.
            v.lenient_loaded = loaded && capture.text().empty();
        }
    }
    return v;
}

// Each line that -check refuses: a start refuses it with the same words, a key that always
// was read leniently keeps being read so, and -summary or -snooze still read the file.
TEST(KeyTable, CheckAndStartAgreeOnEveryMalformedLine) {
    struct Case {
        File file;
        std::string lines;    // added after the base file
        std::string finding;  // what -check and a start say, without the line end
        bool refuses_start;
    };
    const std::string maintenance_format =
        "maintenance must look like \"Sun 02:00-04:00\" (day Mon..Sun, daily or YYYY-MM-DD)";
    std::string nine_windows;
    for (int i = 0; i < 9; ++i)
        nine_windows += "maintenance : \"daily 01:00-02:00\"\n";
    const Case cases[] = {
        {File::monitor, "maintenance : \"daily 0:00-24:00\"\n", "Line 8: " + maintenance_format,
         true},
        {File::monitor, "maintenance : \"2100-02-29 01:00-02:00\"\n",
         "Line 8: " + maintenance_format, true},
        {File::monitor, "maintenance : \"Sun 02:00-04:00 x\"\n", "Line 8: " + maintenance_format,
         true},
        {File::monitor, nine_windows, "Line 16: too many maintenance windows (max 8)", true},
        {File::monitor, "uplink : \"-oProxy\"\n", "Line 8: invalid uplink address", true},
        {File::monitor, "group_seconds : \"soon\"\n", "Line 8: group_seconds must be 0-300", true},
        {File::monitor, "remind_minutes : \"-1\"\n", "Line 8: remind_minutes must be 0-10080",
         true},
        {File::monitor, "parent : \"nas\"\n", "Line 8: parent nas is not a host of this file",
         true},
        {File::alert, "email_quiet_hours : \"7:00-9:00\"\n",
         "Line 5: email_quiet_hours must look like \"22:00-07:00\"", true},
        {File::alert, "teams_quiet_hours : \"07:00-07:00\"\n",
         "Line 5: teams_quiet_hours must look like \"22:00-07:00\"", true},
        {File::alert, "quiet_override_minutes : \"-5\"\n",
         "Line 5: quiet_override_minutes must be 0-10080", true},
        {File::alert, "trace : \"on\"\n", "Line 5: trace must be yes or no", true},
        {File::alert, "trace = \"maybe\"\n", "Line 5: '=' is not supported, use ':' instead", true},
        {File::alert, "heartbeat_summary : \"Yes\"\n",
         "Line 5: heartbeat_summary must be yes or no", true},
        {File::alert, "remind_minutes : \"soon\"\n", "Line 5: remind_minutes must be 0-10080",
         true},
        {File::alert, "escalate_minutes : \"30\"\n",
         "Line 5: escalate_minutes needs escalate_to or escalate_chat_id", true},
        {File::alert, "escalate_to : \"boss@example.com\"\n",
         "Line 5: escalate_to needs escalate_minutes", true},
        {File::alert,
         "token : \"1:x\"\nchat_id : \"42\"\nescalate_minutes : \"0\"\n"
         "escalate_chat_id : \"-100777\"\n",
         "Line 8: escalate_chat_id needs escalate_minutes", true},
        // Keys run mode always read with a default or a bound: -check still names them.
        {File::monitor, "workers : \"0\"\n", "Line 8: workers must be 1-50", false},
        {File::monitor, "loss_percent : \"0\"\n", "Line 8: loss_percent must be 1-100", false},
        {File::alert, "retry_minutes : \"-1\"\n", "Line 5: retry_minutes must be 0-10080", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const Verdicts v = judge(c.file, (c.file == File::alert ? kAlert : kMonitor) + c.lines);
        EXPECT_FALSE(v.check_passed);
        EXPECT_EQ(v.check_said, c.finding + "\n");
        // A refusing start prints exactly -check's finding; a tolerated fault prints nothing at
        // start.
        EXPECT_EQ(v.start_refused, c.refuses_start);
        EXPECT_EQ(v.start_said, c.refuses_start ? c.finding + "\n" : "");
        // A bad parent fails every load: load_monitor_config resolves parents in both modes and
        // returns bad_parents, so only the parent case leaves the lenient reader without a file.
        EXPECT_EQ(v.lenient_loaded, c.finding.find("parent") == std::string::npos);
    }
}

// What -check takes, a start takes: the two forms of a daily span, a leap day, and texts saved
// in a legacy code page, which -check only mentions.
TEST(KeyTable, CheckAndStartAcceptTheSameLines) {
    struct Case {
        File file;
        std::string lines;
        std::string check_said;
    };
    // Each line here passes both: blanks around the dash and around the whole quiet-hours value,
    // DAILY in capitals, 24:00 as an end, and 2000-02-29, a leap day since 2000 is divisible by
    // 400. A byte that is not UTF-8 only draws an Info line from -check.
    const Case cases[] = {
        {File::monitor, "maintenance : \"2000-02-29 22:00-02:00\"\n", ""},
        {File::monitor,
         "maintenance : \"Sun 02:00 - 04:00\"\nmaintenance : \"DAILY 00:00-24:00\"\n", ""},
        {File::alert, "email_quiet_hours : \" 22:00 - 24:00 \"\n", ""},
        {File::alert,
         "escalate_minutes : \"30\"\nescalate_to : \"boss@example.com\"\ntrace : \"No\"\n", ""},
        {File::monitor, "instance_name : \"Caf\xE9\"\n",
         "Info: line 8 is not UTF-8 text; receivers see U+FFFD for its other bytes\n"},
        {File::alert, "from : \"Jos\xE9 <j@example.com>\"\npassword : \"p\xE9\"\n",
         "Info: line 5 is not UTF-8 text; receivers see U+FFFD for its other bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const Verdicts v = judge(c.file, (c.file == File::alert ? kAlert : kMonitor) + c.lines);
        EXPECT_TRUE(v.check_passed);
        EXPECT_EQ(v.check_said, c.check_said);
        EXPECT_FALSE(v.start_refused);
        EXPECT_EQ(v.start_said, "");
        EXPECT_TRUE(v.lenient_loaded);
    }
}

// At `minute` of the day, opened_days_ago is -1 outside the span, 0 when it opened today and 1
// when it opened the day before; ends_days_ahead counts forward the same way.
TEST(DailySpan, ParseContainsAndEnd) {
    struct Case {
        const char* text;
        int minute;
        int opened;  // opened_days_ago
        int ends;    // ends_days_ahead
    };
    // For 22:00-07:00: at 22:00 it opened today and ends tomorrow; at 06:59 it opened yesterday
    // and ends today; 07:00 and 21:59 fall outside, so the end is exclusive. 09:00-17:00 likewise
    // excludes 17:00.
    for (const Case c :
         {Case{"22:00-07:00", 21 * 60 + 59, -1, -1}, Case{"22:00-07:00", 22 * 60, 0, 1},
          Case{"22:00-07:00", 6 * 60 + 59, 1, 0}, Case{"22:00-07:00", 7 * 60, -1, -1},
          Case{"09:00-17:00", 9 * 60, 0, 0}, Case{"09:00-17:00", 17 * 60, -1, -1},
          Case{"23:00-24:00", 23 * 60 + 59, 0, 0}, Case{"00:00-24:00", 0, 0, 0},
          Case{"00:00-24:00", 1439, 0, 0}}) {
        DailySpan span;
        ASSERT_TRUE(DailySpan::parse(c.text, span)) << c.text;
        EXPECT_EQ(span.text(), c.text);
        EXPECT_EQ(span.opened_days_ago(c.minute), c.opened) << c.text << " at " << c.minute;
        EXPECT_EQ(span.contains(c.minute), c.opened >= 0) << c.text << " at " << c.minute;
        EXPECT_EQ(span.ends_days_ahead(c.minute), c.ends) << c.text << " at " << c.minute;
    }
    // Refused forms: no end, 24:00 as a start, a minute past 24:00, a one-digit hour, trailing
    // text, a start equal to its end, and a doubled dash; a fresh span left by a failed parse is
    // still unset and contains nothing.
    for (const char* bad : {"", "22:00", "24:00-07:00", "22:00-24:01", "2:00-07:00", "22:00-07:00x",
                            "22:00-22:00", "00:00-00:00", "22:00--07:00"}) {
        DailySpan span;
        EXPECT_FALSE(DailySpan::parse(bad, span)) << bad;
        EXPECT_FALSE(span.set());
        EXPECT_FALSE(span.contains(0));
    }
}

}  // namespace
}  // namespace hv
