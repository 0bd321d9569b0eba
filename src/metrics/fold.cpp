/*
 * Folds meter readings into one SamplerState and copies that state out as the MeterState a view
 * can draw. fold_sample stamps a reading with seconds since the first one, then passes its parts
 * to the helpers, which append to the histories and replace the latest values. A part absent from
 * a reading leaves what was folded before in place. build_state only reads the state. Nothing here
 * locks, so both must run on one thread or be serialised by the caller.
 */
#include "metrics/fold.hpp"

#include <algorithm>
#include <cmath>

namespace tallowin::metrics {

namespace {

float clamp_percent(float v) { return std::clamp(v, 0.0f, 100.0f); }

// Mounts in the order a person reads them: ASCII letters without case, bytes otherwise.
bool mount_before(const std::string& a, const std::string& b) {
    // The unsigned cast puts bytes from 128 up after ASCII instead of before it. 'd' (100) becomes
    // 'D' (68), so "/Data" and "/data" compare as equal.
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; };
    return std::ranges::lexicographical_compare(a, b, {}, [&](char c) { return upper(static_cast<unsigned char>(c)); },
                                                [&](char c) { return upper(static_cast<unsigned char>(c)); });
}

void fold_rates(std::optional<std::pair<MeterHistory, MeterHistory>>& histories, RateTracker& tracker, double t,
                const std::optional<IoCounters>& counters) {
    // The tracker stays on its older reading here, so the next rate averages over the whole gap,
    // provided that is within kLongestGap.
    if (!counters) return;
    const auto rates = counter_rates(tracker, t, *counters);
    if (!rates) return;
    // Created with the first rate, not the first reading: until then build_state shows no view for
    // this meter.
    if (!histories) histories.emplace();
    history_push(histories->first, t, static_cast<float>(rates->first));
    history_push(histories->second, t, static_cast<float>(rates->second));
}

void fold_gpu(SamplerState& s, double t, const GpuMeter& gpu) {
    auto unreadable = [&](std::string message) {
        s.gpu.points.clear();
        s.gpu_view = GpuUnreadable{std::move(message)};
    };
    // No answer yet is not a failure: the last view and its history stay.
    if (std::holds_alternative<GpuNotYet>(gpu)) return;
    if (const auto* u = std::get_if<GpuUnreadable>(&gpu)) return unreadable(u->message);
    const auto& list = std::get<GpuAdapters>(gpu).list;
    const GpuAdapter* busiest = nullptr;
    for (const auto& a : list) {
        // A NaN load would make each later comparison false and so keep its place as busiest.
        if (!std::isfinite(a.utilisation)) continue;
        // Of equal loads the later adapter wins.
        if (!busiest || a.utilisation >= busiest->utilisation) busiest = &a;
    }
    if (!busiest) return unreadable(kGpuUnreadable);
    history_push(s.gpu, t, clamp_percent(busiest->utilisation));
    // Adapters skipped for an unreadable load still count among the others. The list cannot be
    // empty here, so the subtraction does not wrap.
    s.gpu_view = std::pair{*busiest, static_cast<std::uint64_t>(list.size() - 1)};
}

void fold_process(SamplerState& s, double t, const ProcessCost& p) {
    if (std::isfinite(p.cpu_seconds) && p.cpu_seconds >= 0) {
        if (s.app_previous) {
            const auto [t0, c0] = *s.app_previous;
            const double dt = t - t0;
            // Processor time that went backwards or too long a gap gives no point, yet the reading
            // still becomes the next baseline.
            if (c0 <= p.cpu_seconds && std::isfinite(dt) && dt > 0 && dt <= kLongestGap) {
                // fold_sample refreshes the cores before it calls this, so the cap fits the
                // current reading. With 4 cores, 3 processor seconds over 2 s give 150 of at most
                // 400 percent.
                const double cores = s.cores.empty() ? 1.0 : static_cast<double>(s.cores.size());
                const double share = std::clamp((p.cpu_seconds - c0) / dt * 100.0, 0.0, cores * 100.0);
                history_push(s.app_share, t, static_cast<float>(share));
            }
        }
        s.app_previous = std::pair{t, p.cpu_seconds};
    }
    s.app_memory = p.memory;
}

} // namespace

void fold_sample(std::optional<SamplerState>& state, const MeterSample& sample,
                 std::chrono::steady_clock::time_point now) {
    if (!state) {
        state.emplace();
        state->clock_base = now;
    }
    SamplerState& s = *state;
    const double t = now < s.clock_base ? 0.0 : std::chrono::duration<double>(now - s.clock_base).count();
    // A reading older than the last is dropped whole, before it can touch any tracker; one at the
    // same time is still folded.
    if (s.samples > 0 && t < s.last_time) return;
    s.last_time = t;
    ++s.samples;

    if (sample.cpu) {
        if (std::isfinite(sample.cpu->total)) history_push(s.cpu, t, clamp_percent(sample.cpu->total));
        s.cores.clear();
        // An unreadable core becomes 0 rather than being left out, so the others keep their
        // positions.
        for (float c : sample.cpu->cores) s.cores.push_back(std::isfinite(c) ? clamp_percent(c) : 0.0f);
    }
    if (const auto& m = sample.memory; m && m->total > 0) {
        const double p = static_cast<double>(m->used) / static_cast<double>(m->total) * 100.0;
        if (std::isfinite(p)) {
            history_push(s.memory, t, static_cast<float>(std::min(p, 100.0)));
            s.memory_values = MemoryReading{std::min(m->used, m->total), m->total, m->swap_used, m->swap_total};
        }
    }
    if (sample.drives) {
        std::vector<DriveRow> rows;
        for (const auto& d : *sample.drives) {
            // A drive without capacity gets no row; if none has any, the empty list still replaces
            // the old one.
            if (d.total_bytes == 0) continue;
            rows.push_back({.name = d.label.empty() ? d.root : d.label,
                            .mount = d.root,
                            .used = d.available_bytes > d.total_bytes ? 0 : d.total_bytes - d.available_bytes,
                            .total = d.total_bytes,
                            .removable = d.removable});
        }
        // Stable, so mounts that differ only in case keep the order the sample gave them.
        std::ranges::stable_sort(rows, mount_before, &DriveRow::mount);
        s.drives = std::move(rows);
    }
    fold_rates(s.disk, s.disk_tracker, t, sample.disk);
    fold_rates(s.network, s.network_tracker, t, sample.network);
    fold_gpu(s, t, sample.gpu);
    if (const auto& load = sample.load_average) {
        const bool sound = std::ranges::all_of(*load, [](float v) { return std::isfinite(v) && v >= 0; });
        // One bad figure drops all three, and the earlier load average with them.
        s.load_average = sound ? load : std::nullopt;
    }
    if (sample.process) fold_process(s, t, *sample.process);
}

MeterState build_state(const SamplerState& s) {
    MeterState m;
    if (const auto* u = std::get_if<GpuUnreadable>(&s.gpu_view)) m.gpu = *u;
    else if (const auto* b = std::get_if<std::pair<GpuAdapter, std::uint64_t>>(&s.gpu_view))
        m.gpu = GpuBusiest{.adapter = b->first, .history = history_points(s.gpu), .others = b->second};
    m.drives = s.drives;
    // Per-core loads alone are enough for a view, even when no total was ever finite.
    if (!s.cpu.points.empty() || !s.cores.empty()) m.cpu = CpuView{history_points(s.cpu), s.cores};
    if (const auto& v = s.memory_values)
        m.memory = MemoryView{history_points(s.memory), v->used, v->total, v->swap_used, v->swap_total};
    if (s.disk) m.disk = RateView{history_points(s.disk->first), history_points(s.disk->second)};
    if (s.network) m.network = RateView{history_points(s.network->first), history_points(s.network->second)};
    // Memory decides whether the view exists; the share history may still be empty, as it needs
    // two process readings.
    if (s.app_memory) m.app = AppView{history_points(s.app_share), *s.app_memory};
    m.load_average = s.load_average;
    m.clock_base = s.clock_base;
    m.now = s.last_time;
    m.samples = s.samples;
    return m;
}

} // namespace tallowin::metrics
