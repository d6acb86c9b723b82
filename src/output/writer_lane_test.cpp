#include "output/writer_lane.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/bounded_lines.h"

namespace hv {
namespace {

std::string gap(std::uint64_t dropped) {
    return "<" + std::to_string(dropped) + ">";
}

std::vector<std::string> held(BoundedLines& lines) {
    std::deque<std::string> all = lines.take_all();
    return {all.begin(), all.end()};
}

// Each case fills a 10-byte store, then empties it; the note marks the gap where texts went.
TEST(BoundedLines, DropsWhatDoesNotFitAndMarksTheGap) {
    struct Case {
        const char* name;
        std::vector<std::string> pushed;
        std::vector<std::string> kept;
        std::uint64_t dropped_left;
    };
    const Case cases[] = {
        {"all fit, to the last byte", {"abcd", "efghij"}, {"abcd", "efghij"}, 0},
        {"one too many", {"abcd", "efghij", "k"}, {"abcd", "efghij"}, 1},
        {"larger than the whole store", {std::string(11, 'x'), "ab"}, {"<1>", "ab"}, 0},
        {"a later text fits, but not with its note", {"abcdefgh", "ijk", "l"}, {"abcdefgh"}, 2},
    };
    for (const Case& c : cases) {
        BoundedLines lines(10, gap);
        for (const std::string& text : c.pushed)
            lines.push(text);
        EXPECT_EQ(held(lines), c.kept) << c.name;
        EXPECT_EQ(lines.dropped(), c.dropped_left) << c.name;
    }

    // Once emptied, the note goes before the next text that fits, with the count of the gap.
    BoundedLines lines(20, gap);
    EXPECT_TRUE(lines.push(std::string(15, 'a')));
    EXPECT_FALSE(lines.push("123456"));
    EXPECT_FALSE(lines.push("789012"));
    held(lines);
    EXPECT_TRUE(lines.push("b"));
    EXPECT_TRUE(lines.push("c"));
    EXPECT_EQ(held(lines), (std::vector<std::string>{"<2>", "b", "c"}));
    // At the end no later text carries the note: close_gap adds it alone.
    EXPECT_TRUE(lines.push(std::string(20, 'd')));
    EXPECT_FALSE(lines.push("e"));
    EXPECT_FALSE(lines.close_gap());
    held(lines);
    EXPECT_TRUE(lines.close_gap());
    EXPECT_EQ(held(lines), std::vector<std::string>{"<1>"});
    EXPECT_EQ(lines.held_bytes(), 0u);
}

// A destination that takes nothing until opened, like a pipe nobody reads.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int writes_begun = 0;
    std::string written;

    void write(std::string_view batch) {
        std::unique_lock<std::mutex> guard(lock);
        ++writes_begun;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
        written += batch;
        changed.notify_all();
    }
    void wait_for_a_write() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return writes_begun > 0; });
    }
    void wait_for_text(const std::string& text) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return written.find(text) != std::string::npos; });
    }
    void set_open() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

TEST(WriterLane, AStuckDestinationNeverHoldsUpWhoPushesAndLosesOnlyWhatDidNotFit) {
    auto gate = std::make_shared<Gate>();
    WriterLane lane(32, gap, [gate](std::string_view batch) { gate->write(batch); });
    ASSERT_TRUE(lane.push("first\n"));
    gate->wait_for_a_write();
    // The thread is stuck in its write of "first": every push still returns at once.
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(lane.push("line " + std::to_string(i) + "\n"));
    gate->set_open();
    gate->wait_for_text("line 3\n");
    EXPECT_TRUE(lane.push("after\n"));
    EXPECT_TRUE(lane.stop(std::chrono::seconds(30)));
    EXPECT_FALSE(lane.push("late\n"));
    // 32 bytes held "line 0\n" to "line 3\n"; the other 96 of the hundred were counted, and
    // the note stands where they went missing.
    std::lock_guard<std::mutex> guard(gate->lock);
    EXPECT_EQ(gate->written, "first\nline 0\nline 1\nline 2\nline 3\n<96>after\n");
}

TEST(WriterLane, StopGivesUpOnAWriteThatNeverReturns) {
    auto gate = std::make_shared<Gate>();
    {
        WriterLane lane(1024, gap, [gate](std::string_view batch) { gate->write(batch); });
        lane.push("stuck\n");
        gate->wait_for_a_write();
        lane.push("queued\n");
        EXPECT_FALSE(lane.stop(std::chrono::milliseconds(200)));
    }
    // The thread left behind still holds what it needs; let it finish.
    gate->set_open();
}

}  // namespace
}  // namespace hv
