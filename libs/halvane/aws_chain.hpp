#pragma once
// One walk of the default AWS credential chain for a call: keys in the
// environment, a web identity through STS, the chosen profile (an assumed
// role, single sign-on, a helper program or plain keys), the container
// endpoint, then the instance metadata service. Exchanges with services and
// helper programs are polled like the call itself, so its deadline and its
// cancellation hold; dropping the walk abandons whatever is in flight.
//
// Internal to the library.

#include "halvane/aws_sources.hpp"
#include "halvane/http.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace halvane::aws {

struct FoundCredentials {
    Credentials credentials;
    // Set when a service or a program gave them: they may be kept until then.
    std::optional<std::chrono::system_clock::time_point> expires;
};

class ChainWalk {
public:
    ChainWalk(std::shared_ptr<http::Client> client, std::string region, HelperRunner run_helper);
    ChainWalk(ChainWalk&&) noexcept;
    ChainWalk& operator=(ChainWalk&&) = delete;
    ~ChainWalk();

    // The credentials, or the sentence saying why there are none; nullopt
    // while an exchange or a program is still running (the waker will be called).
    [[nodiscard]] std::optional<std::expected<FoundCredentials, std::string>> poll(const Waker& wake);

    struct Step;

private:
    std::expected<void, std::string> start(std::unique_ptr<Step> step);
    std::shared_ptr<http::Client> client_;
    std::string region_;
    HelperRunner run_helper_;
    bool begun_ = false;
    std::unique_ptr<Step> step_;
    std::optional<http::Fetch> fetch_;
    struct HelperSlot;
    std::shared_ptr<HelperSlot> helper_;
};

} // namespace halvane::aws
