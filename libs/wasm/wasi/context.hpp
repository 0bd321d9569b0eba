#pragma once
// The per-run WASI context: what the guest sees through wasi:cli (arguments,
// environment, working folder, standard streams, exit), its preopened
// folders, its socket policy, and the table of its resource handles.

#include "wasm/wasi/clocks.hpp"
#include "wasm/wasi/filesystem.hpp"
#include "wasm/wasi/sockets.hpp"
#include "wasm/wasi/streams.hpp"
#include "wasm/wasi/table.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wasm::wasi {

// What a runner decides for one run. Left at its defaults: no arguments, no
// environment, no working folder, an empty standard input, both outputs
// discarded, no preopened folder, and no network reachable.
struct WasiConfig {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> initial_cwd;
    std::shared_ptr<InputStream> stdin_stream;
    std::shared_ptr<OutputStream> stdout_stream;
    std::shared_ptr<OutputStream> stderr_stream;
    std::vector<Preopen> preopens;
    std::shared_ptr<SocketPolicy> socket_policy;
};

class WasiCtx {
public:
    explicit WasiCtx(WasiConfig config = {});

    [[nodiscard]] const WasiConfig& config() const { return m_config; }
    [[nodiscard]] ResourceTable& table() { return m_table; }
    [[nodiscard]] InsecureRandom& insecure_random() { return m_insecure; }
    [[nodiscard]] SocketPolicy& socket_policy() { return *m_config.socket_policy; }

    // wasi:cli/exit. Records the status and answers the error that ends the
    // guest's call; the runner reads the status back with exit_code().
    [[nodiscard]] wasm::Error exit(uint32_t code);
    [[nodiscard]] std::optional<uint32_t> exit_code() const { return m_exit_code; }

private:
    WasiConfig m_config;
    ResourceTable m_table;
    InsecureRandom m_insecure;
    std::optional<uint32_t> m_exit_code;
};

// The status of a `wasi:cli/run` call: ok is 0, err is 1; a call that ended
// because the guest asked to exit with code c is c when below 256, else 1.
// None when the call failed for another reason (a trap).
[[nodiscard]] std::optional<uint8_t> command_status(const Result<bool>& run_result, const WasiCtx& ctx);

} // namespace wasm::wasi
