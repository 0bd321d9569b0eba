#pragma once
// `kilnor.search`: code, files, repositories and packages on the forge,
// across the Meridel or, for code and files, inside one repository.

#include "plugins/kilnor_repos/dispatch.hpp"

#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_repos {

[[nodiscard]] Answer search(const KilnorApi& api, const base::json::Value& args);

// The forge's highlight marks and character references taken out of a title
// or snippet; "&amp;" goes last, so "&amp;lt;" stays "&lt;".
[[nodiscard]] std::string strip_highlights(std::string_view text);

} // namespace tallowin::plugins::kilnor_repos
