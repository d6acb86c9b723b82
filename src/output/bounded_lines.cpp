/*
 * A byte-bounded FIFO of texts: push either appends a text or counts it as dropped, and the first
 * text that fits after a run of drops is preceded by a gap note carrying the count. close_gap
 * flushes a pending note at the end, and take_all empties the store.
 */
#include "output/bounded_lines.h"

#include <utility>

namespace hv {

BoundedLines::BoundedLines(std::size_t capacity_bytes, GapNote note)
    : capacity_bytes_(capacity_bytes), note_(note) {}

void BoundedLines::append(std::string text) {
    held_bytes_ += text.size();
    texts_.push_back(std::move(text));
}

bool BoundedLines::push(std::string text) {
    if (dropped_ == 0) {
        // With no open gap, a text that does not fit starts a gap with a count of 1.
        if (!fits(text.size())) {
            dropped_ = 1;
            return false;
        }
        append(std::move(text));
        return true;
    }
    // The note is rebuilt with the current count each time, so it must fit together with the text.
    // For example, three drops followed by a text that fits queue "3 ..." and then that text.
    std::string note = note_(dropped_);
    if (!fits(note.size() + text.size())) {
        ++dropped_;
        return false;
    }
    dropped_ = 0;
    append(std::move(note));
    append(std::move(text));
    return true;
}

bool BoundedLines::close_gap() {
    if (dropped_ == 0)
        return true;
    std::string note = note_(dropped_);
    if (!fits(note.size()))
        return false;
    dropped_ = 0;
    append(std::move(note));
    return true;
}

std::deque<std::string> BoundedLines::take_all() {
    std::deque<std::string> out;
    // The swap empties the store, but `dropped_` is kept, so an open gap survives a drain.
    out.swap(texts_);
    held_bytes_ = 0;
    return out;
}

}  // namespace hv
