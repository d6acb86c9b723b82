/*
 * Turns the captured text of tracepath or tracert into a TraceResult, then turns that result into
 * the one line an alert carries. Each parser splits every line into whitespace-separated words and
 * decides from their shape whether the line is a hop line. It records each hop in a HopTable
 * through note_hop, and summarise then walks the table in hop order for the last answering hop and
 * the first silent one after it. Each parser sets reached by its own rule, and path_line or
 * not_traced_line render the text. No state is kept between calls.
 */
#include "trace/trace_output.h"
#include "output/text_scan.h"

#include <cctype>
#include <map>
#include <vector>

namespace hv::trace {
namespace {

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// An empty text counts as not numeric, so a hop label reduced to nothing is rejected.
bool all_digits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A hop number of at most three digits.
int hop_number(std::string_view text) {
    // Zero is the "no hop" answer for callers, so "0", "1234" and "x1" all return 0 and their line
    // is skipped, while "12" gives 12.
    if (!all_digits(text) || text.size() > 3)
        return 0;
    int n = 0;
    for (char c : text)
        n = n * 10 + (c - '0');
    return n;
}

// A numeric IPv4 or IPv6 address as the tools print them (an IPv6 one may carry a zone).
bool looks_like_address(std::string_view text) {
    // A colon selects the IPv6 rule: after dropping any zone from '%', only hex digits and at
    // least two colons may remain, so "fe80::1%eth0" passes while a hop label "1:" with one colon
    // fails.
    if (text.find(':') != std::string_view::npos) {
        text = text.substr(0, text.find('%'));
        int colons = 0;
        for (char c : text) {
            if (c == ':')
                ++colons;
            else if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
        }
        return colons >= 2;
    }
    int dots = 0;
    for (char c : text) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3 && text.size() >= 7;
}

// Per hop number: the address of its last answering line, or empty when every line of it was
// silent.
using HopTable = std::map<int, std::string>;

// Indexing creates the hop's entry, so a silent line still records the hop; an empty address never
// overwrites one already noted, so an answering hop stays answered whatever line follows for it.
void note_hop(HopTable& hops, int hop, std::string_view address) {
    std::string& seen = hops[hop];
    if (!address.empty())
        seen.assign(address);
}

// The map iterates in ascending hop order, so the first loop leaves the highest answered hop and
// the second takes the first silent hop above it: hops {1: a, 2: silent, 3: b, 4: silent, 5:
// silent} give last_hop 3 and silent_hop 4, passing over hop 2.
TraceResult summarise(const HopTable& hops, int max_hops) {
    TraceResult result;
    result.max_hops = max_hops;
    // This holds even when every hop was silent, which lets path_line tell "no hop answered" from
    // "not traced".
    result.hops_seen = !hops.empty();
    for (const auto& [hop, address] : hops) {
        if (!address.empty()) {
            result.last_hop = hop;
            result.last_address = address;
        }
    }
    for (const auto& [hop, address] : hops) {
        if (hop > result.last_hop && address.empty()) {
            result.silent_hop = hop;
            break;
        }
    }
    return result;
}

}  // namespace

TraceResult parse_tracepath(std::string_view output, int max_hops) {
    HopTable hops;
    int reached_hop = 0;
    for_each_line(output, [&](std::string_view line) {
        std::vector<std::string_view> words = split_words(line);
        if (words.size() < 2)
            return;
        // " 1?:" marks a hop whose number tracepath guessed; "1:" a counted one.
        std::string_view first = words[0];
        // Lines whose first word does not end in a colon, such as "Too many hops: pmtu 1500", are
        // not hop lines; "Resume:" passes here but hop_number rejects it.
        if (first.empty() || first.back() != ':')
            return;
        first.remove_suffix(1);
        if (!first.empty() && first.back() == '?')
            first.remove_suffix(1);
        const int hop = hop_number(first);
        if (hop == 0)
            return;
        if (words[1] == "no" && words.size() >= 3 && words[2] == "reply") {
            note_hop(hops, hop, {});
            return;
        }
        // "[LOCALHOST]" and "send failed" name no hop.
        if (!looks_like_address(words[1]))
            return;
        note_hop(hops, hop, words[1]);
        for (std::size_t i = 2; i < words.size(); ++i) {
            if (words[i] == "reached")
                reached_hop = hop;
        }
    });
    TraceResult result = summarise(hops, max_hops);
    // The mark counts only when it sits on the highest answered hop, so a later answering hop
    // overrides it.
    result.reached = reached_hop != 0 && reached_hop == result.last_hop;
    return result;
}

TraceResult parse_tracert(std::string_view output, std::string_view target, int max_hops) {
    HopTable hops;
    // A target given as an address is compared directly; a name leaves this empty until the
    // heading supplies a bracketed address.
    std::string target_address(looks_like_address(target) ? target : std::string_view());
    for_each_line(output, [&](std::string_view line) {
        std::vector<std::string_view> words = split_words(line);
        if (words.empty())
            return;
        const int hop = hop_number(words[0]);
        if (hop == 0) {
            // The heading names a target given by name with its address in brackets.
            if (target_address.empty()) {
                for (std::string_view word : words) {
                    if (word.size() > 2 && word.front() == '[' && word.back() == ']' &&
                        looks_like_address(word.substr(1, word.size() - 2))) {
                        target_address.assign(word.substr(1, word.size() - 2));
                        break;
                    }
                }
            }
            return;
        }
        // Up to three tries: '*', or a time as "<1 ms", "12 ms" or "12ms" (the unit in the
        // system's language).
        std::size_t i = 1;
        int tries = 0;
        while (i < words.size() && tries < 3) {
            std::string_view word = words[i];
            if (word == "*") {
                ++tries;
                ++i;
                continue;
            }
            std::string_view number = word;
            if (!number.empty() && number.front() == '<')
                number.remove_prefix(1);
            std::size_t digits = 0;
            while (digits < number.size() && number[digits] >= '0' && number[digits] <= '9')
                ++digits;
            if (digits == 0 || looks_like_address(word))
                break;
            const bool unit_attached = digits < number.size();
            // A word like "12ms" is a time with its unit attached; leading digits followed by '.'
            // or ':' are not a time, so the scan stops there.
            if (unit_attached && number.find_first_of(".:") != std::string_view::npos)
                break;
            ++tries;
            ++i;
            // A bare number such as "4" or "<1" is followed by its unit word, which is skipped
            // unless it is already the address or the next '*'.
            if (!unit_attached && i < words.size() && !looks_like_address(words[i]) &&
                words[i] != "*")
                ++i;
        }
        std::string_view address;
        if (i < words.size()) {
            std::string_view word = words[i];
            // A bracketed address is unwrapped before the check.
            if (word.size() > 2 && word.front() == '[' && word.back() == ']')
                word = word.substr(1, word.size() - 2);
            if (looks_like_address(word))
                address = word;
        }
        // A line without tries or address is no hop line ("1 hop" in some other text).
        if (tries == 0 && address.empty())
            return;
        note_hop(hops, hop, address);
    });
    TraceResult result = summarise(hops, max_hops);
    result.reached =
        result.last_hop != 0 && !target_address.empty() && result.last_address == target_address;
    return result;
}

std::string path_line(const TraceResult& result, int cut_seconds) {
    // A positive cut_seconds means the tool was ended, so empty output then reads as a timeout
    // rather than a tool that printed no hops.
    if (!result.hops_seen)
        return not_traced_line(cut_seconds > 0 ? "timed out" : "no hops in the output");
    std::string line = "Path: ";
    // A reached trace reports neither a silent hop nor the cut, and a single hop reads "in 1 hop".
    if (result.reached) {
        line += "reached " + result.last_address + " in " + std::to_string(result.last_hop) +
                (result.last_hop == 1 ? " hop" : " hops");
        return line;
    }
    if (result.last_hop > 0)
        line += "last answering hop " + std::to_string(result.last_hop) + " (" +
                result.last_address + ")";
    else
        line += "no hop answered";
    line += " of " + std::to_string(result.max_hops);
    if (result.silent_hop > 0)
        line += "; hop " + std::to_string(result.silent_hop) + " silent";
    if (cut_seconds > 0)
        line += "; cut short at " + std::to_string(cut_seconds) + " s";
    return line;
}

std::string not_traced_line(std::string_view reason) {
    std::string line = "Path: not traced (";
    line += reason;
    line += ')';
    return line;
}

}  // namespace hv::trace
