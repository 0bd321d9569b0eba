/*
 * Replaces the streams and socket policy a configuration left null, so socket_policy() can
 * dereference its pointer, and turns a run's outcome into an exit status.
 */
#include "wasm/wasi/context.hpp"

namespace wasm::wasi {

WasiCtx::WasiCtx(WasiConfig config) : m_config(std::move(config)) {
    if (!m_config.stdin_stream)
        m_config.stdin_stream = std::make_shared<MemoryInput>(Bytes{});
    auto discard = std::make_shared<DiscardSink>();
    if (!m_config.stdout_stream)
        m_config.stdout_stream = std::make_shared<SinkOutput>(discard);
    if (!m_config.stderr_stream)
        m_config.stderr_stream = std::make_shared<SinkOutput>(discard);
    if (!m_config.socket_policy)
        m_config.socket_policy = std::make_shared<DenyAllPolicy>();
}

wasm::Error WasiCtx::exit(uint32_t code) {
    m_exit_code = code;
    return wasm::Error::trap(TrapKind::HostError, "the program exited with code " + std::to_string(code));
}

std::optional<uint8_t> command_status(const Result<bool>& run_result, const WasiCtx& ctx) {
    if (run_result)
        return uint8_t(*run_result ? 0 : 1);
    // Reached only when the call failed; a recorded code is what tells a requested exit from a
    // trap. Code 256 gives 1, where a bare cast would give 0, success.
    if (auto code = ctx.exit_code())
        return uint8_t(*code < 256 ? *code : 1);
    return std::nullopt;
}

} // namespace wasm::wasi
