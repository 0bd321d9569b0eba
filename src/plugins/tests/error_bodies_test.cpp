// Every family's sentence for a failed call, against one table of bodies.

#include "plugins/briskel/plugin.hpp"
#include "plugins/epistra/plugin.hpp"
#include "plugins/kilnor_repos/plugin.hpp"
#include "plugins/kilnor_vibes/plugin.hpp"
#include "plugins/orvalle/plugin.hpp"
#include "plugins/parlen/plugin.hpp"
#include "plugins/scrivet/plugin.hpp"
#include "plugins/tests/signed_in.hpp"
#include "plugins/torvane/plugin.hpp"
#include "rest/tests/error_bodies.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace plugins = tallowin::plugins;
using Source = plugins::SurfacePlugin::ClientSource;
using Answer = std::expected<std::string, std::string>;

struct Family {
    std::string verb;
    std::string args;
    std::function<std::unique_ptr<plugins::Plugin>(Source)> make;
};

std::vector<Family> families() {
    return {
        {"briskel.projects", "{}", [](Source s) { return std::make_unique<plugins::BriskelPlugin>(std::move(s)); }},
        {"epistra.enclaves", "{}",
         [](Source s) { return std::make_unique<plugins::EpistraPlugin>(std::nullopt, std::move(s)); }},
        {"kilnor.repos", "{}", [](Source s) { return std::make_unique<plugins::KilnorReposPlugin>(std::move(s)); }},
        {"kilnor.vibes", R"({"repo":"acme/web"})",
         [](Source s) {
             plugins::kilnor_vibes::KilnorVibesPlugin::Options o;
             o.client = std::move(s);
             return std::make_unique<plugins::kilnor_vibes::KilnorVibesPlugin>(std::move(o));
         }},
        {"orvalle.agenda", R"({"days":1})",
         [](Source s) { return std::make_unique<plugins::OrvallePlugin>(std::move(s)); }},
        {"parlen.conversations", "{}", [](Source s) { return std::make_unique<plugins::ParlenPlugin>(std::move(s)); }},
        {"scrivet.spaces", "{}", [](Source s) { return std::make_unique<plugins::ScrivetPlugin>(std::move(s)); }},
        {"torvane.agents", "{}",
         [](Source s) {
             return std::make_unique<plugins::torvane::TorvanePlugin>(
                 plugins::torvane::TorvanePlugin::Options{.client = std::move(s)});
         }},
    };
}

} // namespace

TEST(FamilyErrors, EveryFamilyShowsOnlyTheServicesMessage) {
    for (const auto& family : families()) {
        for (const auto& body : rest_test::error_bodies()) {
            plugins_test::SignedIn<plugins::BriskelPlugin> meridel;
            meridel.server.set_handler([&](const testing_support::RecordedRequest&) { return body.response; });
            const auto plugin =
                family.make([c = meridel.client] { return std::shared_ptr<const tallowin::hub::HubClient>(c); });
            const Answer answer = plugin->call(family.verb, *base::json::parse(family.args), std::nullopt);
            const std::string said = answer ? "answered: " + *answer : answer.error();
            const std::string where = family.verb + " / " + body.name;
            EXPECT_NE(said.find(body.shown), std::string::npos) << where << ": " << said;
            if (body.shown.find(':') == std::string::npos) {
                EXPECT_EQ(said.find(body.shown + ":"), std::string::npos) << where << ": " << said;
            }
            EXPECT_TRUE(rest_test::shows_only_the_message(said)) << where << ": " << said;
        }
    }
}
