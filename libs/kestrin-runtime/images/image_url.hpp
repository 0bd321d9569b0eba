#pragma once
// The only web addresses a kestrin may load pictures from: "https://", a
// lower-case host name with an alphabetic top label, the default port, and a
// path escaped for the wire. Everything else is refused rather than repaired.

#include <optional>
#include <string>
#include <string_view>

namespace kestrin_runtime {

struct ImageUrl {
    std::string host; // lower case, accepted by is_image_host
    std::string path; // begins with "/", may hold a query; never a fragment

    [[nodiscard]] static std::optional<ImageUrl> parse(std::string_view text);
    // A redirect's target against the address that answered it.
    [[nodiscard]] static std::optional<ImageUrl> join(const ImageUrl& base, std::string_view location);

    [[nodiscard]] std::string text() const { return "https://" + host + path; }
    friend bool operator==(const ImageUrl&, const ImageUrl&) = default;
};

[[nodiscard]] bool is_image_host(std::string_view host);
// Non-ASCII bytes escaped; a stray "%" or a character a URL may not hold refuses it.
[[nodiscard]] std::optional<std::string> normalize_url_path(std::string_view text);

} // namespace kestrin_runtime
