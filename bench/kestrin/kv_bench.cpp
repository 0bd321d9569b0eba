// The costs of a kestrin's storage and rooms, each beside its yardstick in the same run:
// - 10,000 writes into a shared store through the tile's services (the path
//   of every kv_set after the view) against std::map inserts under a mutex;
// - saving a 4 MiB store against a plain write and fsync of the same bytes
//   (aim: under 50 ms on tmpfs), and how long a write waits while it saves
//   (aim: no lock held while writing, so far below the save);
// - one publish to 3 listening receivers against three pushes into a locked deque.

#include "bench_helpers.hpp"
#include "kestrin/store/kv_file.hpp"
#include "kestrin/store/kv_store.hpp"
#include "kestrin/store/rooms.hpp"
#include "kestrin/tile_services.hpp"

#include "base/files.hpp"
#include "kestrin-runtime/instance/link.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tallowin::kestrin;
using Clock = std::chrono::steady_clock;
namespace message = kestrin_runtime::bridge_message;

using kestrin_bench::best_ms;

// The keys are formatted before any clock runs, so neither side pays for that. What is timed on
// our side is building the stores and the tile as well as the 10,000 sends, since all of it
// happens inside the lambda.
void writes(const testing_support::TempDir& dir) {
    constexpr int kWrites = 10'000;
    std::vector<std::string> keys;
    for (int i = 0; i < kWrites; ++i)
        keys.push_back(fmt::format("key-{:05}", i));
    int round = 0;
    const double ours = best_ms(5, [&] {
        auto stores = std::make_shared<store::KvStores>(std::chrono::hours(1));
        // The counter moves on with every call, giving state-0, state-1 and so on, so no run opens
        // the folder an earlier run wrote to.
        TileServices tile(dir / fmt::format("state-{}", round++), "room", stores,
                          std::make_shared<store::RoomRegistry>());
        for (const auto& k : keys)
            tile.send(message::KvSet{k, "value", kestrin_runtime::StorageScope::Install}, {});
    });
    // The lock is taken once for every insert and not once around the loop, because each kv_set on
    // our side is a send of its own too.
    const double yardstick = best_ms(5, [&] {
        std::mutex mutex;
        std::map<std::string, std::string, std::less<>> map;
        for (const auto& k : keys) {
            std::lock_guard lock(mutex);
            map.insert_or_assign(k, "value");
        }
    });
    fmt::print("10,000 writes into a shared store: {:.2f} ms; std::map under a mutex {:.2f} ms; ratio {:.1f}\n", ours,
               yardstick, ours / yardstick);
}

// Each entry is an 8-byte key and a 4087-byte value, 4095 bytes together, so 1024 of them come to
// 4,193,280 bytes, 1024 short of 4 MiB. The keys added below need at most 8 bytes for "changed"
// and 9 for "during", which fits in that gap.
void save(const testing_support::TempDir& dir) {
    kestrin_runtime::KvEntries entries;
    for (int i = 0; i < 1024; ++i)
        entries.emplace(fmt::format("key-{:04}", i), std::string(4096 - 8 - 1, 'v'));
    // Encoded once, outside the timing, so the yardstick pays for the file work alone.
    const std::string text = store::encode_store(entries);
    double ours = 1e300;
    // A plain double is enough: the thread writes it before it ends, and this function reads it
    // only after join.
    double waited_us = 0;
    for (int round = 0; round < 5; ++round) {
        store::KvStore kv(dir / fmt::format("save-{}", round) / "kv.json", entries);
        if (!kv.set("changed", "1")) fmt::print(stderr, "the change was refused\n");
        // True before the thread exists, or the writer's loop could end before the save begins.
        std::atomic<bool> saving{true};
        std::thread writer([&] {
            double worst = 0;
            // The same key is overwritten each time and n % 1000 keeps the value to three digits
            // (1234 gives "234"), so the store does not grow however long the save takes.
            for (int n = 0; saving.load(); ++n) {
                const auto start = Clock::now();
                (void)kv.set("during", std::to_string(n % 1000));
                worst = std::max(worst, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            waited_us = std::max(waited_us, worst);
        });
        const auto start = Clock::now();
        if (auto saved = kv.save(); !saved) fmt::print(stderr, "the save failed: {}\n", saved.error().message);
        ours = std::min(ours, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // The flag has to drop before the join, as the writer loops until it sees false. The join
        // in turn has to come before kv and the flag leave scope, since the thread uses both by
        // reference.
        saving.store(false);
        writer.join();
    }
    const double yardstick = best_ms(5, [&] {
        const auto path = dir / "plain.json";
        // O_TRUNC empties what the previous run left, so every run writes the full text into an
        // empty file. Opening and closing are timed too.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        (void)!::write(fd, text.data(), text.size());
        ::fsync(fd);
        ::close(fd);
    });
    fmt::print("saving a {:.1f} MiB store: {:.2f} ms; write + fsync {:.2f} ms; ratio {:.1f}; a write waited at most "
               "{:.0f} us meanwhile\n",
               double(text.size()) / (1024 * 1024), ours, yardstick, ours / yardstick, waited_us);
}

void publish(const testing_support::TempDir& dir) {
    constexpr int kMessages = 1000;
    auto stores = std::make_shared<store::KvStores>(std::chrono::hours(1));
    auto rooms = std::make_shared<store::RoomRegistry>();
    // Owns the inboxes for the whole function; the tiles' channels are made from weak pointers,
    // which keep nothing alive. Declared before the tiles, so it is destroyed after them.
    std::vector<std::shared_ptr<kestrin_runtime::InstanceLink>> links;
    std::vector<std::unique_ptr<TileServices>> tiles;
    for (int i = 0; i < 3; ++i) {
        links.push_back(std::make_shared<kestrin_runtime::InstanceLink>());
        tiles.push_back(std::make_unique<TileServices>(dir / "state", "room", stores, rooms));
        tiles.back()->send(message::Subscriptions{{"t"}},
                           kestrin_runtime::ServiceChannel(std::weak_ptr<kestrin_runtime::ServiceInbox>(links.back())));
    }
    const double ours = best_ms(5,
                                [&] {
                                    // Every message is taken from all three links before the next
                                    // is published, so no backlog builds up. The publishing tile
                                    // subscribes to "t" as well, and its own link is waited for
                                    // like the others; the spin ends only when each link has
                                    // handed one over.
                                    for (int m = 0; m < kMessages; ++m) {
                                        tiles[0]->send(message::Publish{"t", "payload"}, {});
                                        for (auto& link : links)
                                            while (!link->take_realtime()) {
                                            }
                                    }
                                }) /
                        kMessages;
    const double yardstick = best_ms(5,
                                     [&] {
                                         // One mutex guards all three deques and is taken six
                                         // times a message, for three pushes and three pops, so no
                                         // deque holds more than one item.
                                         std::mutex mutex;
                                         std::deque<std::string> inbox[3];
                                         for (int m = 0; m < kMessages; ++m) {
                                             for (auto& q : inbox) {
                                                 std::lock_guard lock(mutex);
                                                 q.emplace_back("payload");
                                             }
                                             for (auto& q : inbox) {
                                                 std::lock_guard lock(mutex);
                                                 q.pop_front();
                                             }
                                         }
                                     }) /
                             kMessages;
    // Both figures are milliseconds per message, and times 1000 makes them microseconds: 5 ms for
    // 1000 messages is 0.005 ms each, printed as 5.00 us.
    fmt::print("publish to 3 receivers and take: {:.2f} us; three locked deque pushes {:.2f} us; ratio {:.1f}\n",
               ours * 1000, yardstick * 1000, ours / yardstick);
}

} // namespace

int main() {
    const testing_support::TempDir dir("kestrin-kv-bench");
    writes(dir);
    save(dir);
    publish(dir);
}
