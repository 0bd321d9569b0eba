#pragma once
// Sites: the internet endpoints a program may reach, one name, port and tcp or
// udp each. One grammar reads them wherever they are written: a line a person
// types, an image's sites record and the list a machine hands a run.

#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sites {

enum class SiteKind : std::uint8_t { tcp, udp };

[[nodiscard]] std::string_view kind_word(SiteKind kind);

struct Site {
    std::string name; // lower case, no trailing dot
    std::uint16_t port = 0;
    SiteKind kind = SiteKind::tcp;

    // "api.example.com:443 tcp"
    [[nodiscard]] std::string text() const;

    // By name (bytes), then port, then kind (tcp first).
    friend std::strong_ordering operator<=>(const Site&, const Site&) = default;
    friend bool operator==(const Site&, const Site&) = default;
};

struct SiteRefusal {
    std::string message;
    std::string_view code; // "too_long", "no_kind", ...
};

// One site as a person writes it; blanks around it, capitals, a trailing dot
// on the name and the kind in any case are forgiven.
[[nodiscard]] std::expected<Site, SiteRefusal> parse_line(std::string_view line);
// The name before the ':'; answers it normalised.
[[nodiscard]] std::expected<std::string, SiteRefusal> check_name(std::string_view name);
// The port after the ':': 1 to 65535, no sign, no 0 in front.
[[nodiscard]] std::expected<std::uint16_t, SiteRefusal> parse_port(std::string_view port);

// A text shortened for a sentence: past 80 characters, its first 79 and "…".
[[nodiscard]] std::string clip(std::string_view text);

// A name as a machine writes one: at least two lower-case labels, no trailing
// dot, a last label that is not all digits.
[[nodiscard]] bool is_machine_name(std::string_view name);

// `name` equals one of `names` or ends with "." and one of them.
[[nodiscard]] bool is_under_any(std::string_view name, std::span<const std::string_view> names);

struct SiteList {
    std::vector<Site> sites;

    // Exact match after lower-casing `host` and dropping one trailing dot; no
    // wildcards and no suffixes.
    [[nodiscard]] bool allows(std::string_view host, std::uint16_t port, SiteKind kind) const;
    friend bool operator==(const SiteList&, const SiteList&) = default;
};

// Keeps sites with a machine name and a port, sorted, without repeats, at most 64.
[[nodiscard]] SiteList settle(std::vector<Site> sites);

// The run form, "tcp=api.example.com:443 udp=dns.example.net:53"; settled.
[[nodiscard]] std::expected<SiteList, std::string> parse_run_sites(std::string_view text);

// The valid sites among `lines`; lines that are not sites are skipped.
[[nodiscard]] std::vector<Site> parse_all(std::span<const std::string> lines);

// What is wrong with a sites record, for callers that word it their own way.
struct SitesRecordFault {
    enum class Kind : std::uint8_t { too_long, empty, no_final_line_feed, empty_line, not_a_site, out_of_order, too_many };
    Kind kind;
    std::string_view line; // the offending line, for not_a_site
};
inline constexpr std::size_t kMaxSitesRecordBytes = 16896;
inline constexpr std::size_t kMaxSites = 64;

// The sites record: canonical lines in strictly increasing order, each ended
// by a line feed; answers the lines (without their line feeds) in order.
[[nodiscard]] std::expected<std::vector<std::string_view>, SitesRecordFault>
check_sites_record(std::string_view text);
// The same, worded as the kernel words it (after "the program image is damaged: ").
[[nodiscard]] std::expected<std::vector<Site>, std::string> read_sites_record(std::string_view text);

// A run's environment: names and values in order.
using EnvList = std::vector<std::pair<std::string, std::string>>;
inline constexpr std::string_view kRunSitesVariable = "VORTEL_NET_SITES";

enum class RunKind : std::uint8_t { program, app, service };

// Takes every VORTEL_NET_SITES entry out of `env` and answers the sites the
// first one grants, or the sentence that stops the run.
[[nodiscard]] std::expected<std::vector<Site>, std::string> from_run_env(EnvList& env, RunKind kind);
// `env` without its VORTEL_NET_SITES entries, so that no guest sees them.
[[nodiscard]] EnvList strip_from_env(const EnvList& env);

} // namespace sites
