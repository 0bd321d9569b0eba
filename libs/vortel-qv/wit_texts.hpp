#pragma once
// The WIT texts a shell is built from, compiled in from wit/.

#include <span>
#include <string_view>

namespace qv {

struct WitFile {
    std::string_view name;
    std::string_view text;
};

[[nodiscard]] std::span<const WitFile> wasi_io_wit();
[[nodiscard]] std::span<const WitFile> wasi_clocks_wit();
[[nodiscard]] std::span<const WitFile> wasi_sockets_wit();
[[nodiscard]] std::span<const WitFile> obrix_net_wit();
[[nodiscard]] std::span<const WitFile> qv_shell_networked_wit();
[[nodiscard]] std::span<const WitFile> qv_shell_plain_wit();

} // namespace qv
