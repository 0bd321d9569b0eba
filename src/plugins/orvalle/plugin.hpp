#pragma once
// The "orvalle" plug-in: six verbs on the signed-in Meridel's calendar. It
// keeps nothing between calls; each call takes the hub's session, this
// computer's zone and the time afresh.

#include "plugins/surface_plugin.hpp"

#include <chrono>

namespace tallowin::plugins {

struct OrvalleTimeouts {
    std::chrono::milliseconds read{25'000};   // the agenda, an event, calendars, busy times
    std::chrono::milliseconds write{120'000}; // a new event, an answer to an invitation
};

class OrvallePlugin final : public SurfacePlugin {
public:
    using Timeouts = OrvalleTimeouts;
    explicit OrvallePlugin(ClientSource client = {}, Timeouts timeouts = {})
        : SurfacePlugin("orvalle", std::move(client)), timeouts_(timeouts) {}

    [[nodiscard]] std::vector<VerbSpec> verbs() const override;
    [[nodiscard]] std::expected<std::string, std::string> call(std::string_view verb, const base::json::Value& args,
                                                               std::optional<std::string> working_folder) const override;
    [[nodiscard]] std::optional<std::string> preface() const override;

    // The operator's IANA zone named by a value of TZ (":Europe/Berlin", a
    // path under a zoneinfo folder), or none; never looked up.
    [[nodiscard]] static std::optional<std::string> operator_zone(std::optional<std::string_view> tz);

private:
    Timeouts timeouts_;
};

} // namespace tallowin::plugins
