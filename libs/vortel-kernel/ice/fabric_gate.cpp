/*
 * Decides what becomes of a machine's request before the fabric hook gets it. fabric_gate turns
 * away a non-owner's ask for more, then actor traffic, removes one header, and lets library_gate
 * refuse the request, rewrite its path or leave it alone; the hook is called last. Hosts and paths
 * are compared in a reduced form, because many spellings can name the same place.
 * unknown_target_text stands apart and rewords a refusal.
 */
#include "vortel-kernel/ice/fabric_gate.hpp"

#include "vortel-kernel/ice/facts.hpp"
#include "vortel-kernel/text.hpp"
#include "vortel-kernel/vfs/access.hpp"
#include "vortel-kernel/vfs/paths.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>

namespace vortel_kernel::ice {
namespace {

constexpr std::size_t kDecodePasses = 8;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

std::string_view cut_at_any(std::string_view text, std::string_view stops) {
    return text.substr(0, std::min(text.find_first_of(stops), text.size()));
}

FabricResponse refused_json(std::string body) {
    return FabricResponse{
        403, {{"content-type", "application/json"}}, std::vector<std::uint8_t>(body.begin(), body.end())};
}

// Lax decoding again and again until it changes nothing.
std::vector<std::string> readings(std::string_view text) {
    // The text as given is the first reading, so at most seven decodes follow. "%256b" gives
    // "%256b", "%6b" and "k".
    std::vector<std::string> out{std::string(text)};
    while (out.size() < kDecodePasses) {
        auto next = percent_decode_lax(out.back());
        if (next == out.back()) break;
        out.push_back(std::move(next));
    }
    return out;
}

// The first segment of one reading, ".." either folding or kept.
std::string first_segment(std::string reading, bool fold_dots) {
    std::ranges::replace(reading, '\\', '/');
    // The cut is made on each reading, so a "?" or "#" that appears after decoding ends the path
    // as well.
    reading = ascii_lower(cut_at_any(reading, "?#"));
    std::vector<std::string_view> segments;
    for (const auto piece : base::split(reading, '/')) {
        if (piece.empty() || piece == ".") continue;
        // "/a/../kb" gives "kb" when folding and "a" when not. A ".." with nothing before it is
        // dropped when folding.
        if (piece == ".." && fold_dots) {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(piece);
    }
    if (segments.empty()) return {};
    auto first = segments.front();
    // "kb." and "kb" count as the same segment.
    while (first.ends_with('.'))
        first.remove_suffix(1);
    return std::string(base::trim(first));
}

std::string parameter_key(std::string_view parameter) {
    std::string key(cut_at_any(parameter, "="));
    // Done before decoding, so a plus sign that was itself escaped stays a plus.
    std::ranges::replace(key, '+', ' ');
    // Takes the most decoded reading, so "%50ublic[]" ends up as "public" once the brackets are
    // gone.
    key = ascii_lower(readings(key).back());
    if (key.ends_with("[]")) key.resize(key.size() - 2);
    return std::string(base::trim(key));
}

// Puts public=1 first and drops other parameters whose key reads as "public":
// "/library/a?q=1&Public=0#x" becomes "/library/a?public=1&q=1".
std::string public_only(std::string_view path) {
    path = cut_at_any(path, "#");
    const auto query_at = path.find('?');
    std::string out(path.substr(0, query_at));
    out += "?public=1";
    if (query_at != std::string_view::npos)
        for (const auto parameter : base::split(path.substr(query_at + 1), '&'))
            if (!parameter.empty() && parameter_key(parameter) != "public") {
                // Appended piece by piece: GCC 12 at -O3 warns of overlapping copies in
                // `"&" + std::string(...)` (its bug 105329).
                out += '&';
                out += parameter;
            }
    return out;
}

} // namespace

std::string gate_host(std::string_view target) {
    auto host = base::trim(target);
    for (const std::string_view scheme : {"https://", "http://"})
        if (starts_with_nocase(host, scheme)) host.remove_prefix(scheme.size());
    host = cut_at_any(cut_at_any(host, "/?#"), ":");
    while (host.ends_with('.'))
        host.remove_suffix(1);
    return ascii_lower(host);
}

std::string gate_path(std::string_view path) {
    const auto bare = cut_at_any(path, "?#");
    const auto decoded = percent_decode_path(bare);
    // Falls back to lax decoding when the strict one gives no result, so a malformed escape still
    // yields a path to compare.
    return vfs::resolve_path("/", decoded ? *decoded : percent_decode_lax(bare));
}

bool is_caps_ask(std::string_view target, std::string_view path, std::string_view service_host) {
    // With no service host nothing matches; without this test an empty target would equal an empty
    // host.
    return !service_host.empty() && gate_host(target) == ascii_lower(service_host) &&
           ascii_lower(gate_path(path)) == "/caps/ask";
}

// Either sign is enough: a path at or below /_actor, or a header name with this prefix in any
// case.
bool is_actor_traffic(std::string_view path, const NetHeaders& headers) {
    if (vfs::is_within(gate_path(path), "/_actor")) return true;
    return std::ranges::any_of(headers, [](const auto& h) { return starts_with_nocase(h.first, "x-tarnix-"); });
}

LibraryOutcome library_gate(const FsScope& identity, std::string_view target, std::string_view path,
                            std::string_view service_host) {
    if (identity.is_owner() || service_host.empty() || gate_host(target) != ascii_lower(service_host)) return {};
    bool library = false;
    // Tries each reading both ways. "kb" refuses at once, while "library" is just remembered,
    // since a later reading may still give "kb".
    for (const auto& reading : readings(cut_at_any(path, "?#")))
        for (const bool fold : {true, false}) {
            const auto first = first_segment(reading, fold);
            if (first == "kb")
                return refused_json(
                    R"({"code":"library_refused","reason":"Knowledge stores are read from the owner's own sessions on this machine."})");
            library = library || first == "library";
        }
    if (library) return public_only(path);
    return {};
}

std::expected<FabricResponse, std::string> fabric_gate(const FsScope& identity, FabricHook& hook, FabricRequest request,
                                                       std::string_view service_host) {
    // This refusal is a 403 response, whereas the actor refusal below is an error and applies to
    // the owner too.
    if (!identity.is_owner() && is_caps_ask(request.target, request.path, service_host))
        return refused_json(R"({"reason":"only this machine's owner can ask for more"})");
    if (is_actor_traffic(request.path, request.headers)) return std::unexpected(std::string(kActorRefusal));
    // Removed for the owner as well, in any letter case, so the hook does not receive it from the
    // request.
    std::erase_if(request.headers, [](const auto& h) { return ascii_lower(h.first) == "x-obrixnet-sealed"; });
    auto outcome = library_gate(identity, request.target, request.path, service_host);
    if (auto* answer = std::get_if<FabricResponse>(&outcome)) return std::move(*answer);
    if (auto* path = std::get_if<std::string>(&outcome)) request.path = std::move(*path);
    return hook.call(request);
}

std::optional<std::string> unknown_target_text(std::string_view refusal, std::string_view target,
                                               const MachineFacts& facts, std::string_view domain) {
    const auto colon = refusal.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const auto code = refusal.substr(0, colon);
    if (code != "mail_unknown_target" && code != "fabric_unknown_target") return std::nullopt;
    const auto grid = grid_name(facts);
    if (!grid) return std::nullopt;
    const auto detail = refusal.substr(colon + 2);
    const std::string ending = "` on " + std::string(domain);
    // The size test keeps the opening and the ending from sharing a backtick. For domain "mesh",
    // "no ` on mesh" has 12 characters where 4 + 9 are needed, and the length taken below would
    // wrap around.
    if (detail.size() < std::string_view("no `").size() + ending.size() || !detail.starts_with("no `") ||
        !detail.ends_with(ending))
        return std::nullopt;
    // "mail_unknown_target: no `bob` on mesh" leaves "bob", and on grid g1 the answer is "bob is
    // not on your grid (g1)". An empty name falls back to the caller's target.
    auto name = detail.substr(4, detail.size() - 4 - ending.size());
    return std::string(name.empty() ? target : name) + " is not on your grid (" + *grid + ")";
}

} // namespace vortel_kernel::ice
