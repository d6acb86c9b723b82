// A first-in, first-out store of texts with a bound on the bytes it holds: what a writer thread
// has not yet written. A text that does not fit is dropped and counted; the next text that
// fits is preceded by a note of how many were dropped, so the gap shows where it happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace hv {

class BoundedLines {
  public:
    /// Makes the note that stands for `dropped` texts lost at one gap.
    using GapNote = std::string (*)(std::uint64_t dropped);

    /// `capacity_bytes`: the most bytes of text held at once (a text larger than that is
    /// never held). `note` makes the gap notes.
    BoundedLines(std::size_t capacity_bytes, GapNote note);

    /// Appends `text`, after the gap note when texts were dropped since the last one that was
    /// kept. False, and the text counted as dropped, when the two do not fit.
    bool push(std::string text);

    /// Appends the gap note for texts dropped since the last kept one, if any and if it fits:
    /// for the end, where no later text will carry it. False when a count is left.
    bool close_gap();

    /// Removes and returns every held text, oldest first.
    std::deque<std::string> take_all();

    bool empty() const { return texts_.empty(); }
    std::size_t held_bytes() const { return held_bytes_; }
    /// Texts dropped since the last gap note was queued.
    std::uint64_t dropped() const { return dropped_; }

  private:
    bool fits(std::size_t bytes) const { return bytes <= capacity_bytes_ - held_bytes_; }
    void append(std::string text);

    std::size_t capacity_bytes_;
    GapNote note_;
    std::deque<std::string> texts_;
    std::size_t held_bytes_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace hv
