/*
 * Decides whether an image may run as a given kind of run and gathers what that run will
 * instantiate. The header is judged first, so an image refused there costs no section read.
 * Sections are then verified before they are compiled, and compiled modules and shells come from
 * the host's caches, keyed by digest, so later checks of the same code can reuse them. The layout
 * picks the plan: a ready component, a program module behind a shell, or a runtime and a program
 * behind a shell. The first failure ends the check and is returned as an ExecError.
 */
#include "vortel-qv/shell_check.hpp"

#include "vortel-qv/shell_host.hpp"
#include "vortel-qv/stored.hpp"

#include "base/sha256.hpp"
#include "wasm/module.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace qv {

using obrixnet::ExecError;

namespace {

// Words of features this executor has; tail calls and exceptions are left out
// since its engine runs neither, so an image asking for them is told so here
// rather than failing to compile.
constexpr std::array<std::string_view, 15> kExecutorWords{"gpu",
                                                          "net",
                                                          "trace",
                                                          "profile",
                                                          "secrets",
                                                          "surfaces",
                                                          "host-info",
                                                          "program-fs",
                                                          "program-io",
                                                          "program-fs-ranged",
                                                          "program-fs-scoped",
                                                          "shelf-signatures",
                                                          "wasm:simd",
                                                          "wasm:multi-value",
                                                          "wasm:bulk-memory"};

std::string_view kind_phrase(RunKind kind) {
    switch (kind) {
    case RunKind::program:
        return "a program";
    case RunKind::app:
        return "an app";
    case RunKind::service:
        return "a service";
    }
    return "a program";
}

// A world not listed for the kind is refused, so a new world must be added here before an image
// naming it can run. The `-par` worlds pass here, but check_shell later takes them as components
// alone.
bool runs_world(RunKind kind, std::string_view world) {
    switch (kind) {
    case RunKind::program:
        return world == "vortel-program" || world == "vortel-program-par";
    case RunKind::app:
        return world == "vortel-app" || world == "vortel-app-loop";
    case RunKind::service:
        return world == "vortel-service" || world == "vortel-service-par" || world == "vortel-actor";
    }
    return false;
}

using Version = std::array<std::uint64_t, 3>;

// Accepts three dot-separated unsigned numbers with nothing after them: "0.8.25" gives {0, 8, 25},
// while "0.8", "0.8.25-rc" and a number too large for 64 bits give nullopt. The arrays compare
// number by number, so 0.10.0 ranks above 0.8.25, which a text comparison would get backwards.
std::optional<Version> three_numbers(std::string_view text) {
    Version v{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (size_t i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(at, end, v[i]);
        if (ec != std::errc() || next == at) return std::nullopt;
        at = next;
        if (i < 2) {
            if (at == end || *at != '.') return std::nullopt;
            ++at;
        }
    }
    if (at != end) return std::nullopt;
    return v;
}

std::unexpected<ExecError> refuse_world(std::string detail) {
    return std::unexpected(ExecError(ExecError::Kind::UnsupportedWorld, std::move(detail)));
}

// Shares the UnsupportedWorld kind with the other refusals, so the `executor_too_old:` prefix is
// what marks an outdated executor. The version check in header_refusal writes the same prefix
// itself.
std::unexpected<ExecError> too_old(std::string_view what) {
    return refuse_world(
        fmt::format("executor_too_old: {}, which this computer's app ({}) does not have. Update the app "
                    "on this computer.",
                    what, kExecutorVersion));
}

// Returns an empty optional when the header passes. The first failing check is the one reported,
// so a wrong world hides a missing feature or too large a memory limit.
std::optional<std::unexpected<ExecError>> header_refusal(const ImageHeader& h, RunKind kind, std::uint64_t allowance) {
    if (!runs_world(kind, h.world))
        return refuse_world(fmt::format("this image is a `{}`, and only {} can run here", h.world, kind_phrase(kind)));
    if (h.interface_version != kInterfaceVersion)
        return too_old(fmt::format("this program was built for `{}`", h.interface_version));
    for (const auto& word : h.requirements)
        if (std::ranges::find(kExecutorWords, word) == kExecutorWords.end())
            return too_old(fmt::format("this program needs `{}`", word));
    const bool network = std::ranges::find(h.requirements, "net") != h.requirements.end();
    if (h.world == "vortel-actor" && network)
        return refuse_world("this actor system asks to reach the internet, which an actor system cannot do yet");
    if (h.minimum_executor) {
        const auto wanted = three_numbers(*h.minimum_executor);
        // kExecutorVersion is dereferenced unchecked, so it must keep a form that three_numbers
        // accepts.
        if (wanted && *three_numbers(kExecutorVersion) < *wanted)
            return refuse_world(
                fmt::format("executor_too_old: this program needs version {} of this computer's app, and "
                            "it has {}. Update the app on this computer.",
                            *h.minimum_executor, kExecutorVersion));
    }
    const std::uint64_t pages = h.memory.maximum_pages;
    // A wasm page is 64 KiB, so 16 pages make one MiB: 2048 pages are 134217728 bytes, reported as
    // 128 MiB. A maximum equal to the allowance passes.
    if (pages * 65'536 > allowance)
        return std::unexpected(
            ExecError(ExecError::Kind::OverBudget,
                      fmt::format("the program says it may need {} MiB of memory, and {} may have at "
                                  "most {} MiB",
                                  pages / 16, kind_phrase(kind), allowance / 1'048'576)));
    return std::nullopt;
}

// Spells out an import's type for hashing. A function type is written by its structure, because
// its index means something only inside its own module. A missing maximum is written as
// 18446744073709551615.
std::string type_text(const wasm::ModuleInfo& info, const wasm::Import& import) {
    switch (import.kind) {
    case wasm::ExternKind::Func:
        return "func " + wasm::to_string(info.types[import.type_index]);
    case wasm::ExternKind::Table:
        return fmt::format("table {} {} {}", static_cast<int>(import.table.elem), import.table.limits.min,
                           import.table.limits.max ? *import.table.limits.max : ~0ULL);
    case wasm::ExternKind::Memory:
        return fmt::format("memory {} {} {} {}", import.memory.limits.min,
                           import.memory.limits.max ? *import.memory.limits.max : ~0ULL, import.memory.shared,
                           import.memory.is64);
    case wasm::ExternKind::Global:
        return fmt::format("global {} {}", static_cast<int>(import.global.type), import.global.mut);
    }
    return {};
}

// Programs over one runtime with the same imports share a shell.
SectionDigest import_digest(const wasm::Module& program) {
    // The NULs keep the fields apart: without them module `ab` with name `c` would hash like
    // module `a` with name `bc`. Imports are taken in declaration order, so the same set in
    // another order gets another digest.
    std::string text;
    for (const auto& import : program.imports()) {
        text += import.module;
        text += '\0';
        text += import.name;
        text += '\0';
        text += type_text(program.info(), import);
        text += '\n';
    }
    return base::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace

std::expected<ShellPlan, ExecError> check_shell(ShellHost& host, const std::shared_ptr<const ProgramImage>& image,
                                                RunKind kind, std::uint64_t memory_allowance) {
    const ImageHeader& h = image->header();
    if (auto refused = header_refusal(h, kind, memory_allowance)) return *refused;
    const CodeLayout& layout = image->layout();
    auto cell_of = [&](std::size_t index) { return std::make_shared<SectionCell>(image, index, host.section_reads()); };

    if (layout.form == LayoutForm::component) {
        auto cell = cell_of(layout.component);
        // The verified cell itself goes into the plan, so bytes read for this check need not be
        // read again by the run.
        if (auto ok = verify_stored_section(*image, layout.component, *cell, host.verified()); !ok)
            return std::unexpected(ok.error());
        return ShellPlan{ShellPlan::Component{cell, h.sections[layout.component].digest}};
    }
    if (h.world.ends_with("-par"))
        return refuse_world(fmt::format("a `{}` made of modules cannot run yet; build it as a component", h.world));
    const bool network = std::ranges::find(h.requirements, "net") != h.requirements.end();
    const bool over_runtime = layout.form == LayoutForm::runtime_and_program;

    auto program_cell = cell_of(layout.program);
    if (auto ok = verify_stored_section(*image, layout.program, *program_cell, host.verified()); !ok)
        return std::unexpected(ok.error());
    // Stays null for a program without a runtime; its later uses lie past the `!over_runtime`
    // return.
    std::shared_ptr<SectionCell> runtime_cell;
    if (over_runtime) {
        runtime_cell = cell_of(layout.runtime);
        if (auto ok = verify_stored_section(*image, layout.runtime, *runtime_cell, host.verified()); !ok)
            return std::unexpected(ok.error());
    }
    const SectionDigest& program_digest = h.sections[layout.program].digest;
    // Done ahead of the branch because both module layouts need it. The job may capture locals by
    // reference, since the cache runs it, if at all, before module_for returns.
    auto program = host.module_for(host.program_modules(), program_digest,
                                   [&] { return compile_module_section(*program_cell, host.engine()); });
    if (!program) return std::unexpected(program.error());

    if (!over_runtime) {
        // Without a runtime the program is the shell's main module, so its digest fills
        // `main_digest` and there is no import digest. `network` is in the key so that images with
        // and without `net` get separate shells.
        const ShellKey key{h.world, program_digest, std::nullopt, network};
        auto shell = host.shell_for(key, [&] {
            return build_shell_component(*program_cell, key, host, {"qv-program", &*program, nullptr});
        });
        if (!shell) return std::unexpected(shell.error());
        return ShellPlan{ShellPlan::Modules{*shell, {{"qv-program", *program}}}};
    }

    const SectionDigest& runtime_digest = h.sections[layout.runtime].digest;
    auto runtime = host.module_for(host.runtime_modules(), runtime_digest,
                                   [&] { return compile_module_section(*runtime_cell, host.engine()); });
    if (!runtime) return std::unexpected(runtime.error());
    // rewrite_shell instantiates the program with the single argument `qv:rt`, so an import from
    // any other module would have nothing to satisfy it. Refusing here names the import at fault
    // before a shell is built.
    for (const auto& import : program->imports())
        if (import.module != "qv:rt")
            return refuse_world(fmt::format("the program imports `{}` from `{}`; a program over a runtime imports only "
                                            "from `qv:rt`",
                                            import.name, import.module));
    const ShellKey key{h.world, runtime_digest, import_digest(*program), network};
    auto shell = host.shell_for(key, [&] {
        return build_shell_component(*runtime_cell, key, host, {"qv-runtime", &*runtime, &*program});
    });
    if (!shell) return std::unexpected(shell.error());
    return ShellPlan{ShellPlan::Modules{*shell, {{"qv-runtime", *runtime}, {"qv-program", *program}}}};
}

} // namespace qv
