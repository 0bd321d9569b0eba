/*
 * Runs compile jobs through the caches of one engine and words the error for an image that does
 * not fit its world.
 */
#include "vortel-qv/shell_host.hpp"

namespace qv {

ShellHost::ShellHost(wasm::Engine engine, ShellCapacities capacities,
                     std::function<std::string(std::string_view)> explain)
    : engine_(std::move(engine)), explain_(std::move(explain)), runtime_modules_(capacities.runtime_modules),
      program_modules_(capacities.program_modules), shells_(capacities.shells) {}

std::expected<wasm::Module, obrixnet::ExecError>
ShellHost::module_for(ModuleCache& cache, const SectionDigest& digest,
                      const std::function<std::expected<wasm::Module, obrixnet::ExecError>()>& job) {
    return cache.get(digest, [&] {
        // Counted inside the cached job, so a hit adds nothing and callers waiting on the same
        // compile add one between them.
        count_compile();
        return job();
    });
}

std::expected<wasm::canon::Component, obrixnet::ExecError>
ShellHost::shell_for(const ShellKey& key,
                     const std::function<std::expected<wasm::canon::Component, obrixnet::ExecError>()>& job) {
    return shells_.get(key, job);
}

obrixnet::ExecError ShellHost::fit_error(std::string_view detail) const {
    std::string text = "this image does not fit its world: ";
    text += detail;
    // An empty `explain_` leaves the text as it is, since calling an empty std::function throws.
    return {obrixnet::ExecError::Kind::UnsupportedWorld, explain_ ? explain_(text) : text};
}

} // namespace qv
