// The "kestrin-abi/1" rules over a manifest that has already read cleanly.

#include "kestrin-runtime/manifest.hpp"

#include "base/text.hpp"
#include "kestrin-runtime/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>

namespace kestrin_runtime {
namespace {

// These patterns only appear in problem messages; the checks themselves are the functions below. A
// change to one must be made in the other, or a message will state a rule that is not applied.
constexpr std::string_view kSlugPattern = "^[a-z][a-z0-9-]{0,63}$";
constexpr std::string_view kVerbPattern = "^[a-zA-Z][a-zA-Z0-9._-]{0,63}$";
constexpr std::string_view kSlashPattern = "^[a-z][a-z0-9-]{0,31}$";
constexpr std::string_view kExampleImageHost = "images.example.com";

// Plain range tests on ASCII, so the answer does not depend on the locale and a byte above 127
// belongs to no class.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }

// A first character `first`, then characters `rest`, between 1 and `max` long.
template <class First, class Rest> bool spelled(std::string_view s, std::size_t max, First first, Rest rest) {
    // The empty test must come before s[0] is read. `max` counts the first character too, so the
    // {0,63} of a pattern is a `max` of 64 here.
    if (s.empty() || s.size() > max || !first(s[0])) return false;
    return std::all_of(s.begin() + 1, s.end(), rest);
}

bool lower_digit_hyphen(char c) { return is_lower(c) || is_digit(c) || c == '-'; }

bool slug_ok(std::string_view s) { return spelled(s, 64, is_lower, lower_digit_hyphen); }
bool slash_command_ok(std::string_view s) { return spelled(s, 32, is_lower, lower_digit_hyphen); }
bool server_verb_ok(std::string_view s) {
    return spelled(s, 64, is_alpha,
                   [](char c) { return is_alpha(c) || is_digit(c) || c == '.' || c == '_' || c == '-'; });
}

// N.N.N, then nothing or one '-'/'+' and a tail of [A-Za-z0-9.-].
bool semver_ok(std::string_view s) {
    // "1.2.3-rc.1" takes the digit runs 1, 2 and 3, stops at '-' and checks "rc.1" as the tail.
    // "1.2" fails when the third round finds the end instead of a dot.
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
        const std::size_t start = i;
        while (i < s.size() && is_digit(s[i]))
            ++i;
        // A part needs at least one digit, so "1..3" is refused here.
        if (i == start) return false;
    }
    if (i == s.size()) return true;
    if (s[i] != '-' && s[i] != '+') return false;
    // `i` is inside the text here, so substr(i + 1) starts at the end at most. "1.2.3-" therefore
    // gives an empty tail, which the next line refuses.
    std::string_view tail = s.substr(i + 1);
    return !tail.empty() && std::all_of(tail.begin(), tail.end(),
                                        [](char c) { return is_alpha(c) || is_digit(c) || c == '.' || c == '-'; });
}

bool host_call_ok(std::string_view entry) {
    // Splits at the first colon. The verb's characters do not include ':', so "a:b:c" is refused
    // through its verb "b:c", and an empty half is refused by `spelled`.
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view surface = entry.substr(0, colon);
    const std::string_view verb = entry.substr(colon + 1);
    const auto max = std::string_view::npos; // no length bound
    return spelled(surface, max, is_lower, lower_digit_hyphen) && spelled(verb, max, is_lower, [](char c) {
               return is_lower(c) || is_digit(c) || c == '.' || c == '_' || c == '-';
           });
}

bool image_host_ok(std::string_view host) {
    // Walks the labels between dots and leaves the final one in `last` for the test after the
    // loop. "images.example.com" ends with three labels and `last` = "com". A leading, doubled or
    // trailing dot makes an empty label, which fails.
    std::size_t labels = 0;
    std::string_view last;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        last = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        ++labels;
        // The emptiness test guards front() and back(). A hyphen may stand inside a label but not
        // at either end.
        const bool label_ok = !last.empty() && (is_lower(last.front()) || is_digit(last.front())) &&
                              (is_lower(last.back()) || is_digit(last.back())) &&
                              std::all_of(last.begin(), last.end(), lower_digit_hyphen);
        if (!label_ok) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels >= 2 && last.size() >= 2 && std::all_of(last.begin(), last.end(), is_lower);
}

bool has(const std::vector<Capability>& set, Capability c) { return std::find(set.begin(), set.end(), c) != set.end(); }

// Rule 12: reads the raw block, stopping at its first fault.
void check_server_module(const base::json::Value& raw, std::vector<std::string>& problems) {
    // Faults of shape, meaning a wrong JSON type, end the check at once, because the later tests
    // need the values. Faults in the values themselves are collected together at the end.
    if (!raw.is_object()) {
        problems.emplace_back("serverModule must be an object");
        return;
    }
    ServerModule module;
    // A missing key and a JSON null are treated alike: the field keeps the default that
    // ServerModule gives it and is judged with the rest below.
    if (const auto* entry = raw.find("entry"); entry && !entry->is_null()) {
        if (!entry->is_string()) {
            problems.emplace_back("serverModule.entry must be a string");
            return;
        }
        module.entry = *entry->as_string();
    }
    if (const auto* verbs = raw.find("verbs"); verbs && !verbs->is_null()) {
        const auto* items = verbs->as_array();
        if (!items) {
            problems.emplace_back("serverModule.verbs must be a list");
            return;
        }
        for (const auto& item : *items) {
            if (!item.is_string()) {
                problems.emplace_back("serverModule.verbs must be strings");
                return;
            }
            module.verbs.push_back(*item.as_string());
        }
    }
    if (const auto* scope = raw.find("stateScope"); scope && !scope->is_null()) {
        if (!scope->is_string()) {
            problems.emplace_back("serverModule.stateScope must be a string");
            return;
        }
        module.state_scope = *scope->as_string();
    }

    // From here nothing returns early, so one block can yield several problems, with one for each
    // bad verb.
    if (base::trim(module.entry).empty()) problems.emplace_back("serverModule.entry is required");
    if (module.verbs.empty()) problems.emplace_back("serverModule.verbs must be non-empty");
    for (const std::string& verb : module.verbs)
        if (!server_verb_ok(verb))
            problems.push_back(fmt::format("serverModule verb '{}' must match {}", verb, kVerbPattern));
    if (module.state_scope != "install" && module.state_scope != "room")
        problems.push_back(fmt::format("serverModule.stateScope '{}' must be 'install' or 'room'", module.state_scope));
}

} // namespace

namespace abi {
std::optional<std::int32_t> major_version(std::string_view contract) {
    // Only the text after the last '/' is read, so "kestrin-abi/1" gives 1. Without a slash the
    // whole text must be the number.
    const std::size_t slash = contract.rfind('/');
    const std::string_view number = base::trim(slash == std::string_view::npos ? contract : contract.substr(slash + 1));
    std::size_t i = 0;
    bool negative = false;
    // One sign is allowed. If nothing follows it, or the text was empty, the next line returns
    // nothing instead of 0.
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    if (i == number.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < number.size(); ++i) {
        if (!is_digit(number[i])) return std::nullopt;
        value = value * 10 + (number[i] - '0');
        // Tested after each digit, so `value` is at most 2^31 before the next multiplication and
        // cannot overflow 64 bits. 2^31 itself must pass here because -2147483648 fits the result;
        // the range test below refuses it when positive.
        if (value > std::int64_t{1} << 31) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}
} // namespace abi

CanvasSize Manifest::canvas_size() const {
    if (!canvas) return {};
    // A side below 1 becomes the default and one above the maximum is cut down to it, so the size
    // is usable even for a manifest that `validate` would report. The 64-bit minimum is taken
    // before the cast, so no large value wraps.
    auto side = [](std::int64_t v) -> std::uint32_t {
        if (v < 1) return kDefaultCanvasSide;
        return static_cast<std::uint32_t>(std::min<std::int64_t>(v, kMaxCanvasSide));
    };
    return {side(canvas->width), side(canvas->height)};
}

bool Manifest::canvas_resizable() const { return canvas && canvas->resizable.value_or(false); }

bool Manifest::needs_server() const {
    // Either sign is enough. A manifest with just one of the two still counts as needing a server,
    // although `validate` reports the mismatch.
    return server_module.has_value() || has(capability_set(), Capability::ServerLogic);
}

// Runs the rules in a fixed order without stopping at a failure, and an empty result means that
// none was broken. A new rule should append to `problems` and not return early.
std::vector<std::string> Manifest::validate() const {
    std::vector<std::string> problems;
    const std::vector<Capability> set = capability_set();

    if (!slug_ok(slug)) problems.push_back(fmt::format("slug '{}' must match {}", slug, kSlugPattern));
    if (!semver_ok(version)) problems.push_back(fmt::format("version '{}' is not semver", version));
    if (base::trim(title).empty()) problems.emplace_back("title is required");
    // A version that cannot be parsed gives an empty optional, which is unequal to the host's
    // number, so it is reported here as well.
    if (abi::major_version(abi_version) != kHostAbiMajor)
        problems.push_back(fmt::format("abiVersion '{}' is not supported (host is {})", abi_version, kHostAbi));

    // All unknown names go into one message. The views point into `capabilities`, which stays
    // unchanged during this const call.
    std::vector<std::string_view> unknown;
    for (const std::string& name : capabilities)
        if (!parse_capability(name)) unknown.push_back(name);
    if (!unknown.empty()) problems.push_back(fmt::format("unknown capabilities: [{}]", fmt::join(unknown, ", ")));

    // The order of the tests matters: `canvas` is known to be present before its sides are read.
    if (has(set, Capability::Canvas) && (!canvas || canvas->width < 1 || canvas->height < 1))
        problems.emplace_back("CANVAS capability requires canvas.width and canvas.height");

    // An empty list needs no capability. Entries are checked even when the capability is missing,
    // so both kinds of fault show up in one pass.
    if (host_calls) {
        if (!host_calls->empty() && !has(set, Capability::HostCall))
            problems.emplace_back("hostCalls declared but HOST_CALL capability missing");
        for (const std::string& entry : *host_calls)
            if (!host_call_ok(entry))
                problems.push_back(fmt::format("hostCalls entry '{}' must be '<surface>:<verb>'", entry));
    }

    if (image_hosts) {
        if (!image_hosts->empty() && !has(set, Capability::Image))
            problems.emplace_back("imageHosts declared but IMAGE capability missing");
        for (const std::string& host : *image_hosts)
            if (!image_host_ok(host))
                problems.push_back(fmt::format("imageHosts entry '{}' must be a bare exact hostname (no scheme, no "
                                               "path, no port, no wildcard) — e.g. '{}'",
                                               host, kExampleImageHost));
    }

    // Scope and capability are judged separately, so a single setting can give two problems.
    if (storage) {
        if (storage->kv && !parse_storage_scope(*storage->kv))
            problems.push_back(fmt::format("storage.kv scope '{}' invalid", *storage->kv));
        if (storage->fs && !parse_storage_scope(*storage->fs))
            problems.push_back(fmt::format("storage.fs scope '{}' invalid", *storage->fs));
        if (storage->kv && !has(set, Capability::StorageKv))
            problems.emplace_back("storage.kv set but STORAGE_KV capability missing");
        if (storage->fs && !has(set, Capability::StorageFs))
            problems.emplace_back("storage.fs set but STORAGE_FS capability missing");
    }

    // An absent runtimeKind counts as kRuntimeCoreWasm, so a manifest with SERVER_LOGIC has to
    // name kRuntimeAuthority itself.
    const std::string_view kind = runtime_kind ? std::string_view(*runtime_kind) : kRuntimeCoreWasm;
    if (kind != kRuntimeCoreWasm && kind != kRuntimeAuthority)
        problems.push_back(fmt::format("runtimeKind '{}' is not a known value", kind));

    if (has(set, Capability::ServerLogic)) {
        if (!server_module) problems.emplace_back("SERVER_LOGIC capability requires a serverModule block");
        if (kind != kRuntimeAuthority)
            problems.push_back(fmt::format("SERVER_LOGIC requires runtimeKind '{}'", kRuntimeAuthority));
        if (server_module) check_server_module(*server_module, problems);
    } else if (server_module) {
        problems.emplace_back("serverModule declared but SERVER_LOGIC capability missing");
        check_server_module(*server_module, problems);
    }

    if (mounts) {
        for (std::size_t i = 0; i < mounts->size(); ++i) {
            // The index in the messages counts from 0. Only slash mounts have their command
            // examined.
            const Mount& mount = (*mounts)[i];
            const auto mount_kind = parse_mount_kind(mount.kind);
            if (!mount_kind) {
                problems.push_back(fmt::format("mounts[{}] kind '{}' is not a known mount kind", i, mount.kind));
            } else if (*mount_kind == MountKind::Slash) {
                // Trimming only decides whether the command is blank. The spelling test sees the
                // untrimmed text, so " go" is refused for its leading space.
                if (!mount.command || base::trim(*mount.command).empty())
                    problems.push_back(fmt::format("mounts[{}] (slash) requires 'command'", i));
                else if (!slash_command_ok(*mount.command))
                    problems.push_back(
                        fmt::format("mounts[{}] slash command '{}' must match {}", i, *mount.command, kSlashPattern));
            }
        }
    }
    return problems;
}

} // namespace kestrin_runtime
