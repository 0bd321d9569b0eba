/*
 * Pairs each verb with arguments and a way to build its plug-in, then runs it against a server
 * that gives one fixed reply. A test loops over the calls and the replies, and each pairing gets a
 * fresh server and plug-in, so nothing carries over between them.
 */
#pragma once
// A read call of every hosted family's plug-in, for tests that hold every
// family to one rule against one table of replies.

#include "plugins/briskel/plugin.hpp"
#include "plugins/epistra/plugin.hpp"
#include "plugins/kilnor_repos/plugin.hpp"
#include "plugins/kilnor_vibes/plugin.hpp"
#include "plugins/orvalle/plugin.hpp"
#include "plugins/parlen/plugin.hpp"
#include "plugins/scrivet/plugin.hpp"
#include "plugins/tests/signed_in.hpp"
#include "plugins/torvane/plugin.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plugins_test {

namespace family_plugins = tallowin::plugins;
using FamilySource = family_plugins::SurfacePlugin::ClientSource;

// `args` is JSON text, and `make` builds the plug-in only once a client source exists.
struct FamilyCall {
    std::string verb;
    std::string args;
    std::function<std::unique_ptr<family_plugins::Plugin>(FamilySource)> make;
};

// Fits plug-ins that can be built from a client source alone; the others need their own maker
// below.
template <class P>
std::function<std::unique_ptr<family_plugins::Plugin>(FamilySource)> made_from_source() {
    return [](FamilySource s) { return std::make_unique<P>(std::move(s)); };
}

inline std::vector<FamilyCall> family_reads() {
    namespace p = family_plugins;
    const auto epistra = [](FamilySource s) { return std::make_unique<p::EpistraPlugin>(std::nullopt, std::move(s)); };
    const auto vibes = [](FamilySource s) {
        p::kilnor_vibes::KilnorVibesPlugin::Options o;
        o.client = std::move(s);
        return std::make_unique<p::kilnor_vibes::KilnorVibesPlugin>(std::move(o));
    };
    const auto torvane = [](FamilySource s) {
        return std::make_unique<p::torvane::TorvanePlugin>(p::torvane::TorvanePlugin::Options{.client = std::move(s)});
    };
    // The arguments must pass the verb's own checks. Otherwise the call would fail before any
    // request, and the test would judge that sentence instead of how the reply was read.
    return {
        {"briskel.projects", "{}", made_from_source<p::BriskelPlugin>()},
        {"briskel.issues", R"({"project":"AB"})", made_from_source<p::BriskelPlugin>()},
        {"epistra.enclaves", "{}", epistra},
        {"epistra.read", R"({"enclave_id":"ab2504e0-4f89-41d3-9a0c-0305e82c33ff"})", epistra},
        {"kilnor.repos", "{}", made_from_source<p::KilnorReposPlugin>()},
        {"kilnor.builds", R"({"repo":"acme/web"})", made_from_source<p::KilnorReposPlugin>()},
        {"kilnor.improvements", R"({"repo":"acme/web"})", made_from_source<p::KilnorReposPlugin>()},
        {"kilnor.vibes", R"({"repo":"acme/web"})", vibes},
        {"orvalle.agenda", R"({"days":1})", made_from_source<p::OrvallePlugin>()},
        {"orvalle.calendars", "{}", made_from_source<p::OrvallePlugin>()},
        {"parlen.conversations", "{}", made_from_source<p::ParlenPlugin>()},
        {"scrivet.spaces", "{}", made_from_source<p::ScrivetPlugin>()},
        {"scrivet.search", R"({"query":"runbook"})", made_from_source<p::ScrivetPlugin>()},
        {"torvane.agents", "{}", torvane},
    };
}

// The family's answer to `verb` against a Meridel that answers every request with `response`.
inline std::expected<std::string, std::string> family_answer(const FamilyCall& family,
                                                             const testing_support::Response& response) {
    // Used for its server and client only; the call goes to the plug-in made below, whichever
    // family it belongs to.
    SignedIn<family_plugins::BriskelPlugin> meridel;
    // A handler rather than a queue, since a verb may send more than one request. It refers to
    // `response` without copying it, which holds because the call ends before this function
    // returns.
    meridel.server.set_handler([&](const testing_support::RecordedRequest&) { return response; });
    const auto plugin =
        family.make([c = meridel.client] { return std::shared_ptr<const tallowin::hub::HubClient>(c); });
    // The parsed arguments are used unchecked, so `args` must be valid JSON.
    return plugin->call(family.verb, *base::json::parse(family.args), std::nullopt);
}

} // namespace plugins_test
