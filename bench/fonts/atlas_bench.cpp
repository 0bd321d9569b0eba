// What a character first seen in output, or a text size first asked for,
// costs the window thread: its glyphs added to the built atlas in place,
// against a whole bake of the same faces (what each cost before), in the
// same process. Times are the
// calling thread's processor time, so a loaded machine changes them little;
// a whole bake's wall time is shown beside it, as its parts run on threads
// of their own.
//
//   build/release/bench/fonts/font_atlas_bench

#include "ui/fonts.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

using namespace tallowin::app;

double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double process_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The faces a first start bakes, and those the chrome asks for.
void ask_start_faces() {
    for (int px : {10, 11, 12, 13, 14, 15, 16}) (void)fonts::get(fonts::Family::Monospace, static_cast<float>(px));
    for (auto family : {fonts::Family::Medium, fonts::Family::Bold, fonts::Family::Italic, fonts::Family::BoldItalic})
        (void)fonts::get(family, 12);
}

} // namespace

int main() {
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    fonts::install();
    ask_start_faces();
    fonts::rebuild_if_needed();

    // A whole bake: a new context's atlas holds every face.
    std::vector<double> whole_cpu, whole_all, whole_wall;
    for (int i = 0; i < 5; ++i) {
        ImGuiContext* other = ImGui::CreateContext();
        ImGui::SetCurrentContext(other);
        const double c0 = thread_ms(), p0 = process_ms(), w0 = wall_ms();
        fonts::install();
        whole_cpu.push_back(thread_ms() - c0);
        whole_all.push_back(process_ms() - p0);
        whole_wall.push_back(wall_ms() - w0);
        ImGui::DestroyContext(other);
        ImGui::SetCurrentContext(context);
    }
    fonts::rebuild_if_needed();

    // Sizes first asked for (a zoom), one a frame.
    std::vector<double> face_cpu;
    for (int px : {17, 18, 19, 20, 22}) {
        const double c0 = thread_ms();
        (void)fonts::get(fonts::Family::Monospace, static_cast<float>(px));
        fonts::rebuild_if_needed();
        face_cpu.push_back(thread_ms() - c0);
        benchmark::DoNotOptimize(fonts::take_texture_edits());
    }

    // Characters first seen in output, one a frame.
    const char32_t outline[] = {U'中', U'文', U'字', U'漢', U'語', U'日', U'本', U'東', U'京', U'大',
                                U'学', U'生', U'人', U'国', U'年', U'月', U'時', U'間', U'水', U'火'};
    const char32_t colour[] = {U'\U0001F600', U'\U0001F389', U'\U0001F44D', U'\U0001F680', U'\U0001F525'};
    std::vector<double> outline_cpu, colour_cpu, lookup_cpu;
    for (char32_t ch : outline) {
        const double c0 = thread_ms();
        fonts::want(ch);
        const double c1 = thread_ms();
        fonts::rebuild_if_needed();
        outline_cpu.push_back(thread_ms() - c0);
        lookup_cpu.push_back(c1 - c0);
        benchmark::DoNotOptimize(fonts::take_texture_edits());
    }
    for (char32_t ch : colour) {
        const double c0 = thread_ms();
        fonts::want(ch);
        fonts::rebuild_if_needed();
        colour_cpu.push_back(thread_ms() - c0);
        benchmark::DoNotOptimize(fonts::take_texture_edits());
    }
    // Before, every bake ran whole on the window thread: all its processor time was the window's.
    const double whole = median(whole_all);
    fmt::print("whole bake of 11 faces:         {:8.2f} ms CPU in all threads, {:.2f} ms of it the caller's, "
               "{:.2f} ms wall (median of 5)\n",
               whole, median(whole_cpu), median(whole_wall));
    fmt::print("a text size added in place:     {:8.2f} ms window-thread CPU (median of {})  {:6.1f}x less\n",
               median(face_cpu), face_cpu.size(), whole / median(face_cpu));
    fmt::print("a CJK character added in place: {:8.2f} ms window-thread CPU (median of {})  {:6.1f}x less\n",
               median(outline_cpu), outline_cpu.size(), whole / median(outline_cpu));
    fmt::print("  of which finding the font that has it: {:.2f} ms\n", median(lookup_cpu));
    fmt::print("an emoji added in place:        {:8.2f} ms window-thread CPU (median of {})  {:6.1f}x less\n",
               median(colour_cpu), colour_cpu.size(), whole / median(colour_cpu));
    ImGui::DestroyContext(context);
    return 0;
}
