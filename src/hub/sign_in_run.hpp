#pragma once
// One sign-in run: the client and the generation it started under. Every
// write goes through it, so a run overtaken by a sign-out or a cancel ends
// without writing anything more.

#include "hub/client.hpp"

#include <cstdint>
#include <string>

namespace tallowin::hub {

class SignInRun {
public:
    explicit SignInRun(HubClient& client) : client_(client), generation_(client.sign_in_generation()) {}

    [[nodiscard]] HubClient& client() const { return client_; }
    // Runs `write` only while the run is current; false when it was not.
    template <class F>
    bool write(F&& write) const {
        return client_.while_current(generation_, [&] { write(); });
    }
    void fail(std::string text) const {
        write([&] { report_failure(client_, std::move(text)); });
    }
    void info(std::string text) const {
        write([&] { report_info(client_, std::move(text)); });
    }

private:
    HubClient& client_;
    std::uint64_t generation_;
};

} // namespace tallowin::hub
