#include "policy/grouping.h"

#include <algorithm>

#include "config/syntax.h"
#include "notify/text_encoding.h"
#include "policy/quiet_hours.h"

namespace hv::policy {
namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The texts of `parts`: the alerts in queue order, then the rest in queue order.
std::vector<const std::string*> ordered_texts(const std::vector<PendingNotice>& parts) {
    std::vector<const std::string*> texts;
    texts.reserve(parts.size());
    for (const PendingNotice& part : parts) {
        if (part.kind == NoticeKind::alert)
            texts.push_back(&part.text);
    }
    for (const PendingNotice& part : parts) {
        if (part.kind != NoticeKind::alert)
            texts.push_back(&part.text);
    }
    return texts;
}

// The summary and as many texts as fit `room` in the channel's encoded bytes, one per line
// after `separator`, then "and N more" for the texts left out.
std::string cut_list(const std::string& summary, const std::vector<const std::string*>& texts,
                     const std::string& separator, std::size_t (*measure)(const std::string&),
                     std::size_t room) {
    const std::size_t total = texts.size();
    const std::size_t separator_size = measure(separator);
    std::vector<std::size_t> used(total + 1);
    used[0] = measure(summary);
    for (std::size_t i = 0; i < total; ++i)
        used[i + 1] = used[i] + separator_size + measure(*texts[i]);
    auto tail = [&](std::size_t kept) {
        return kept == total ? std::string()
                             : separator + "and " + std::to_string(total - kept) + " more";
    };
    std::size_t kept = total;
    while (kept > 0 && used[kept] + measure(tail(kept)) > room)
        --kept;
    std::string out = summary;
    for (std::size_t i = 0; i < kept; ++i) {
        out += separator;
        out += *texts[i];
    }
    return out + tail(kept);
}

// Puts the summary and the texts into `out` as `channel` shows them.
void render_list(PendingNotice& out, Channel channel, const std::string& summary,
                 const std::vector<const std::string*>& texts) {
    switch (channel) {
        case Channel::email:
            // Each text is at most 512 bytes and a digest's mark: every line stays far below the
            // 998 octets of a mail line, and a mail takes the whole list.
            out.text = summary;
            for (const std::string* text : texts) {
                out.body += *text;
                out.body += '\n';
            }
            break;
        case Channel::telegram:
            out.text = cut_list(summary, texts, "\n", telegram_encoded_size, telegram_group_room());
            break;
        case Channel::teams:
            // A card's text block shows a single line end as a blank; an empty line between
            // two texts keeps each on its own line.
            out.text = cut_list(summary, texts, "\n\n", teams_encoded_size, teams_group_room());
            break;
    }
}

}  // namespace

std::string group_summary(int down, int back) {
    std::string out = "hostvigil: ";
    if (down > 0)
        out += std::to_string(down) + " down";
    if (down > 0 && back > 0)
        out += ", ";
    if (back > 0 || down == 0)
        out += std::to_string(back) + " back";
    return out;
}

std::size_t telegram_encoded_size(const std::string& text) {
    std::size_t size = 0;
    for (char c : to_utf8_text(text))
        size += is_unreserved(static_cast<unsigned char>(c)) ? 1 : 3;
    return size;
}

std::size_t teams_encoded_size(const std::string& text) {
    std::size_t size = 0;
    for (char c : to_utf8_text(text)) {
        switch (c) {
            case '\\':
            case '"':
            case '\n':
            case '\r':
            case '\t':
                size += 2;
                break;
            default:
                size += static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
        }
    }
    return size;
}

// percent_encode and escape_json_text take a byte while their output stays 4 and 8 bytes
// below the room; a text of at most room - 4 (room - 8) encoded bytes goes whole. Telegram's
// limit of 4096 characters is kept too: no character takes fewer encoded bytes than it counts.
std::size_t telegram_group_room() {
    return std::min<std::size_t>(kTelegramTextRoom - 4, 4096);
}

// The card adds a line end to its text (two bytes encoded), which must fit as well.
std::size_t teams_group_room() {
    return kTeamsTextRoom - 8 - 2;
}

PendingNotice combine_notices(Channel channel, const std::vector<PendingNotice>& parts) {
    if (parts.size() == 1)
        return parts.front();
    PendingNotice out;
    out.channel = channel;
    int down = 0;
    int back = 0;
    for (const PendingNotice& part : parts) {
        if (part.kind == NoticeKind::alert)
            ++down;
        else
            ++back;
        if (out.first_queued == 0 || part.first_queued < out.first_queued)
            out.first_queued = part.first_queued;
    }
    out.kind = down > 0 ? NoticeKind::alert : NoticeKind::recovery;
    out.next_try = out.first_queued;
    const std::string summary = group_summary(down, back);
    const std::vector<const std::string*> texts = ordered_texts(parts);
    render_list(out, channel, summary, texts);
    return out;
}

std::string quiet_summary(const std::string& hours, int down, int back, int reminders, int quality,
                          int still_down) {
    std::string counts = group_summary(down, back).substr(std::string("hostvigil: ").size());
    if (still_down > 0)
        counts += ", " + std::to_string(still_down) + " still down";
    bool counted = down > 0 || back > 0;
    auto add = [&](int n, const char* one, const char* many) {
        if (n <= 0)
            return;
        const std::string held = std::to_string(n) + (n == 1 ? one : many);
        // Other notices alone: "0 back" would say nothing.
        counts = counted ? counts + ", " + held : held;
        counted = true;
    };
    add(reminders, " reminder", " reminders");
    add(quality, " quality notice", " quality notices");
    return "hostvigil: quiet hours " + hours + ": " + counts;
}

PendingNotice quiet_digest(Channel channel, const std::string& hours,
                           const std::vector<PendingNotice>& parts) {
    PendingNotice out;
    out.channel = channel;
    int down = 0;
    int back = 0;
    int reminders = 0;
    int quality = 0;
    int still_down = 0;
    // What is still open when the digest is made carries a mark; what has ended since (an
    // alert and its recovery, a degraded notice and its back-to-normal one) is listed as it was.
    std::vector<std::string> marked(parts.size());
    std::vector<const std::string*> texts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const PendingNotice& part = parts[i];
        const char* mark = nullptr;
        if (part.kind == NoticeKind::alert) {
            ++down;
            if (!part.resolved) {
                ++still_down;
                mark = " (still down)";
            }
        } else if (part.kind == NoticeKind::recovery) {
            ++back;
        } else if (part.kind == NoticeKind::reminder) {
            ++reminders;
        } else {
            ++quality;
            if (part.kind == NoticeKind::degraded && !part.resolved)
                mark = " (still degraded)";
        }
        if (out.first_queued == 0 || part.first_queued < out.first_queued)
            out.first_queued = part.first_queued;
        if (mark != nullptr) {
            marked[i] = part.text + mark;
            texts.push_back(&marked[i]);
        } else {
            texts.push_back(&part.text);
        }
    }
    out.kind = down > 0 ? NoticeKind::alert : NoticeKind::recovery;
    out.next_try = out.first_queued;
    const std::string summary = quiet_summary(hours, down, back, reminders, quality, still_down);
    render_list(out, channel, summary, texts);
    return out;
}

}  // namespace hv::policy
