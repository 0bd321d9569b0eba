#pragma once
// The hand-off from a shell's reader thread to its parsing thread: large blocks
// of output, in order, a bounded number waiting. Each side wakes the other only
// when it sleeps, and the parser takes every waiting block at once, so a flood
// costs a wake-up per block rather than per read. Blocks are reused.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace tallowin::pty {

// Output read into a buffer of fixed size; `used` bytes of it are filled.
struct OutputBlock {
    // Not zeroed: pages a quiet shell never fills stay untouched.
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
    std::size_t used = 0;
    // The shell wrote nothing more for a while after this block.
    bool quiet = false;

    [[nodiscard]] std::string_view text() const { return {reinterpret_cast<const char*>(bytes.get()), used}; }
    [[nodiscard]] std::span<std::byte> free_space() { return {bytes.get() + used, size - used}; }
};

class BlockQueue {
  public:
    // Blocks of `block_bytes`; the reader waits while `max_waiting` wait.
    BlockQueue(std::size_t block_bytes, std::size_t max_waiting);

    // An empty block for the reader, reused when the parser gave one back.
    [[nodiscard]] OutputBlock empty_block();
    // Queues a filled block behind the others; waits while the queue is full.
    // False once closed (the block is dropped).
    bool push(OutputBlock block);
    // Waits for a block, then moves every waiting block into `out` (cleared
    // first), oldest first. False once closed with nothing left.
    bool take_all(std::vector<OutputBlock>& out);
    // Parsed blocks, kept for the reader to fill again; `spent` is cleared.
    void give_back(std::vector<OutputBlock>& spent);
    // Wakes both sides; what waits can still be taken.
    void close();

    [[nodiscard]] std::size_t waiting_blocks() const;

  private:
    const std::size_t block_bytes_;
    const std::size_t max_waiting_;
    mutable std::mutex mutex_;
    std::condition_variable reader_wake_;
    std::condition_variable parser_wake_;
    bool reader_asleep_ = false;
    bool parser_asleep_ = false;
    bool closed_ = false;
    std::deque<OutputBlock> waiting_;
    // At most one: the reader fills one block while the parser parses another.
    std::vector<OutputBlock> spare_;
};

} // namespace tallowin::pty
