#pragma once
// The repository plug-in signed in to a loopback Meridel whose forge is the
// path "/kilnor" under it, on a clock set by hand.

#include "plugins/kilnor_repos/plugin.hpp"
#include "plugins/tests/signed_in.hpp"

#include <chrono>
#include <string>

namespace kilnor_repos_test {

using tallowin::plugins::KilnorReposPlugin;
using testing_support::Response;

// 2026-12-01 12:00:00 UTC.
inline constexpr std::int64_t kForgeNow = 1'796'126'400;

struct Forge : plugins_test::SignedIn<KilnorReposPlugin> {
    tallowin::plugins::kilnor_repos::Settings settings;
    // Where a call without `repo` looks; none: no working folder.
    std::optional<std::string> working_folder;

    [[nodiscard]] KilnorReposPlugin repos_plugin() const {
        return KilnorReposPlugin(KilnorReposPlugin::Options{
            .client = [c = client] { return std::shared_ptr<const tallowin::hub::HubClient>(c); },
            .checkout_repo = [](const std::filesystem::path& folder, std::string_view) -> base::Result<std::string> {
                if (folder == "/work/web") return std::string("acme/web");
                return base::fail(folder.string() + " is not inside a git checkout (no .git)");
            },
            .clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kForgeNow)); },
            .settings = settings,
        });
    }
    std::expected<std::string, std::string> ask(const std::string& verb, const std::string& args_json = "{}") {
        auto args = base::json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        return repos_plugin().call(verb, args ? *args : base::json::Value(), working_folder);
    }
    // The answer or the refusal, whichever came.
    std::string said(const std::string& verb, const std::string& args_json = "{}") {
        auto answer = ask(verb, args_json);
        return answer ? *answer : answer.error();
    }
    [[nodiscard]] std::string base() const { return server.base_url() + "/kilnor"; }
};

} // namespace kilnor_repos_test
