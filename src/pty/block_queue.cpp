#include "pty/block_queue.hpp"

namespace tallowin::pty {

namespace {
constexpr std::size_t kSpareBlocks = 1;
}

BlockQueue::BlockQueue(std::size_t block_bytes, std::size_t max_waiting)
    : block_bytes_(block_bytes), max_waiting_(max_waiting == 0 ? 1 : max_waiting) {}

OutputBlock BlockQueue::empty_block() {
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            OutputBlock block = std::move(spare_.back());
            spare_.pop_back();
            block.used = 0;
            block.quiet = false;
            return block;
        }
    }
    return OutputBlock{std::make_unique_for_overwrite<std::byte[]>(block_bytes_), block_bytes_, 0, {}};
}

bool BlockQueue::push(OutputBlock block) {
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        reader_asleep_ = true;
        reader_wake_.wait(lock, [&] { return closed_ || waiting_.size() < max_waiting_; });
        reader_asleep_ = false;
        if (closed_) return false;
        waiting_.push_back(std::move(block));
        wake = parser_asleep_;
    }
    if (wake) parser_wake_.notify_one();
    return true;
}

bool BlockQueue::take_all(std::vector<OutputBlock>& out) {
    out.clear();
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        parser_asleep_ = true;
        parser_wake_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
        parser_asleep_ = false;
        if (waiting_.empty()) return false;
        for (OutputBlock& block : waiting_)
            out.push_back(std::move(block));
        waiting_.clear();
        wake = reader_asleep_;
    }
    if (wake) reader_wake_.notify_one();
    return true;
}

void BlockQueue::give_back(std::vector<OutputBlock>& spent) {
    std::lock_guard lock(mutex_);
    for (OutputBlock& block : spent)
        if (spare_.size() < kSpareBlocks) spare_.push_back(std::move(block));
    spent.clear();
}

void BlockQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    reader_wake_.notify_all();
    parser_wake_.notify_all();
}

std::size_t BlockQueue::waiting_blocks() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

} // namespace tallowin::pty
