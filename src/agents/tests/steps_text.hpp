#pragma once
// Details as "label: kind value" lines, so a table of cases can spell them out.

#include "agents/activity/entry.hpp"

#include <string>
#include <vector>

namespace tallowin::activity::testing {

inline std::vector<std::string> step_lines(const std::vector<ActivityStep>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) {
        std::string v;
        if (const auto* p = std::get_if<Plain>(&s.body)) v = "text " + p->text;
        if (const auto* c = std::get_if<Code>(&s.body)) v = "code " + c->text;
        if (const auto* e = std::get_if<Edit>(&s.body)) v = "edit " + e->old_text + " → " + e->new_text;
        out.push_back(s.name + ": " + v);
    }
    return out;
}

} // namespace tallowin::activity::testing
