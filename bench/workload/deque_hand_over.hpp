#pragma once
// The yardstick of a stream between two threads: `pieces` copies of `piece`
// handed from a producer thread to this one through a std::deque under a
// std::mutex, the consumer taking at most `batch` pieces a lock.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace bench_workload {

// The bytes that came through.
template <class Piece> size_t deque_hand_over(const Piece& piece, size_t pieces, size_t batch) {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Piece> queue;
    bool finished = false;
    std::thread producer([&] {
        for (size_t i = 0; i < pieces; ++i) {
            Piece copy = piece;
            {
                const std::scoped_lock held(lock);
                queue.push_back(std::move(copy));
            }
            ready.notify_one();
        }
        const std::scoped_lock held(lock);
        finished = true;
        ready.notify_one();
    });
    size_t bytes = 0;
    for (;;) {
        std::unique_lock held(lock);
        ready.wait(held, [&] { return !queue.empty() || finished; });
        if (queue.empty()) break;
        for (size_t n = 0; n < batch && !queue.empty(); ++n) {
            bytes += queue.front().size();
            queue.pop_front();
        }
    }
    producer.join();
    return bytes;
}

} // namespace bench_workload
