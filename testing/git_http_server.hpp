#pragma once
// A loopback forge git endpoint: bare repositories in a temporary folder,
// served at "/kilnor/git/{owner}/{name}.git" by the installed
// `git http-backend`, behind Basic authentication with one token.
//
//     testing_support::GitHttpServer forge("secret");
//     auto bare = forge.create("acme", "tools");
//     ... push to forge.base_url() + "/kilnor/git/acme/tools.git" ...
//     EXPECT_EQ(forge.tip("acme", "tools", "feat"), commit);

#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class GitHttpServer {
public:
    explicit GitHttpServer(std::string token, std::string user = {});

    // Makes an empty bare repository; returns its folder.
    std::filesystem::path create(std::string_view owner, std::string_view name);
    // The commit of the branch there, or "" when it has none.
    [[nodiscard]] std::string tip(std::string_view owner, std::string_view name, std::string_view branch) const;

    [[nodiscard]] std::string base_url() const { return http_.base_url(); }
    [[nodiscard]] std::vector<RecordedRequest> requests() const { return http_.requests(); }
    // Requests whose Basic credentials carried the token.
    [[nodiscard]] int authorized() const { return authorized_; }
    // Called with every authorized request before git answers it.
    void on_request(std::function<void(const RecordedRequest&)> watch) { watch_ = std::move(watch); }
    // Answers the requests outside "/kilnor/git", which get a 404 without it:
    // the forge's other routes on the same origin. Set before any request.
    void serve_others(HttpServer::Handler others) { others_ = std::move(others); }

private:
    Response answer(const RecordedRequest& request);

    TempDir root_{"git-forge"};
    std::string token_;
    std::string user_;
    std::atomic<int> authorized_{0};
    std::function<void(const RecordedRequest&)> watch_;
    HttpServer::Handler others_;
    HttpServer http_; // last: its threads stop before the rest goes
};

// Runs git with the arguments in `folder`; its trimmed output, or "" on failure.
std::string git_in(const std::filesystem::path& folder, const std::vector<std::string>& args);

} // namespace testing_support
