#pragma once
// The machine world's `exec` and `exec-local` bodies on the run host.

#include "zemlar-workload/bindings.hpp"

#include <string>
#include <utility>
#include <vector>

namespace zemlar_workload {

struct RunHost;

[[nodiscard]] BodyTable<RunHost> exec_local_bodies();
[[nodiscard]] BodyTable<RunHost> exec_bodies();

// A guest's list<string> and its list<tuple<string, string>>.
[[nodiscard]] std::vector<std::string> string_list_of(const Val& list);
[[nodiscard]] std::vector<std::pair<std::string, std::string>> env_list_of(const Val& list);

} // namespace zemlar_workload
