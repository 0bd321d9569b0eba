#include "base/toml_keep.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

namespace base::toml {
namespace keep {
namespace {

using Path = std::vector<std::string>;

bool starts_with(const Path& path, const Path& prefix) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

Path joined(Path path, std::string_view key) {
    path.emplace_back(key);
    return path;
}

bool same(const ::toml::node& a, const ::toml::node& b) { return same_values(a, b); }


// The name of an element of an array of tables in a path: no key is spelled so.
constexpr std::string_view kElement{"\0[]", 3};

std::string element_key(std::size_t index) { return std::string(kElement) + std::to_string(index); }

bool is_element(std::string_view key) { return key.starts_with(kElement); }

// A value as the whole-document writer spells it, so a rewritten line reads
// as a fresh file would.
std::string value_text(const ::toml::node& node) { return render_value(node); }

std::optional<std::string> dotted(const Path& path) {
    std::string out;
    for (const auto& key : path) {
        if (is_element(key)) return std::nullopt;
        if (!out.empty()) out += '.';
        out += render_key(key);
    }
    return out;
}

// The byte where the 1-based code point column starts.
std::size_t byte_at(std::string_view line, std::size_t column) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (seen + 1 == column) return i;
        ++seen;
    }
    return line.size();
}

std::string indent_of(std::string_view line) { return std::string(line.substr(0, line.find_first_not_of(" \t"))); }

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

bool comment(std::string_view line) {
    const auto at = line.find_first_not_of(" \t");
    return at != std::string_view::npos && line[at] == '#';
}

// A key and its value: the lines they take in the file (0-based).
struct Statement {
    Path path;
    std::size_t first = 0, last = 0;
};

struct Header {
    Path path;
    std::size_t line = 0;
};

// A value's bytes, from `from` in line `first` to `to` in line `last`, and what replaces them.
struct Splice {
    std::size_t first = 0, last = 0, from = 0, to = 0;
    std::string text;
};

class Editor {
public:
    Editor(std::string_view text, const Table& before) : root_(before) {
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string_view::npos) {
                lines_.emplace_back(text.substr(start));
                eols_.emplace_back();
                break;
            }
            std::string_view line = text.substr(start, end - start);
            const bool crlf = !line.empty() && line.back() == '\r';
            if (crlf) line.remove_suffix(1);
            lines_.emplace_back(line);
            eols_.emplace_back(crlf ? "\r\n" : "\n");
            start = end + 1;
        }
        // A line added where none ends takes the ending of the file's first line.
        const auto first_end = std::find_if(eols_.begin(), eols_.end(), [](const std::string& e) { return !e.empty(); });
        if (first_end != eols_.end()) eol_ = *first_end;
        out_.assign(lines_.begin(), lines_.end());
        kept_.assign(lines_.size(), true);
        inserts_.resize(lines_.size() + 1);
        Path root;
        survey(before, root);
        std::sort(headers_.begin(), headers_.end(), [](const Header& a, const Header& b) { return a.line < b.line; });
    }

    bool diff(const Table& before, const Table& after, const Path& at) {
        for (auto&& [key, old] : before) {
            const Path path = joined(at, key.str());
            const ::toml::node* now = after.get(key.str());
            if (!now) {
                if (!remove(old, path)) return false;
            } else if (is_section(old) && now->is_table()) {
                if (!diff(*old.as_table(), *now->as_table(), path)) return false;
                if (now->as_table()->empty() && !old.as_table()->empty() && !keep_empty(old, path)) return false;
            } else if (is_table_array(old) && is_table_array(*now) &&
                       old.as_array()->size() == now->as_array()->size()) {
                for (std::size_t i = 0; i < old.as_array()->size(); ++i)
                    if (!diff(*old.as_array()->get(i)->as_table(), *now->as_array()->get(i)->as_table(),
                              joined(path, element_key(i))))
                        return false;
            } else if (is_section(old) || is_section(*now) || is_table_array(old) || is_table_array(*now)) {
                if (same(*now, old)) continue;
                if (!remove(old, path) || !add(at, key.str(), *now)) return false;
            } else if (!same(*now, old)) {
                if (!replace(old, *now)) return false;
            }
        }
        for (auto&& [key, now] : after)
            if (!before.contains(key.str()) && !add(at, key.str(), now)) return false;
        return true;
    }

    std::optional<std::string> text() {
        splice();
        for (auto& [path, table] : new_sections_) {
            std::vector<std::string> block;
            if (!section_lines(path, table, block)) return std::nullopt;
            place_section(path, std::move(block));
        }
        std::string out;
        for (std::size_t i = 0; i <= lines_.size(); ++i) {
            // An added line ends as the line before it in the file does.
            const std::string& eol = i > 0 && !eols_[i - 1].empty() ? eols_[i - 1] : eol_;
            for (const auto& line : inserts_[i]) {
                if (!out.empty() && out.back() != '\n') out += eol;
                out += line + eol;
            }
            if (i < lines_.size() && kept_[i]) {
                if (!out.empty() && out.back() != '\n') out += eol_;
                out += out_[i] + eols_[i];
            }
        }
        return out;
    }

private:
    // Where each key's value and each table's header is.
    void survey(const Table& table, Path& at) {
        for (auto&& [key, node] : table) {
            at.emplace_back(key.str());
            if (is_section(node)) {
                const auto& from = node.source().begin;
                if (from.line > 0 && from.line <= lines_.size()) {
                    const std::string& line = lines_[from.line - 1];
                    const auto open = line.find_first_not_of(" \t");
                    // Parents named only in a deeper header share its place:
                    // the deepest table there is the one it opens. A header
                    // of an array of tables opens none of its parents.
                    const bool element = open != std::string::npos && line.compare(open, 2, "[[") == 0;
                    if (open != std::string::npos && !element && line[open] == '[' &&
                        byte_at(line, from.column) == open) {
                        auto same = std::find_if(headers_.begin(), headers_.end(),
                                                 [&](const Header& h) { return h.line == from.line - 1; });
                        if (same == headers_.end()) headers_.push_back({at, from.line - 1});
                        else if (same->path.size() < at.size()) same->path = at;
                    }
                }
                survey(*node.as_table(), at);
            } else if (is_table_array(node)) {
                for (std::size_t i = 0; i < node.as_array()->size(); ++i) {
                    const ::toml::node& item = *node.as_array()->get(i);
                    const auto& from = item.source().begin;
                    if (from.line == 0 || !item.is_table()) continue;
                    tables_of_arrays_.push_back(from.line - 1);
                    at.push_back(element_key(i));
                    headers_.push_back({at, from.line - 1});
                    survey(*item.as_table(), at);
                    at.pop_back();
                }
            } else {
                const auto& region = node.source();
                if (region.begin.line > 0 && region.end.line >= region.begin.line)
                    statements_.push_back({at, region.begin.line - 1, region.end.line - 1});
            }
            at.pop_back();
        }
    }

    // The 0-based line of the header opening the section that holds `line`;
    // none in the lines before the first header.
    std::optional<std::size_t> section_start(std::size_t line) const {
        std::optional<std::size_t> found;
        for (const auto& h : headers_)
            if (h.line <= line) found = h.line;
        for (auto l : tables_of_arrays_)
            if (l <= line && (!found || l > *found)) found = l;
        return found;
    }

    std::size_t section_end(std::optional<std::size_t> start) const {
        std::size_t end = lines_.size();
        for (const auto& h : headers_)
            if ((!start || h.line > *start) && h.line < end) end = h.line;
        for (auto l : tables_of_arrays_)
            if ((!start || l > *start) && l < end) end = l;
        return end;
    }

    const Header* header_of(const Path& path) const {
        for (const auto& h : headers_)
            if (h.path == path) return &h;
        return nullptr;
    }

    // The node at `path` in the document read, through elements of arrays of tables.
    const ::toml::node* resolve(const Path& path) const {
        const ::toml::node* node = &root_;
        for (const auto& name : path) {
            if (!node) return nullptr;
            if (is_element(name)) {
                const auto* array = node->as_array();
                node = array ? array->get(std::stoul(name.substr(kElement.size()))) : nullptr;
            } else {
                node = node->is_table() ? node->as_table()->get(name) : nullptr;
            }
        }
        return node;
    }

    // A table whose every entry went, spelled by nothing of its own (named
    // only by deeper headers, or by dotted keys), would vanish with them: it
    // stays as an empty table where it was.
    bool keep_empty(const ::toml::node& old, const Path& path) {
        if (header_of(path)) return true;
        const auto& from = old.source().begin;
        if (from.line == 0 || from.line > lines_.size()) return false;
        const std::size_t line = from.line - 1;
        const bool under_header =
            std::any_of(headers_.begin(), headers_.end(), [&](const Header& h) { return h.line == line; });
        if (under_header) {
            new_sections_[path];
            return true;
        }
        const auto section = section_start(line);
        Path prefix;
        if (section) {
            const auto holder = std::find_if(headers_.begin(), headers_.end(),
                                             [&](const Header& h) { return h.line == *section; });
            if (holder == headers_.end()) return false;
            prefix = holder->path;
        }
        if (!starts_with(path, prefix) || path.size() == prefix.size()) return false;
        auto name = dotted(Path(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), path.end()));
        if (!name) return false;
        inserts_[line].push_back(indent_of(lines_[line]) + *name + " = {}");
        return true;
    }

    void drop_lines(std::size_t first, std::size_t last) {
        for (std::size_t i = first; i <= last && i < lines_.size(); ++i) kept_[i] = false;
    }

    bool remove(const ::toml::node& old, const Path& path) {
        if (is_table_array(old)) return false;
        if (!is_section(old)) {
            const auto& region = old.source();
            if (region.begin.line == 0) return false;
            drop_lines(region.begin.line - 1, region.end.line - 1);
            return true;
        }
        for (const auto& s : statements_)
            if (starts_with(s.path, path)) drop_lines(s.first, s.last);
        for (const auto& h : headers_)
            if (starts_with(h.path, path)) kept_[h.line] = false;
        return true;
    }

    // The bytes of a value (or of a key and its value) as the file spells
    // them; none when they run over more than one line.
    std::optional<std::string> spelled(const ::toml::source_region& from, const ::toml::source_region& to) const {
        if (from.begin.line == 0 || from.begin.line != to.end.line || to.end.line > lines_.size()) return std::nullopt;
        const std::string& line = lines_[from.begin.line - 1];
        const std::size_t a = byte_at(line, from.begin.column), b = byte_at(line, to.end.column);
        if (b < a) return std::nullopt;
        return line.substr(a, b - a);
    }

    // An inline table whose keys changed, written in the file's order with
    // the new keys last: untouched entries keep their spelling.
    std::optional<std::string> inline_text(const Table& old, const Table& now) const {
        std::vector<std::pair<const ::toml::key*, const ::toml::node*>> kept;
        for (auto&& [key, node] : old) kept.emplace_back(&key, &node);
        std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            const auto& x = a.first->source().begin;
            const auto& y = b.first->source().begin;
            return x.line != y.line ? x.line < y.line : x.column < y.column;
        });
        std::vector<std::string> entries;
        for (const auto& [key, node] : kept) {
            const ::toml::node* next = now.get(key->str());
            if (!next) continue;
            if (same(*next, *node)) {
                auto text = spelled(key->source(), node->source());
                if (!text) return std::nullopt;
                entries.push_back(std::move(*text));
                continue;
            }
            auto name = spelled(key->source(), key->source());
            if (!name) return std::nullopt;
            std::optional<std::string> value;
            if (node->is_table() && next->is_table()) value = inline_text(*node->as_table(), *next->as_table());
            entries.push_back(*name + " = " + (value ? *value : value_text(*next)));
        }
        for (auto&& [key, node] : now)
            if (!old.contains(key.str())) entries.push_back(render_key(key.str()) + " = " + value_text(node));
        if (entries.empty()) return "{}";
        std::string out = "{ ";
        for (std::size_t i = 0; i < entries.size(); ++i) out += (i > 0 ? ", " : "") + entries[i];
        return out + " }";
    }

    // Only the parts of an inline table or an array that changed, each where
    // it stands; false when one of them cannot be found.
    bool replace_parts(const ::toml::node& old, const ::toml::node& now) {
        if (const auto* a = old.as_table(), *b = now.as_table(); a && b) {
            if (a->size() != b->size()) return false;
            for (auto&& [key, node] : *a) {
                const ::toml::node* next = b->get(key.str());
                if (!next) return false;
                if (!same(*next, node) && !replace(node, *next)) return false;
            }
            return true;
        }
        const auto* a = old.as_array();
        const auto* b = now.as_array();
        if (!a || !b || a->size() != b->size()) return false;
        for (std::size_t i = 0; i < a->size(); ++i)
            if (!same(*b->get(i), *a->get(i)) && !replace(*a->get(i), *b->get(i))) return false;
        return true;
    }

    bool replace(const ::toml::node& old, const ::toml::node& now) {
        const auto& region = old.source();
        if (region.begin.line == 0 || region.end.line > lines_.size()) return false;
        const std::size_t first = region.begin.line - 1, last = region.end.line - 1;
        if (!kept_[first]) return false;
        if ((old.is_table() && now.is_table()) || (old.is_array() && now.is_array())) {
            const std::size_t before = splices_.size();
            if (replace_parts(old, now)) return true;
            splices_.resize(before);
        }
        std::string text = value_text(now);
        if (old.is_table() && now.is_table())
            if (auto ordered = inline_text(*old.as_table(), *now.as_table())) text = std::move(*ordered);
        splices_.push_back({first, last, byte_at(lines_[first], region.begin.column),
                            std::min(byte_at(lines_[last], region.end.column), lines_[last].size()), std::move(text)});
        return true;
    }

    // The rewritten values, the last in the file first, so that each finds
    // its bytes where the file had them.
    void splice() {
        std::sort(splices_.begin(), splices_.end(), [](const Splice& a, const Splice& b) {
            return a.first != b.first ? a.first > b.first : a.from > b.from;
        });
        for (const Splice& s : splices_) {
            out_[s.first] = out_[s.first].substr(0, s.from) + s.text + out_[s.last].substr(s.to);
            eols_[s.first] = eols_[s.last];
            drop_lines(s.first + 1, s.last);
        }
    }

    // `now` becomes `key` of the table at `at` (as `before` has it).
    bool add(const Path& at, std::string_view key, const ::toml::node& now) {
        const Path path = joined(at, key);
        if (is_table_array(now)) return false;
        if (is_section(now)) {
            new_sections_[path] = *now.as_table();
            return true;
        }
        const ::toml::node* parent = resolve(at);
        if (!parent || !parent->is_table()) return false;
        // The section that holds the table, and how the key is spelled in it.
        std::optional<std::size_t> section;
        Path prefix;
        if (at.empty()) {
            prefix = {};
        } else if (const Header* h = header_of(at)) {
            section = h->line;
            prefix = at;
        } else {
            const auto& from = parent->source().begin;
            const bool dotted_table = from.line > 0 && !std::any_of(headers_.begin(), headers_.end(), [&](const Header& h) {
                return h.line == from.line - 1;
            });
            if (!dotted_table) {
                // Known only as the parent of deeper headers: it gets a header of its own.
                auto& table = new_sections_[at];
                now.visit([&](const auto& value) { table.insert(key, value); });
                return true;
            }
            section = section_start(from.line - 1);
            if (section) {
                const auto holder = std::find_if(headers_.begin(), headers_.end(),
                                                 [&](const Header& h) { return h.line == *section; });
                if (holder == headers_.end()) return false;
                prefix = holder->path;
            }
            if (!starts_with(at, prefix)) return false;
        }
        Path spelled(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), path.end());
        auto name = dotted(spelled);
        if (!name) return false;
        const std::string value = value_text(now);
        // After the last key of the table in its section, else after the header.
        const std::size_t end = section_end(section);
        std::optional<std::size_t> after;
        for (const auto& s : statements_) {
            const bool inside = s.first < end && (!section || s.first > *section);
            if (inside && starts_with(s.path, at) && (!after || s.last > *after)) after = s.last;
        }
        if (!after && section) after = section;
        if (!after && !at.empty()) {
            for (const auto& s : statements_) {
                const bool inside = s.first < end && (!section || s.first > *section);
                if (inside && (!after || s.last > *after)) after = s.last;
            }
        }
        const std::string indent = after && section != after ? indent_of(lines_[*after]) : std::string();
        std::string line = indent + *name + " = " + value;
        if (after) {
            inserts_[*after + 1].push_back(std::move(line));
            return true;
        }
        // A first key above every table: before the comments that head the first.
        std::size_t at_line = end;
        while (at_line > 0 && at_line < lines_.size() && comment(lines_[at_line - 1])) --at_line;
        auto& into = inserts_[at_line];
        if (into.empty() && at_line < lines_.size()) {
            into.push_back(std::move(line));
            into.emplace_back();
        } else {
            into.insert(into.end() - (into.empty() ? 0 : 1), std::move(line));
        }
        return true;
    }

    bool section_lines(const Path& path, const Table& table, std::vector<std::string>& out) const {
        bool has_values = table.empty();
        for (auto&& [key, node] : table) has_values = has_values || !is_section(node);
        if (has_values) {
            auto header = dotted(path);
            if (!header) return false;
            if (!out.empty()) out.emplace_back();
            out.push_back("[" + *header + "]");
            for (auto&& [key, node] : table) {
                if (is_section(node)) continue;
                if (is_table_array(node)) return false;
                out.push_back(render_key(key.str()) + " = " + value_text(node));
            }
        }
        for (auto&& [key, node] : table)
            if (is_section(node) && !section_lines(joined(path, key.str()), *node.as_table(), out)) return false;
        return true;
    }

    // A table the file names only through deeper headers: above the first of
    // them and the comments that head it, where a header of its own reads
    // as the file's own and an array of tables under it stays its own.
    std::optional<std::size_t> above_deeper(const Path& path) const {
        std::optional<std::size_t> first;
        for (const auto& h : headers_)
            if (kept_[h.line] && h.path.size() > path.size() && starts_with(h.path, path) && (!first || h.line < *first))
                first = h.line;
        if (!first) return std::nullopt;
        std::size_t at = *first;
        while (at > 0 && comment(lines_[at - 1])) --at;
        return at;
    }

    // Above the deeper headers that name the table, else after the last
    // section of the nearest table that has a header, else at the end.
    std::size_t section_place(const Path& path) const {
        if (auto above = above_deeper(path)) return *above;
        for (std::size_t n = path.size(); n-- > 1;) {
            const Path parent(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n));
            const Header* h = header_of(parent);
            if (!h) continue;
            std::size_t end = lines_.size();
            for (const auto& other : headers_)
                if (other.line > h->line && !starts_with(other.path, parent) && other.line < end) end = other.line;
            for (auto l : tables_of_arrays_)
                if (l > h->line && l < end) end = l;
            while (end > h->line + 1 && (blank(lines_[end - 1]) || comment(lines_[end - 1]))) --end;
            return end;
        }
        return lines_.size();
    }

    void place_section(const Path& path, std::vector<std::string> block) {
        const std::size_t at = section_place(path);
        auto& into = inserts_[at];
        const bool blank_before = into.empty() ? at == 0 || blank(lines_[at - 1]) : blank(into.back());
        if (!blank_before) into.emplace_back();
        into.insert(into.end(), block.begin(), block.end());
        if (at < lines_.size() && !blank(lines_[at])) into.emplace_back();
    }

    const Table& root_;
    std::vector<std::string> lines_;
    std::vector<std::string> eols_; // each line's own ending; none on a last line without one
    std::vector<std::string> out_;
    std::vector<bool> kept_;
    std::vector<std::vector<std::string>> inserts_; // before line i; the last after every line
    std::vector<Statement> statements_;
    std::vector<Header> headers_;
    std::vector<std::size_t> tables_of_arrays_;
    std::map<Path, Table> new_sections_;
    std::vector<Splice> splices_;
    std::string eol_ = "\n";
};

} // namespace
} // namespace keep

std::optional<std::string> render_over(std::string_view text, const Table& before, const Table& after) {
    // The reader's columns start after a byte order mark; the file keeps it.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    const bool marked = text.starts_with(kByteOrderMark);
    if (marked) text.remove_prefix(kByteOrderMark.size());
    try {
        keep::Editor editor(text, before);
        if (!editor.diff(before, after, {})) return std::nullopt;
        auto out = editor.text();
        if (!out) return std::nullopt;
        if (marked) out->insert(0, kByteOrderMark);
        // Whatever the edit did, the file reads back as the document it was given.
        auto again = parse(*out);
        if (!again || !same_values(*again, after)) return std::nullopt;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace base::toml
