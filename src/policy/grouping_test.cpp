/*
 * Tests the grouping of held notices. Grouped e-mail, Telegram and Teams notices must carry the
 * summary, the alert kind when any part is an alert, the earliest queue time and alerts before
 * recoveries, while a single part comes back unchanged. Long lists are cut with an "and N more"
 * line so that the channel's encoder (percent_encode, escape_json_text) takes the text whole. A
 * list that fills its room exactly is not cut. The helpers build parts from letters and split a
 * text at a separator.
 */
#include "policy/grouping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/syntax.h"
#include "notify/channel_sender.h"
#include "notify/text_encoding.h"

namespace hv::policy {
namespace {

using state::Channel;
using state::NoticeKind;
using state::PendingNotice;

// Builds a notice of the given kind and text, queued and due at `queued`; channel, id and tries
// keep their defaults.
PendingNotice part(NoticeKind kind, const std::string& text, std::int64_t queued = 1000) {
    PendingNotice notice;
    notice.kind = kind;
    notice.text = text;
    notice.first_queued = queued;
    notice.next_try = queued;
    return notice;
}

// Parts named by letters: upper case an alert, lower case a recovery.
std::vector<PendingNotice> parts_of(const std::string& names) {
    // For example "Ab" gives an alert "down A" followed by a recovery "back b".
    std::vector<PendingNotice> parts;
    for (char c : names) {
        const bool alert = c >= 'A' && c <= 'Z';
        parts.push_back(part(alert ? NoticeKind::alert : NoticeKind::recovery,
                             std::string(alert ? "down " : "back ") + c));
    }
    return parts;
}

std::vector<std::string> lines_of(const std::string& text, const std::string& separator = "\n") {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at every separator and always keeps the remainder, so a text without a separator is
    // one line; "x\n\ny" split at "\n\n" gives {"x", "y"}.
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
         start = end + separator.size())
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

TEST(GroupedNotice, SummaryKindAndAlertsBeforeRecoveriesOnEveryChannel) {
    struct Case {
        std::string parts;
        NoticeKind kind;
        std::string summary;
        std::string body;  // the e-mail's; the other channels list the same texts
    };
    const Case cases[] = {
        {"AbBa", NoticeKind::alert, "hostvigil: 2 down, 2 back",
         "down A\ndown B\nback b\nback a\n"},
        {"ABC", NoticeKind::alert, "hostvigil: 3 down", "down A\ndown B\ndown C\n"},
        {"ba", NoticeKind::recovery, "hostvigil: 2 back", "back b\nback a\n"},
        {"cA", NoticeKind::alert, "hostvigil: 1 down, 1 back", "down A\nback c\n"},
    };
    for (const Case& c : cases) {
        std::vector<PendingNotice> parts = parts_of(c.parts);
        // Making the last part the earliest checks that first_queued is the minimum over all parts
        // and not the first part's value.
        parts.back().first_queued = 900;  // the earliest
        const PendingNotice mail = combine_notices(Channel::email, parts);
        EXPECT_EQ(mail.channel, Channel::email) << c.parts;
        EXPECT_EQ(mail.kind, c.kind) << c.parts;
        EXPECT_EQ(mail.text, c.summary) << c.parts;
        EXPECT_EQ(mail.body, c.body) << c.parts;
        EXPECT_EQ(mail.first_queued, 900) << c.parts;
        EXPECT_TRUE(mail.recipients.empty()) << c.parts;

        // The mail body ends every text with '\n'; dropping the last one gives the newline-joined
        // list Telegram puts after its summary.
        const std::string list = c.body.substr(0, c.body.size() - 1);
        const PendingNotice telegram = combine_notices(Channel::telegram, parts);
        EXPECT_EQ(telegram.channel, Channel::telegram);
        EXPECT_EQ(telegram.text, c.summary + "\n" + list) << c.parts;
        EXPECT_TRUE(telegram.body.empty());
        const PendingNotice teams = combine_notices(Channel::teams, parts);
        // Teams joins with "\n\n", so splitting it there and the Telegram form at "\n" must give
        // the same lines.
        EXPECT_EQ(lines_of(teams.text, "\n\n"), lines_of(c.summary + "\n" + list)) << c.parts;
    }
}

TEST(GroupedNotice, ASinglePartIsTheNoticeItself) {
    for (Channel channel : {Channel::email, Channel::telegram, Channel::teams}) {
        // Id, attempts and body are set so the test can show they survive; combining several parts
        // would leave them to the caller.
        PendingNotice only = part(NoticeKind::recovery, "2026-01-02 03:04:05 back", 77);
        only.channel = channel;
        only.id = "kept.id";
        only.attempts = 2;
        only.body = "own body\n";
        const PendingNotice out = combine_notices(channel, {only});
        EXPECT_EQ(out.text, only.text);
        EXPECT_EQ(out.body, only.body);
        EXPECT_EQ(out.id, only.id);
        EXPECT_EQ(out.kind, only.kind);
        EXPECT_EQ(out.attempts, 2);
        EXPECT_EQ(out.first_queued, 77);
    }
}

// Telegram and Teams cut the list where the text, as the channel encodes it, would pass its
// room, and say how many texts are left out; the channel's own encoding then takes it whole.
TEST(GroupedNotice, LongListsAreCutWithACountOfWhatIsLeftOut) {
    struct Case {
        Channel channel;
        const char* separator;
        std::string filler;  // makes each text long in the channel's encoding
        std::size_t count;
        bool cut;
    };
    // Each filler grows in encoding: "a b:c/d=" is 8 bytes but 16 URL-encoded (four reserved
    // characters at 3 bytes each), and "q\"\\t" is 4 bytes but 6 as JSON. The counts choose a list
    // that fits, or one that must be cut.
    const Case cases[] = {
        {Channel::telegram, "\n", "a b:c/d=", 15, false},
        {Channel::telegram, "\n", "a b:c/d=", 255, true},
        {Channel::telegram, "\n", "\xC3\xA9\xE2\x82\xAC", 510, true},  // é€: 5 bytes, 15 encoded
        {Channel::teams, "\n\n", "q\"\\t", 30, false},
        {Channel::teams, "\n\n", "q\"\\t\x01", 510, true},
    };
    for (const Case& c : cases) {
        std::vector<PendingNotice> parts;
        for (std::size_t i = 0; i < c.count; ++i) {
            std::string text = "2026-01-02 03:04:05 host-" + std::to_string(i) + " ";
            // Whole fillers are added while the text stays within 120 bytes, so every text is just
            // under that size in raw bytes.
            while (text.size() + c.filler.size() <= 120)
                text += c.filler;
            parts.push_back(part(NoticeKind::alert, text));
        }
        const std::string text = combine_notices(c.channel, parts).text;
        const std::vector<std::string> lines = lines_of(text, c.separator);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), "hostvigil: " + std::to_string(c.count) + " down");
        std::size_t listed = lines.size() - 1;
        // When the list is cut, its last line is the count and not a text, so one line fewer is
        // listed; at least six texts must still fit.
        if (c.cut) {
            --listed;
            EXPECT_EQ(lines.back(), "and " + std::to_string(c.count - listed) + " more");
            EXPECT_GT(listed, 5u);
        } else {
            EXPECT_EQ(listed, c.count);
        }
        for (std::size_t i = 0; i < listed; ++i)
            EXPECT_EQ(lines[i + 1], parts[i].text);
        const std::string utf8 = to_utf8_text(text);
        if (c.channel == Channel::telegram) {
            EXPECT_LE(utf8.size(), 4096u);
            // Encoding with the channel's room gives the same output as with no bound, which shows
            // the encoder did not shorten the text.
            EXPECT_EQ(percent_encode(utf8, kTelegramTextRoom), percent_encode(utf8, SIZE_MAX));
            EXPECT_LE(telegram_encoded_size(text), telegram_group_room());
        } else {
            // The measure used for the cut must equal the real JSON-escaped length byte for byte,
            // or the cut could pass the room.
            EXPECT_EQ(escape_json_text(utf8.c_str()).size(), teams_encoded_size(text));
            EXPECT_LE(teams_encoded_size(text), teams_group_room());
        }
        if (c.cut) {
            // One more text would not have fitted.
            const std::string longer = text.substr(0, text.rfind(c.separator)) + c.separator +
                                       parts[listed].text + c.separator + "and " +
                                       std::to_string(c.count - listed - 1) + " more";
            const std::size_t size = c.channel == Channel::telegram ? telegram_encoded_size(longer)
                                                                    : teams_encoded_size(longer);
            EXPECT_GT(size,
                      c.channel == Channel::telegram ? telegram_group_room() : teams_group_room());
        }
    }
}

}  // namespace
}  // namespace hv::policy

namespace hv::policy {
namespace {

// A list whose Telegram text takes its room to the byte goes whole; one byte more is cut.
TEST(GroupedTelegramList, ThatFitsItsRoomExactlyIsNotCut) {
    PendingNotice a;
    a.channel = Channel::telegram;
    a.kind = NoticeKind::alert;
    a.text = "a down";
    PendingNotice b = a;
    const std::string summary = group_summary(2, 0);
    // The fixed part is the summary, both "\n" separators and a's text; b fills the rest with 'b',
    // which is unreserved and so one encoded byte each.
    const std::size_t fixed = telegram_encoded_size(summary) + 2 * telegram_encoded_size("\n") +
                              telegram_encoded_size(a.text);
    ASSERT_LT(fixed, telegram_group_room());
    // With nothing left out the tail is empty, so the used size equals the room exactly, and the
    // cut loop's strict ">" keeps both texts.
    b.text = std::string(telegram_group_room() - fixed, 'b');
    EXPECT_EQ(combine_notices(Channel::telegram, {a, b}).text,
              summary + "\n" + a.text + "\n" + b.text);
    // One more byte passes the room, so only a is kept and the count line replaces b.
    b.text += "b";
    EXPECT_NE(combine_notices(Channel::telegram, {a, b}).text.find("and 1 more"),
              std::string::npos);
}

// A grouped Teams card whose list takes its room to the byte goes whole with its line end: the
// card's text, JSON-encoded, stays within the card's limit; one byte more is cut.
TEST(GroupedTeamsCard, ThatFillsItsRoomKeepsItsLineEndWithinTheLimit) {
    // The head holds the summary, both "\n\n" separators and the first text, whose quotes take 2
    // JSON bytes each; b's length is what the room leaves after it.
    const std::string head = group_summary(2, 0) + "\n\na \"down\"\n\n";
    // The second text takes what the summary, the first text and the separators leave.
    const std::vector<PendingNotice> parts = {
        part(NoticeKind::alert, "a \"down\""),
        part(NoticeKind::alert, std::string(teams_group_room() - teams_encoded_size(head), 'b'))};
    const PendingNotice whole = combine_notices(Channel::teams, parts);
    ASSERT_EQ(whole.text, head + parts[1].text);
    // The card adds a line end to the text, two bytes when escaped, so the escaped card comes to
    // exactly kTeamsTextRoom - 8 and ends in "b\n" escaped.
    const std::string card = escape_json_text(teams_card_text(whole).c_str());
    EXPECT_EQ(card.size(), kTeamsTextRoom - 8);
    EXPECT_EQ(card.substr(card.size() - 3), "b\\n");
    std::vector<PendingNotice> longer = parts;
    longer[1].text += "b";
    EXPECT_NE(combine_notices(Channel::teams, longer).text.find("and 1 more"), std::string::npos);
}

}  // namespace
}  // namespace hv::policy
