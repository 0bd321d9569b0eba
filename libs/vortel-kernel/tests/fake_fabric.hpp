#pragma once
// A fabric hook at the network's far end: records every request it is handed
// and answers from a script, in order; past the script, 404.

#include "vortel-kernel/ice/fabric_gate.hpp"

#include <deque>
#include <string>
#include <vector>

namespace kernel_test {

class ScriptedFabric final : public vortel_kernel::FabricHook {
  public:
    std::vector<vortel_kernel::FabricRequest> seen;
    std::deque<std::expected<vortel_kernel::FabricResponse, std::string>> script;

    void answer(std::uint16_t status, std::string_view body = {}) {
        script.emplace_back(
            vortel_kernel::FabricResponse{status, {}, std::vector<std::uint8_t>(body.begin(), body.end())});
    }
    void refuse(std::string text) { script.emplace_back(std::unexpected(std::move(text))); }

    std::expected<vortel_kernel::FabricResponse, std::string>
    call(const vortel_kernel::FabricRequest& request) override {
        seen.push_back(request);
        if (script.empty()) return vortel_kernel::FabricResponse{404, {}, {}};
        auto next = std::move(script.front());
        script.pop_front();
        return next;
    }
};

} // namespace kernel_test
