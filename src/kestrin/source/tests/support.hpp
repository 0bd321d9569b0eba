#pragma once
// A local source driven by hand at instants the test names, over kestrin
// folders in a temporary folder and a notifier that only records.

#include "kestrin/source/local.hpp"

#include "kestrin-runtime/bundle.hpp"

#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kestrin_source_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tallowin::kestrin::source;

// The smallest core module; `tag` appended makes another build of it.
inline std::string module_bytes(std::string_view tag = {}) {
    return std::string("\0asm\x01\0\0\0", 8) + std::string(tag);
}
inline std::string digest_of(std::string_view bytes) {
    return kestrin_runtime::bundle::sha256_digest(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
inline std::string manifest(std::string_view slug, std::string_view title = "A kestrin") {
    return fmt::format(R"({{"slug":"{}","version":"1.0.0","title":"{}"}})", slug, title);
}

class RecordingNotifier final : public Notifier {
public:
    explicit RecordingNotifier(std::set<fs::path>& watched) : m_watched(watched) {}
    base::Result<void> watch(const fs::path& path) override {
        m_watched.insert(path);
        return {};
    }
    void unwatch(const fs::path& path) override { m_watched.erase(path); }

private:
    std::set<fs::path>& m_watched;
};

// What the source sent, with the instant it was handled at.
struct Sent {
    std::chrono::milliseconds at;
    SourceEvent event;
};

class Driven {
public:
    explicit Driven(bool with_notifier = true)
        : source(events, {}, with_notifier ? std::make_unique<RecordingNotifier>(watched) : nullptr) {}

    static Instant at(std::chrono::milliseconds t) { return Instant{} + 10h + t; }

    // Handles one message at `t`, then what falls due then, as the thread does.
    bool step(SourceMessage message, std::chrono::milliseconds t) {
        run_until(t);
        const bool going = source.handle(std::move(message), at(t));
        if (going) settle(t);
        return going;
    }
    void touched(const fs::path& path, std::chrono::milliseconds t) { step(FileNotice{{path}, std::nullopt}, t); }
    // Wakes at each deadline up to `t`.
    void run_until(std::chrono::milliseconds t) {
        while (auto due = source.deadline()) {
            if (*due > at(t)) break;
            settle(std::chrono::duration_cast<std::chrono::milliseconds>(*due - at(0ms)));
        }
    }
    std::vector<Built> builds() const {
        std::vector<Built> out;
        for (const auto& s : sent)
            if (const auto* b = std::get_if<Built>(&s.event)) out.push_back(*b);
        return out;
    }
    std::vector<std::chrono::milliseconds> build_times() const {
        std::vector<std::chrono::milliseconds> out;
        for (const auto& s : sent)
            if (std::holds_alternative<Built>(s.event)) out.push_back(s.at);
        return out;
    }
    std::vector<std::chrono::milliseconds> found_times() const {
        std::vector<std::chrono::milliseconds> out;
        for (const auto& s : sent)
            if (std::holds_alternative<Found>(s.event)) out.push_back(s.at);
        return out;
    }

    testing_support::TempDir dir{"kestrin-source"};
    std::set<fs::path> watched;
    base::ChannelPtr<SourceEvent> events = base::make_channel<SourceEvent>(kSourceChannelCapacity);
    LocalSource source;
    std::vector<Sent> sent;

private:
    void settle(std::chrono::milliseconds t) {
        source.settle(at(t));
        while (auto e = events->try_recv()) sent.push_back({t, std::move(*e)});
    }
};

} // namespace kestrin_source_test
