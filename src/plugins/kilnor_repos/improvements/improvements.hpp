#pragma once
// A repository's improvements, the forge's issue tracker: the list (open ones
// unless asked otherwise), one in full, filing, editing, and closing or
// reopening one. Every argument is checked before a request leaves.

#include "plugins/kilnor_repos/dispatch.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_repos {

[[nodiscard]] Answer improvements(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer improvement(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer improvement_create(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer improvement_write(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer improvement_close(const KilnorApi& api, const base::json::Value& args);

// `labels`: none when not given, else distinct labels in the order given
// (an entry holding commas is several).
[[nodiscard]] base::Result<std::optional<std::vector<std::string>>> check_labels(const base::json::Value& args);

// "- #12 OPEN bug/high — title [labels] — opener, 2d ago", no line break.
[[nodiscard]] std::string improvement_line(const records::Improvement& item, const util::Clock& clock);
// The improvement as the full view shows it, ending in its web address.
[[nodiscard]] std::string improvement_view(const KilnorApi& api, std::string_view repo,
                                           const records::Improvement& item);
// "{base}/repositories/{slug}/issues/{number}".
[[nodiscard]] std::string improvement_web_url(const KilnorApi& api, std::string_view repo, std::int64_t number);

// One list request: `status` a forge word (OPEN, CLOSED, …), none for all.
[[nodiscard]] Reply<std::vector<records::Improvement>> list_improvements(const KilnorApi& api, std::string_view repo,
                                                                         std::optional<std::string_view> status);
[[nodiscard]] Reply<records::Improvement> get_improvement(const KilnorApi& api, std::string_view repo,
                                                          std::int64_t number);
[[nodiscard]] Reply<records::Improvement> create_improvement(const KilnorApi& api, std::string_view repo,
                                                             const base::json::Value& body);
[[nodiscard]] Reply<records::Improvement> update_improvement(const KilnorApi& api, std::string_view repo,
                                                             std::int64_t number, const base::json::Value& body);
[[nodiscard]] Reply<records::Improvement> close_improvement(const KilnorApi& api, std::string_view repo,
                                                            std::int64_t number, const base::json::Value& body);
[[nodiscard]] Reply<records::Improvement> reopen_improvement(const KilnorApi& api, std::string_view repo,
                                                             std::int64_t number);

[[nodiscard]] std::string note_improvement_error(std::string_view repo, std::int64_t number, SurfaceError error);
[[nodiscard]] std::string note_filing_error(std::string_view repo, SurfaceError error);

} // namespace tallowin::plugins::kilnor_repos
