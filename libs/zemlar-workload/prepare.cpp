/*
 * Turns program bytes, a plain component or a qv image, into a linked ProgramPre with its entry
 * chosen. prepare_program tells the two apart; an image then leads either to a wrapped component,
 * which is compiled and linked like a plain one, or to a shell linked with the image's own
 * modules. Two caches in the host carry work from call to call: compiled components by digest, and
 * linked programs by digest or, for images, by image_key. A program that fails to link is not kept
 * and is tried again next time.
 */
#include "zemlar-workload/prepare.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/image_loaders.hpp"

#include "base/sha256.hpp"
#include "vortel-qv/image.hpp"

#include <string_view>

namespace zemlar_workload {

using obrixnet::ExecError;

namespace {

// Part of each image key: changing it gives every image a new key, and entries stored under the
// old ones are no longer found.
constexpr std::string_view kImageKeyDomain = "sh.halvane.vortel.qv-image.v2";
constexpr std::string_view kWasiRun = "wasi:cli/run@0.2.12";

std::unexpected<ExecError> unsupported(std::string detail) {
    return std::unexpected(ExecError(ExecError::Kind::UnsupportedWorld, std::move(detail)));
}

// The entry a linked component is started through: the world's `run`, else
// a WASI command's. When neither is there, the `run` lookup says why.
std::expected<ProgramPre, ExecError> with_entry(wasm::canon::InstancePre pre, bool parallel) {
    auto run = find_export(pre, "vortel-program", "run");
    if (run) return ProgramPre{ProgramPre::Entry::Run, std::move(pre), *run, parallel, std::nullopt};
    // The command's entry is looked up with its type: no parameters and a result with no payload
    // on either side.
    wasm::canon::FuncType want{{}, wasm::canon::Type::result(std::nullopt, std::nullopt)};
    auto command = pre.func_index(kWasiRun, "run", &want);
    if (!command) return unsupported(chain_text(run.error()));
    if (parallel)
        return unsupported("a command that imports workers has nowhere to start them: workers are for "
                           "`vortel-program-par`");
    return ProgramPre{ProgramPre::Entry::WasiCommand, std::move(pre), *command, false, std::nullopt};
}

std::expected<ProgramPre, ExecError> link(const ProgramWorldHost& host, const wasm::canon::Component& component) {
    // Importing workers is what makes a program parallel. It selects the linker and, for a `run`
    // entry, is recorded in the ProgramPre.
    bool parallel = imports_workers(component);
    if (parallel && !component.info().find_export("run-worker"))
        return unsupported("the program imports workers but exports no `run-worker`");
    const auto& linker = parallel ? host.program_par_linker : host.program_linker;
    auto pre = linker.instantiate_pre(component);
    if (!pre) return unsupported(explain_link_error(chain_text(pre.error())));
    return with_entry(std::move(*pre), parallel);
}

// The compiled component under `digest`, compiled now when it is not kept.
template <class Read>
std::expected<wasm::canon::Component, ExecError> component_for(const ProgramWorldHost& host, const Digest& digest,
                                                               Read read_bytes) {
    // The reader runs only on a miss, so a component already compiled is neither read nor checked
    // again.
    if (auto hit = host.component_cache->get(digest)) return std::move(*hit);
    auto bytes = read_bytes();
    if (!bytes) return std::unexpected(std::move(bytes).error());
    auto compiled =
        compile_counted(host.engine, *host.component_cache, *host.compile_count, *host.stats, digest, *bytes);
    if (!compiled) return unsupported(chain_text(compiled.error()));
    return std::move(*compiled);
}

// `digest` has to be the digest of `bytes`: both caches go by it, and on a hit the bytes are not
// looked at.
std::expected<ProgramPre, ExecError> prepare_component(const ProgramWorldHost& host, std::span<const uint8_t> bytes,
                                                       const Digest& digest) {
    if (auto hit = host.pre_linked->get(digest)) {
        host.stats->add(EngineStats::ProgramPreHits);
        return std::move(*hit);
    }
    host.stats->add(EngineStats::ProgramPreMisses);
    // Hands out a view of the caller's bytes, so nothing is copied.
    auto component = component_for(host, digest, [&] { return std::expected<std::span<const uint8_t>, ExecError>(bytes); });
    if (!component) return std::unexpected(std::move(component).error());
    auto pre = link(host, *component);
    if (pre) host.pre_linked->insert(digest, *pre);
    return pre;
}

// Uses the same keys as prepare_component, so a component that already ran on its own is found
// here, and two images that wrap the same one link it once.
std::expected<ProgramPre, ExecError> prepare_section(const ProgramWorldHost& host, const ComponentSectionPlan& plan) {
    if (auto hit = host.pre_linked->get(plan.digest)) {
        host.stats->add(EngineStats::ProgramPreHits);
        return std::move(*hit);
    }
    host.stats->add(EngineStats::ProgramPreMisses);
    auto component = component_for(host, plan.digest, [&]() -> std::expected<std::vector<uint8_t>, ExecError> {
        auto bytes = plan.read();
        if (!bytes) return unsupported(bytes.error().code + ": " + bytes.error().sentence);
        // Keeps wrapping one level deep: the section goes straight to the compiler and never back
        // through prepare_program.
        if (is_qv_image(*bytes)) return unsupported("an image may not wrap another image");
        return std::move(*bytes);
    });
    if (!component) return std::unexpected(std::move(component).error());
    auto pre = link(host, *component);
    if (pre) host.pre_linked->insert(plan.digest, *pre);
    return pre;
}

std::expected<ProgramPre, ExecError> prepare_shell(const ProgramWorldHost& host, const ShellModulesPlan& plan,
                                                   bool source_map) {
    std::optional<wasm::Module> source_module;
    // Kept only for an image with a source map; without one, or without a module of this name, the
    // ProgramPre carries no source module.
    if (source_map)
        for (const auto& [name, module] : plan.modules)
            if (name == "qv-program") source_module = module;
    // A copy, because the modules belong to this image alone. Defined in the shared linker, they
    // would stay there for every later program.
    wasm::canon::Linker linker = host.program_linker;
    // The modules have to be defined before instantiate_pre, which resolves the shell's imports
    // against them.
    for (const auto& [name, module] : plan.modules)
        if (auto defined = linker.module(name, module); !defined) return unsupported(chain_text(defined.error()));
    auto pre = linker.instantiate_pre(plan.shell);
    if (!pre) return unsupported(explain_link_error(chain_text(pre.error())));
    // A shell has to export the world's `run`: there is no fallback to a WASI command here, and it
    // never counts as parallel.
    auto run = find_export(*pre, "vortel-program", "run");
    if (!run) return unsupported(chain_text(run.error()));
    return ProgramPre{ProgramPre::Entry::Run, std::move(*pre), *run, false, std::move(source_module)};
}

std::expected<ProgramPre, ExecError> prepare_image(const ProgramWorldHost& host, const QvImages& images,
                                                   std::span<const uint8_t> bytes, const Digest& digest) {
    const Digest key = image_key(digest);
    // A hit on the image key is not counted. On a miss, a wrapped component still counts as a hit
    // or miss under its own digest.
    if (auto hit = host.pre_linked->get(key)) return std::move(*hit);
    auto image = images.parse(bytes);
    if (!image) return unsupported(image.error().code + ": " + image.error().sentence);
    auto plan = (*image)->check_program_shell(kProgramImageMemoryCeiling);
    if (!plan) return std::unexpected(std::move(plan).error());
    auto pre = std::holds_alternative<ComponentSectionPlan>(*plan)
                   ? prepare_section(host, std::get<ComponentSectionPlan>(*plan))
                   : prepare_shell(host, std::get<ShellModulesPlan>(*plan), (*image)->has_source_map());
    // A wrapped component ends up under two keys, its own digest and the image's, so the next call
    // with this image need not parse it.
    if (pre) host.pre_linked->insert(key, *pre);
    return pre;
}

} // namespace

bool is_qv_image(std::span<const uint8_t> bytes) { return qv::looks_like_image(bytes); }

// Hashes the domain, a zero byte and the digest: 29 + 1 + 32 = 62 bytes. The key thus differs from
// the plain digest under which components are kept in the same cache.
Digest image_key(const Digest& image_digest) {
    std::vector<uint8_t> input(kImageKeyDomain.begin(), kImageKeyDomain.end());
    input.push_back(0);
    input.insert(input.end(), image_digest.begin(), image_digest.end());
    return base::sha256(input);
}

std::expected<ProgramPre, ExecError> prepare_program(const ProgramWorldHost& host, const QvImages& images,
                                                     std::span<const uint8_t> bytes,
                                                     const std::optional<Digest>& digest) {
    // A digest given by the caller is used as it is and saves hashing the bytes.
    const Digest d = digest ? *digest : base::sha256(bytes);
    if (is_qv_image(bytes)) return prepare_image(host, images, bytes, d);
    return prepare_component(host, bytes, d);
}

} // namespace zemlar_workload
