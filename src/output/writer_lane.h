// One destination (the console, the event log) written by a thread of its own: whoever hands
// a text over never waits for the destination, however slow or stuck it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "output/bounded_lines.h"

namespace hv {

class WriterLane {
  public:
    /// Writes one batch of texts, joined in order, to the destination. Called on the lane's
    /// thread only.
    using Write = std::function<void(std::string_view batch)>;

    /// Starts the thread. At most `capacity_bytes` wait to be written; beyond that texts are
    /// dropped and counted (see BoundedLines), `note` saying so where the gap is.
    WriterLane(std::size_t capacity_bytes, BoundedLines::GapNote note, Write write);
    /// stop() with a stall of five seconds.
    ~WriterLane();
    WriterLane(const WriterLane&) = delete;
    WriterLane& operator=(const WriterLane&) = delete;

    /// Queues `text` without waiting. True when the lane took it (kept, or dropped and
    /// counted because it was full); false once stop() has begun: the caller writes it itself.
    bool push(std::string text);

    /// Takes no more texts and waits until everything queued is written. A write that has
    /// not returned after `stall` is given up on: the thread is left to end with the process
    /// and false is returned. Later calls return at once.
    bool stop(std::chrono::milliseconds stall);

  private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);

    // Shared with the thread, which may outlive the lane when its write never returns.
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace hv
