#pragma once
// The vibe plug-in against one loopback origin that is both the Meridel's
// forge API and its git endpoint: refs are read from the bare repository (so
// a push shows in the next read), other routes are the test's, and the
// operator's checkout is a real one in a temporary folder.

#include "plugins/kilnor_vibes/plugin.hpp"

#include "plugins/kilnor/checkout.hpp"

#include "base/json.hpp"
#include "hub/client.hpp"
#include "hub/tests/support.hpp"
#include "testing/git_http_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vcreate_test {

namespace fs = std::filesystem;
using testing_support::RecordedRequest;
using testing_support::Response;

inline constexpr const char* kCreateToken = "meridel-create-Tk9";
inline constexpr const char* kNewVibeId = "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e";
inline constexpr const char* kRefsTarget = "/kilnor/api/git/o/n/refs";
inline constexpr const char* kRepoVibesTarget = "/kilnor/api/repositories/o/n/vibes";

struct CreateWorld {
    testing_support::TempDir runtime{"vcreate-runtime"};
    hub_test::EnvGuard runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
    testing_support::TempDir work{"vcreate-work"};
    testing_support::GitHttpServer forge{kCreateToken};
    fs::path bare = forge.create("o", "n");
    std::shared_ptr<tallowin::hub::HubClient> client = tallowin::hub::HubClient::create(
        tallowin::hub::HubConfig{"https://hub.example", std::nullopt, std::nullopt},
        std::make_shared<const std::function<void()>>([] {}));

    // What the forge answers; `route` is asked first and may pass (nullopt).
    std::string default_branch = "main";
    std::string repo_vibes = "[]";
    std::string feed = "[]";
    std::function<std::optional<Response>(const RecordedRequest&)> route;
    std::chrono::milliseconds timeout{25'000};
    std::chrono::milliseconds slept{0};

    CreateWorld() {
        forge.serve_others([this](const RecordedRequest& r) { return answer(r); });
        auto s = std::make_shared<tallowin::hub::HubSession>();
        s->hub_url = forge.base_url();
        s->base_url = forge.base_url() + "/";
        s->meridel.slug = "acme";
        s->token = kCreateToken;
        s->user.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
        s->user.username = " ann ";
        client->publish_session(s);
    }

    std::expected<std::string, std::string> ask(const std::string& verb, const std::string& args_json,
                                                std::optional<fs::path> folder = std::nullopt) {
        auto args = base::json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        tallowin::plugins::kilnor_vibes::KilnorVibesPlugin::Options o;
        o.client = [c = client] { return std::shared_ptr<const tallowin::hub::HubClient>(c); };
        o.timeout = timeout;
        o.pacing.now = [] { return std::chrono::steady_clock::now(); };
        o.pacing.sleep = [this](std::chrono::milliseconds span) { slept += span; };
        const tallowin::plugins::kilnor_vibes::KilnorVibesPlugin plugin(std::move(o));
        return plugin.call(verb, args ? *args : base::json::Value(),
                           folder ? std::optional<std::string>(folder->string()) : std::nullopt);
    }
    std::expected<std::string, std::string> create(const std::string& args_json,
                                                   std::optional<fs::path> folder = std::nullopt) {
        return ask("kilnor.vibe_create", args_json, std::move(folder));
    }

    // The forge's branches as the bare repository holds them.
    [[nodiscard]] std::string refs_json() const {
        base::json::Value branches = base::json::Value::array();
        const std::string listed =
            testing_support::git_in(bare, {"for-each-ref", "--format=%(refname:short) %(objectname)", "refs/heads"});
        std::size_t at = 0;
        while (at < listed.size()) {
            std::size_t end = listed.find('\n', at);
            if (end == std::string::npos) end = listed.size();
            const std::string line = listed.substr(at, end - at);
            const std::size_t gap = line.find(' ');
            if (gap != std::string::npos) {
                base::json::Value entry = base::json::Value::object();
                entry.set("name", line.substr(0, gap));
                entry.set("sha", line.substr(gap + 1));
                branches.push_back(std::move(entry));
            }
            at = end + 1;
        }
        base::json::Value bundle = base::json::Value::object();
        bundle.set("defaultBranch", default_branch);
        bundle.set("branches", std::move(branches));
        return base::json::write(bundle);
    }

    // The forge reads owner and name in any case.
    [[nodiscard]] static std::string folded(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }

    Response answer(const RecordedRequest& r) {
        if (route)
            if (auto routed = route(r)) return *routed;
        const std::string target = folded(r.target);
        if (r.method == "GET" && target == kRefsTarget) return Response::json(200, refs_json());
        if (r.method == "GET" && target == kRepoVibesTarget) return Response::json(200, repo_vibes);
        if (r.method == "POST" && target == kRepoVibesTarget)
            return Response::json(200, std::string(R"({"id":")") + kNewVibeId +
                                           R"(","status":"OPEN","title":"Cache the index"})");
        if (r.method == "GET" && r.target.starts_with("/kilnor/api/vibes?")) return Response::json(200, feed);
        return Response::text(404, "no route");
    }

    // Requests to the forge's API, in order (git's are left out).
    [[nodiscard]] std::vector<RecordedRequest> api_requests() const {
        std::vector<RecordedRequest> out;
        for (auto& r : forge.requests())
            if (r.target.starts_with("/kilnor/api/")) out.push_back(r);
        return out;
    }
    [[nodiscard]] std::vector<std::string> creation_bodies() const {
        std::vector<std::string> out;
        for (const auto& r : api_requests())
            if (r.method == "POST" && folded(r.target) == kRepoVibesTarget) {
                auto body = base::json::parse(r.body);
                out.push_back(body ? base::json::write(*body) : "UNREADABLE " + r.body);
            }
        return out;
    }
    [[nodiscard]] std::string forge_tip(const std::string& branch) const { return forge.tip("o", "n", branch); }

    void git(const fs::path& folder, const std::vector<std::string>& args) {
        // The setup clones from the forge's folder, which the plug-in's own reads never may.
        std::vector<std::string> full = {"-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
                                         "protocol.allow=always"};
        full.insert(full.end(), args.begin(), args.end());
        auto ran = tallowin::plugins::kilnor::git_run_in(folder, full, {});
        ASSERT_TRUE(ran) << ran.error();
    }
    std::string commit(const fs::path& folder, const std::string& file) {
        std::ofstream(folder / file) << file << "\n";
        git(folder, {"add", file});
        git(folder, {"commit", "-q", "-m", file});
        return testing_support::git_in(folder, {"rev-parse", "HEAD"});
    }
    // Puts a commit of the checkout on the forge as `branch`, as another push would.
    void forge_has(const fs::path& folder, const std::string& branch, const std::string& sha) {
        git(folder, {"push", "-q", bare.string(), "+" + sha + ":refs/heads/" + branch});
    }
    // The operator's checkout of o/n: main on the forge at `root`, then on `feat`.
    fs::path checkout(const std::string& name = "co") {
        const fs::path folder = work / name;
        fs::create_directories(folder);
        git(folder, {"init", "-q", "-b", "main"});
        git(folder, {"remote", "add", "origin", forge.base_url() + "/kilnor/git/o/n.git"});
        root = commit(folder, "root.txt");
        forge_has(folder, "main", root);
        git(folder, {"checkout", "-q", "-b", "feat"});
        return folder;
    }
    std::string root;
};

} // namespace vcreate_test
