/*
 * Turns an engine failure into the error a caller sees. find_trap looks for a source position in
 * the failure's backtrace, and describe_trap takes such a position, if there is one, and picks a
 * kind and sentence by testing causes in a fixed order. Version parsing and the shell's value
 * types are separate helpers that share nothing with that path.
 */
#include "zemlar-workload/run_failure.hpp"

#include "zemlar-workload/caches.hpp"
#include "zemlar-workload/machine_instance.hpp"
#include "zemlar-workload/qv_images.hpp"

#include "vortel-qv/srcmap.hpp"
#include "wasm/wasi/deadline.hpp"

#include <charconv>
#include <fmt/format.h>

namespace zemlar_workload {

using obrixnet::ExecError;

std::string TrapLocation::text() const { return fmt::format("line {} of {}", line, file); }

namespace {

std::string placed(std::string_view sentence, const std::optional<TrapLocation>& at) {
    if (!at) return std::string(sentence);
    return fmt::format("{}, in {}", sentence, at->text());
}

} // namespace

ExecError halted_by_holder() { return {ExecError::Kind::Trap, std::string(kHaltedText)}; }

// The order of the tests decides the answer when several causes hold: a raised stop, a lender's
// refusal, the deadline, fuel, the run's own memory limit, a failed instantiation, then a plain
// trap.
ExecError describe_trap(const wasm::Error& failure, MemoryRefusal mark, bool instantiating,
                        const std::optional<TrapLocation>& at) {
    if (wasm::wasi::stop_raised()) return halted_by_holder();
    const auto kind = failure.trap_kind();
    const bool deadline = kind == wasm::TrapKind::Interrupt;
    const bool fuel = kind == wasm::TrapKind::OutOfFuel;
    // A memory mark does not by itself say what ended the call, so a deadline or fuel stop
    // outranks it. With LenderBusy and Interrupt together the answer is Deadline.
    if (!deadline && !fuel) {
        if (mark == MemoryRefusal::LenderRefuses)
            return {ExecError::Kind::OverBudget,
                    placed("the program asked for more memory than this computer will lend it", at)};
        if (mark == MemoryRefusal::LenderBusy)
            return {ExecError::Kind::OverBudget,
                    placed("the program asked for more memory than this computer could lend it just then", at)};
    }
    if (deadline)
        return {ExecError::Kind::Deadline, placed("the program ran past the deadline of the call that started it", at)};
    if (fuel) {
        std::string detail = "the program ran out of fuel";
        if (at) detail += " in " + at->text();
        return {ExecError::Kind::OverBudget, std::move(detail)};
    }
    // Tested after the deadline and fuel returns, so this mark also yields to both.
    if (mark == MemoryRefusal::OverRunLimit)
        return {ExecError::Kind::OverBudget, placed("the program asked for more memory than a program may have", at)};
    // Only a failure that matched no cause above is blamed on the world. The position is not
    // written here, even when one is known.
    if (instantiating) return {ExecError::Kind::UnsupportedWorld, chain_text(failure)};
    if (at) return {ExecError::Kind::Trap, fmt::format("the program stopped in {}\n{}", at->text(), chain_text(failure))};
    return {ExecError::Kind::Trap, chain_text(failure)};
}

std::optional<TrapLocation> find_trap(const QvImages& images, std::span<const uint8_t> image,
                                      std::optional<uint64_t> program_module, const wasm::Error& failure) {
    // The cheap tests come first: without a module id or any frames, the image is not parsed at
    // all.
    if (!program_module) return std::nullopt;
    const auto& frames = failure.backtrace();
    if (frames.empty()) return std::nullopt;
    auto parsed = images.parse(image);
    if (!parsed) return std::nullopt;
    auto map = (*parsed)->read_source_map();
    if (!map) return std::nullopt;
    for (const wasm::BacktraceFrame& frame : frames) {
        // Function indexes and offsets mean something only within their own module, so frames of
        // other modules must not reach this map. A frame the map cannot place is passed over too,
        // so the answer may be a caller of the function that trapped.
        if (frame.module_id != *program_module || !frame.func_offset) continue;
        if (auto at = map->lookup(frame.func_index, *frame.func_offset))
            return TrapLocation{std::string(at->file), at->line, at->column};
    }
    return std::nullopt;
}

namespace image {

namespace {
std::optional<uint64_t> part(std::string_view text) {
    // std::from_chars takes no plus sign, so one is removed first. A second one, as in "++1",
    // still fails, and so does "-1", because the value is unsigned.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing characters: "12a" stops after "12". A number beyond 64 bits
    // sets `ec`.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}
} // namespace

std::optional<Version> parse_version(std::string_view text) {
    uint64_t parts[3];
    for (size_t i = 0; i < 3; ++i) {
        const size_t dot = text.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        // On the last part `dot` is npos, so substr takes all the remaining text.
        auto value = part(text.substr(0, dot));
        if (!value) return std::nullopt;
        parts[i] = *value;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return Version{parts[0], parts[1], parts[2]};
}

} // namespace image

} // namespace zemlar_workload

namespace qv {

std::expected<wasm::ValType, std::string> shell_value_type(wasm::ValType type) {
    // The engine decodes only the nullable func and extern references among
    // the reference types, and a shell declares both as they are.
    return type;
}

} // namespace qv
