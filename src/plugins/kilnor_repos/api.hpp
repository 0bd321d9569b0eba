#pragma once
// The forge connection of one repository verb call and the one shape of its
// requests: "{base}/api{path}{query}" with the session's bearer token, a
// blank or null reply read as no record, and every failure worded for the AI
// by note_error.

#include "hub/kilnor_repos/records.hpp"
#include "plugins/kilnor/repo_arg.hpp"
#include "plugins/util/when.hpp"
#include "rest/rest.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tallowin::hub {
struct HubSession;
}

namespace tallowin::plugins::kilnor_repos {

using namespace std::chrono_literals;
namespace records = hub::kilnor_repos;

// The plug-in's five time limits.
struct Settings {
    std::chrono::milliseconds read_timeout = 25s;
    std::chrono::milliseconds write_timeout = 120s;
    std::chrono::milliseconds log_wait = 6s;
    std::chrono::milliseconds log_slice = 1500ms;
    std::chrono::milliseconds dunmark_timeout = 280s;
};

struct KilnorApi {
    std::string base; // the kilnor surface, no trailing "/" and no "/api"
    std::string token;
    std::chrono::milliseconds read_timeout = 25s;
    std::chrono::milliseconds write_timeout = 120s;
    Settings settings;
    std::optional<std::string> cwd;                 // the hot tile's working folder
    std::shared_ptr<const hub::HubSession> session; // held for the call
    std::string meridel_url;                        // the addresses `repo` may be given as
    kilnor::CheckoutRepo checkout_repo;             // the repository of a checkout
    util::Clock clock = util::system_clock();

    [[nodiscard]] std::string url(std::string_view path) const { return base + "/api" + std::string(path); }
    // "{base}/git/{slug}.git", what git clones.
    [[nodiscard]] std::string git_url(std::string_view slug) const;
    // "{base}/repositories/{slug}", the repository's web page.
    [[nodiscard]] std::string repository_url(std::string_view slug) const;
    // The call's repository: `repo`, else the checkout of the working folder.
    [[nodiscard]] base::Result<std::string> resolve_repo(const base::json::Value& args) const;
};

template <class T>
using Reply = std::expected<T, SurfaceError>;

// "?k=v&…" of the pairs that have a value, each value percent-encoded; "" when none has.
[[nodiscard]] std::string
query_string(std::initializer_list<std::pair<std::string_view, std::optional<std::string>>> pairs);

// The sentence the verb answers with when a request about `context` failed.
[[nodiscard]] std::string note_error(SurfaceError error, std::string_view context);
[[nodiscard]] std::string note_repository_error(std::string_view repo, SurfaceError error);
[[nodiscard]] std::string note_push_access_error(std::string_view repo, SurfaceError error);
[[nodiscard]] std::string note_conversation_error(std::string_view repo, std::string_view id, SurfaceError error);

// "1,234": a count in a header or a status line.
[[nodiscard]] std::string group_digits(std::int64_t n);

// GET "{base}/api{path}" read as an optional T (null or blank: none).
template <class T>
[[nodiscard]] Reply<std::optional<T>> get_json(const KilnorApi& api, std::string_view path) {
    return util::read_with(util::build_get(api.url(path), api.token, api.read_timeout).send(),
                           &records::read_forge_record<T>);
}
// The same, none being "kilnor answered {label} with an empty body".
template <class T>
[[nodiscard]] Reply<T> get_record(const KilnorApi& api, std::string_view path, std::string_view label) {
    return util::present(get_json<T>(api, path), "kilnor answered " + std::string(label) + " with an empty body");
}

// The reply to a request that changed the forge, read as one T. An empty
// or unreadable reply may follow a change the forge did make, so its
// sentence says to check first.
template <class T>
[[nodiscard]] Reply<T> read_written(util::SendOutcome outcome, std::string_view label,
                                    util::RecordReader<T> read = &records::read_forge_record<T>) {
    return util::written(util::present(util::read_with(std::move(outcome), read),
                                       "kilnor answered " + std::string(label) + " with an empty body"));
}

// POST of a JSON body that changes the forge, under the write limit, read as one T.
template <class T>
[[nodiscard]] Reply<T> send_json(const KilnorApi& api, std::string_view path, const base::json::Value& body,
                                 std::string_view label, util::RecordReader<T> read = &records::read_forge_record<T>) {
    auto request = util::build_request(false, api.url(path), api.token, api.write_timeout);
    request.json_body(body);
    return read_written<T>(request.send(), label, read);
}

[[nodiscard]] Reply<records::Repository> get_repository(const KilnorApi& api, std::string_view slug);
[[nodiscard]] Reply<records::Repository> post_repository(const KilnorApi& api, const base::json::Value& body);
// One build run of the repository.
[[nodiscard]] Reply<records::BuildRun> get_build(const KilnorApi& api, std::string_view repo, std::string_view id);

} // namespace tallowin::plugins::kilnor_repos
