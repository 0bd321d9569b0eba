/*
 * Takes a profile request out of a run's environment, samples the guest's stack while it runs, and
 * turns the samples into folded text and a trace event. Control passes from the request parser to
 * start_sampler, whose epoch callback adds one stack per tick, and ends in write_out once the
 * guest has returned. The sampler and write_out share one SharedProfile and take its lock before
 * touching the counts. Weights are worked out when the counts are read, so under the fuel weight
 * the fuel used has to be set before any text or summary is made.
 */
#include "zemlar-workload/profile.hpp"

#include "zemlar-workload/program_fs.hpp"

#include "wasm/error.hpp"
#include "wasm/store.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <map>

namespace zemlar_workload {

namespace {

constexpr std::string_view kTwice = "the profile request names something twice";
constexpr std::string_view kUnread = "the profile request does not read";
constexpr std::string_view kBadWeight = "the profile's weight is time or fuel";
constexpr std::string_view kBadRate = "the profile's rate is 1 to 1000 a second";
constexpr std::string_view kNoFile = "the profile request names no file";
constexpr std::string_view kElsewhere = "a profile is written under /var/log/profile/ and nowhere else";
constexpr std::string_view kFolder = "/var/log/profile/";
constexpr size_t kMaxPath = 512;
constexpr size_t kMaxErrorChars = 200;

std::unexpected<std::string> refuse(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// std::from_chars takes no leading plus, so one is removed first: "+50" gives 50, while "++50",
// "50x" and "" are refused. The end pointer is compared because from_chars stops at the first
// non-digit and still reports success.
std::optional<uint32_t> rate(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > 1000) return std::nullopt;
    return value;
}

// kFolder ends in "/", so a sibling such as "/var/log/profiles" fails the prefix test, and the
// bare folder is refused by its length. Each piece after it must be a real name: "a/b.txt" passes,
// while "a//b", "a/" and "a/../b" are refused, the first two for an empty piece.
bool under_profile_folder(std::string_view path) {
    if (path.size() > kMaxPath || path.find('\0') != std::string_view::npos) return false;
    if (!path.starts_with(kFolder) || path.size() == kFolder.size()) return false;
    std::string_view rest = path.substr(kFolder.size());
    while (true) {
        const size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

// The byte length of the first `chars` Unicode scalar values of `text`.
size_t prefix_bytes(std::string_view text, size_t chars) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are passed over, so a cut lands between characters.
        // For "aéb" and 2 characters the answer is 3: one byte for "a" and two for "é".
        if ((uint8_t(text[i]) & 0xC0) == 0x80) continue;
        if (seen == chars) return i;
        ++seen;
    }
    return text.size();
}

// Part of `fuel` that falls to `count` of `all` samples, rounded down. The product can pass 64
// bits, hence the wide type; the quotient fits again as long as count is not above all. With 100
// fuel and three stacks of one sample each, every stack gets 33 and the sum is 99.
uint64_t share_of(uint64_t count, uint64_t fuel, uint64_t all) {
    if (all == 0) return 0;
    __extension__ using Wide = unsigned __int128;
    return uint64_t(Wide(count) * fuel / all);
}

} // namespace

// Once kMaxStacks different stacks are held, a new one goes to m_overflow, while stacks already
// known go on counting under their own name. m_samples rises in every branch, which makes it the
// right divisor for fuel shares.
void Profile::record(const std::string& stack, uint64_t weight) {
    ++m_samples;
    if (auto found = m_stacks.find(stack); found != m_stacks.end()) {
        ++found->second.samples;
        found->second.time_us += weight;
    } else if (m_stacks.size() >= kMaxStacks) {
        ++m_overflow.samples;
        m_overflow.time_us += weight;
    } else {
        m_stacks.emplace(stack, Counts{1, weight});
    }
}

uint64_t Profile::take_elapsed_us(Clock::time_point now) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - m_last_sample).count();
    // Moves on at every call, even when the caller then records nothing, so the time of a tick
    // without a stack is not charged to the next sample.
    m_last_sample = now;
    return us > 0 ? uint64_t(us) : 0;
}

// Time is summed per sample, but fuel is known as one figure for the whole run and is spread by
// sample count. Until set_fuel_used is called, every fuel value is 0.
uint64_t Profile::value(const Counts& c) const {
    if (m_weight == ProfileWeight::Time) return c.time_us;
    // Every sample lands in one stack's count or in the overflow.
    return share_of(c.samples, m_fuel_used, m_samples);
}

// The views point at the keys of m_stacks, so the result must not outlive the profile or a change
// to its stacks. Equal weights are ordered by stack text because the unordered map has no order of
// its own to rely on.
std::vector<std::pair<std::string_view, uint64_t>> Profile::ranked() const {
    std::vector<std::pair<std::string_view, uint64_t>> out;
    out.reserve(m_stacks.size());
    for (const auto& [stack, counts] : m_stacks) out.emplace_back(stack, value(counts));
    std::ranges::sort(out, [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return out;
}

// Adds up the rounded shares instead of returning m_fuel_used, so percentages taken against it
// agree with the values that are shown.
uint64_t Profile::total() const {
    uint64_t sum = value(m_overflow);
    for (const auto& [stack, counts] : m_stacks) sum += value(counts);
    return sum;
}

std::string Profile::folded() const {
    std::string text;
    uint64_t other = value(m_overflow);
    for (const auto& [stack, weight] : ranked()) {
        std::string line = fmt::format("{} {}\n", stack, weight);
        // A line that does not fit is added to "[other]" and the loop goes on, since a later,
        // shorter line may still fit. The "[other]" line is not counted here: it needs at most 29
        // bytes (8 of label, 20 digits, a line feed), and the limit leaves 32 below 64 KiB.
        if (text.size() + line.size() > kMaxFoldedBytes) {
            other += weight;
            continue;
        }
        text += line;
    }
    if (other != 0) text += fmt::format("[other] {}\n", other);
    return text;
}

// Sums weight by the innermost frame: "main;run;hash" and "main;hash" both add to "hash". The
// overflow has no stack text and is left out, so the leaves can sum to less than total().
std::vector<std::pair<std::string, uint64_t>> Profile::top_leaves(size_t n) const {
    std::map<std::string_view, uint64_t> leaves;
    for (const auto& [stack, counts] : m_stacks) {
        std::string_view view = stack;
        const size_t semi = view.rfind(';');
        leaves[semi == std::string_view::npos ? view : view.substr(semi + 1)] += value(counts);
    }
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const auto& [leaf, sum] : leaves) out.emplace_back(std::string(leaf), sum);
    // The map gave byte order; a stable sort by weight keeps it among equals.
    std::ranges::stable_sort(out, [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > n) out.resize(n);
    return out;
}

TraceFields Profile::summary(std::string_view program_name) const {
    TraceFields fields = {{"name", std::string(program_name)},
                          {"samples", std::to_string(m_samples)},
                          {"weight", m_weight == ProfileWeight::Fuel ? "fuel" : "time"}};
    // At least 1, so that an empty profile does not divide by zero. A leaf of 30 in a total of 120
    // is written as "25.0%".
    const uint64_t all = std::max<uint64_t>(total(), 1);
    size_t rank = 0;
    for (const auto& [leaf, weight] : top_leaves(5))
        fields.emplace_back(fmt::format("top{}", ++rank),
                            fmt::format("{}={:.1f}%", leaf, double(weight) * 100.0 / double(all)));
    return fields;
}

namespace profile {

std::optional<std::expected<ProfileRequest, std::string>>
request_from_env(std::vector<std::pair<std::string, std::string>>& env) {
    auto is_request = [](const auto& entry) { return entry.first == kVariable; };
    auto found = std::ranges::find_if(env, is_request);
    if (found == env.end()) return std::nullopt;
    // The value is moved out before the erase, which invalidates `found`. The variable is gone
    // from `env` even when the request is then refused, and a second one left behind refuses the
    // run.
    std::string value = std::move(found->second);
    env.erase(found);
    if (std::ranges::any_of(env, is_request)) return refuse(kTwice);
    return parse_request(value);
}

// Reads "key=value" parts split by ";", in any order. For example
// "weight=time;out=/var/log/profile/a" gives the time weight and the default hz of 100. Only `out`
// is required. An empty value, an empty part or a trailing ";" has no "=" and is refused. The key
// ends at the first "=", so a path may hold further ones.
std::expected<ProfileRequest, std::string> parse_request(std::string_view value) {
    ProfileRequest request;
    bool weight = false, hz = false;
    std::optional<std::string> out;
    while (true) {
        const size_t semi = value.find(';');
        std::string_view part = value.substr(0, semi);
        const size_t eq = part.find('=');
        if (eq == std::string_view::npos) return refuse(kUnread);
        std::string_view key = part.substr(0, eq), given = part.substr(eq + 1);
        if (key == "weight") {
            if (weight) return refuse(kTwice);
            weight = true;
            if (given == "time") request.weight = ProfileWeight::Time;
            else if (given == "fuel") request.weight = ProfileWeight::Fuel;
            else return refuse(kBadWeight);
        } else if (key == "hz") {
            if (hz) return refuse(kTwice);
            hz = true;
            auto r = rate(given);
            if (!r) return refuse(kBadRate);
            request.hz = *r;
        } else if (key == "out") {
            if (out) return refuse(kTwice);
            out = std::string(given);
        } else {
            return refuse(kUnread);
        }
        if (semi == std::string_view::npos) break;
        value.remove_prefix(semi + 1);
    }
    if (!out) return refuse(kNoFile);
    if (!under_profile_folder(*out)) return refuse(kElsewhere);
    request.out = std::move(*out);
    return request;
}

// The three replaced characters are the separators of the folded text: ";" between frames, a blank
// before the weight, a line feed after it. Each is swapped for one byte, so the cut made before
// still holds. A frame without a name reads like "func[12]".
std::string frame_name(const wasm::BacktraceFrame& frame) {
    std::string name = frame.name.empty() ? fmt::format("func[{}]", frame.func_index) : frame.name;
    name.resize(prefix_bytes(name, Profile::kMaxNameChars));
    for (char& c : name)
        if (c == '\n' || c == ' ' || c == ';') c = '_';
    return name;
}

std::string program_name(std::span<const std::string> argv) {
    if (argv.empty()) return "?";
    std::string_view first = argv.front();
    const size_t slash = first.rfind('/');
    return std::string(slash == std::string_view::npos ? first : first.substr(slash + 1));
}

// The callback holds its own share of the profile, so the samples live as long as either the
// store's callback or the caller needs them.
std::shared_ptr<SharedProfile> start_sampler(wasm::Store& store, Profile::Clock::time_point deadline,
                                             ProfileWeight weight) {
    auto shared = std::make_shared<SharedProfile>(Profile(weight, deadline));
    store.epoch_deadline_callback(
        [shared](wasm::Store& s) -> wasm::Result<wasm::EpochUpdate> { return sample(*shared, s); });
    store.set_epoch_deadline(1);
    return shared;
}

wasm::EpochUpdate sample(SharedProfile& shared, wasm::Store& store) {
    std::scoped_lock hold(shared.lock);
    Profile& p = shared.profile;
    const auto frames = store.backtrace(); // innermost first
    std::string stack;
    const size_t kept = std::min(frames.size(), Profile::kMaxFrames);
    // Frames come innermost first, so the loop runs backwards to write the outermost first. In a
    // stack deeper than kMaxFrames the outermost frames are the ones dropped, which keeps the leaf
    // right.
    for (size_t i = kept; i-- > 0;) {
        if (!stack.empty()) stack += ';';
        stack += frame_name(frames[i]);
    }
    const auto now = Profile::Clock::now();
    const uint64_t weight = p.take_elapsed_us(now);
    // A weight of at least 1 keeps a sample taken within the same microsecond from counting as
    // nothing.
    if (!stack.empty()) p.record(stack, std::max<uint64_t>(weight, 1));
    if (now < p.deadline()) return wasm::EpochUpdate::continue_for(1);
    return wasm::EpochUpdate::stop();
}

// The fuel is set first because both the folded text and the summary derive their values from it.
// A failed write is not returned to the caller; its sentence, cut to kMaxErrorChars characters,
// becomes the event's "error" field.
void write_out(SharedProfile& shared, uint64_t fuel_used, std::string_view path, std::string_view program_name,
               TraceBuffer* trace) {
    std::scoped_lock hold(shared.lock);
    shared.profile.set_fuel_used(fuel_used);
    const std::string text = shared.profile.folded();
    auto written = program_fs::write_profile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!trace) return;
    TraceFields fields = shared.profile.summary(program_name);
    if (!written) fields.emplace_back("error", written.error().substr(0, prefix_bytes(written.error(), kMaxErrorChars)));
    trace->push(TraceEvent::host(std::string(kEventKind), std::move(fields)));
}

} // namespace profile

} // namespace zemlar_workload
