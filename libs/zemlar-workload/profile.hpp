#pragma once
// A profile of one program run: the request the run's caller takes out of
// its environment, the sampler that reads the guest's stack at every epoch
// tick, and the folded stacks and summary made of the samples.

#include "zemlar-workload/trace_event.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wasm {
class Store;
struct BacktraceFrame;
struct EpochUpdate;
} // namespace wasm

namespace zemlar_workload {

enum class ProfileWeight : uint8_t { Fuel, Time };

struct ProfileRequest {
    std::string out; // under /var/log/profile/
    uint32_t hz = 100; // checked and kept; one sample is taken every epoch tick
    ProfileWeight weight = ProfileWeight::Fuel;
    friend bool operator==(const ProfileRequest&, const ProfileRequest&) = default;
};

class Profile {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxStacks = 2'000;
    static constexpr size_t kMaxFrames = 64;
    static constexpr size_t kMaxNameChars = 160;
    static constexpr size_t kMaxFoldedBytes = 65'504; // so the "[other]" line still fits in 64 KiB

    Profile(ProfileWeight weight, Clock::time_point deadline, Clock::time_point started = Clock::now())
        : m_weight(weight), m_deadline(deadline), m_last_sample(started) {}

    // One sample of `stack` (frames outermost first, joined by ";").
    void record(const std::string& stack, uint64_t weight);
    void set_fuel_used(uint64_t fuel) { m_fuel_used = fuel; }

    [[nodiscard]] uint64_t total() const;
    // One line per stack, heaviest first, at most kMaxFoldedBytes, then the
    // "[other]" line with what was left out.
    [[nodiscard]] std::string folded() const;
    [[nodiscard]] std::vector<std::pair<std::string, uint64_t>> top_leaves(size_t n) const;
    // The fields of the "prog.profile" event, "error" aside.
    [[nodiscard]] TraceFields summary(std::string_view program_name) const;

    [[nodiscard]] uint64_t samples() const { return m_samples; }
    [[nodiscard]] ProfileWeight weight() const { return m_weight; }
    [[nodiscard]] Clock::time_point deadline() const { return m_deadline; }
    // The microseconds since the last sample, which becomes `now`.
    [[nodiscard]] uint64_t take_elapsed_us(Clock::time_point now);

  private:
    struct Counts {
        uint64_t samples = 0;
        uint64_t time_us = 0;
    };
    [[nodiscard]] uint64_t value(const Counts& c) const;
    [[nodiscard]] std::vector<std::pair<std::string_view, uint64_t>> ranked() const;

    ProfileWeight m_weight;
    Clock::time_point m_deadline;
    Clock::time_point m_last_sample;
    std::unordered_map<std::string, Counts> m_stacks;
    Counts m_overflow;
    uint64_t m_samples = 0;
    uint64_t m_fuel_used = 0;
};

// The profile the sampler and the run share.
struct SharedProfile {
    explicit SharedProfile(Profile p) : profile(std::move(p)) {}
    std::mutex lock;
    Profile profile;
};

namespace profile {

inline constexpr std::string_view kVariable = "VORTEL_PROFILE";
inline constexpr std::string_view kEventKind = "prog.profile";

// Takes the first `VORTEL_PROFILE` out of `env`. None: the run is not
// profiled. A refusal sentence refuses the run.
[[nodiscard]] std::optional<std::expected<ProfileRequest, std::string>>
request_from_env(std::vector<std::pair<std::string, std::string>>& env);
[[nodiscard]] std::expected<ProfileRequest, std::string> parse_request(std::string_view value);

// A frame's name with line feeds, blanks and ";" made "_", cut after 160 characters.
[[nodiscard]] std::string frame_name(const wasm::BacktraceFrame& frame);
// The part of argv[0] after its last "/"; "?" without argv.
[[nodiscard]] std::string program_name(std::span<const std::string> argv);

// Makes the store's epoch-deadline callback the sampler, due one tick ahead;
// it still stops the guest at `deadline`.
[[nodiscard]] std::shared_ptr<SharedProfile> start_sampler(wasm::Store& store, Profile::Clock::time_point deadline,
                                                           ProfileWeight weight);
// One tick: the guest's stack recorded, then go on or stop at the deadline.
[[nodiscard]] wasm::EpochUpdate sample(SharedProfile& shared, wasm::Store& store);

// After the entry returned: the fuel kept, the folded text written through
// this thread's program view, and the event pushed when there is a trace.
void write_out(SharedProfile& shared, uint64_t fuel_used, std::string_view path, std::string_view program_name,
               TraceBuffer* trace);

} // namespace profile

} // namespace zemlar_workload
