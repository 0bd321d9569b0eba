#pragma once
// A plug-in on one hosted surface of the signed-in Meridel: on while the hub
// says the surface is mounted, and each call made with the hub's session
// and the surface's base URL.

#include "plugins/registry.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tallowin::hub {
class HubClient;
struct HubSession;
} // namespace tallowin::hub

namespace tallowin::plugins {

class SurfacePlugin : public Plugin {
public:
    // The hub client to ask, or none when it is not running; an empty source
    // asks the process's installed client.
    using ClientSource = std::function<std::shared_ptr<const hub::HubClient>()>;
    SurfacePlugin(std::string_view surface, ClientSource client);

    [[nodiscard]] std::string_view name() const override { return surface_; }
    [[nodiscard]] bool enabled() const override { return !surface_check(); }
    [[nodiscard]] std::optional<std::string> surface_check() const override;

protected:
    struct SignedIn {
        std::shared_ptr<const hub::HubSession> session; // holds the token for the call
        std::string base_url;                           // without a trailing "/"
    };
    // The session and the surface's address, or the hub's sentence why there is none.
    [[nodiscard]] std::expected<SignedIn, std::string> signed_in() const;

private:
    std::string_view surface_;
    ClientSource client_;
};

} // namespace tallowin::plugins
