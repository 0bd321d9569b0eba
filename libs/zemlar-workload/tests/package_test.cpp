/*
 * Checks the parsed `obrix:net` package against tables written out here: the order of its
 * interfaces and worlds, the functions each interface declares, their host types, and what each
 * world imports and exports. The tests share the package that `obrix_net()` returns and follow its
 * ids into the `resolve` tables, while small helpers flatten types and worlds into strings, so a
 * mismatch reads as a plain text difference. Two tests reach outside the process: one compares the
 * embedded text with the file in the source tree, the other has jco read that file and compares
 * the worlds it lists.
 */
#include "zemlar-workload/package.hpp"

#include "guests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <fstream>

namespace zemlar_workload {
namespace {

namespace wit = wasm::component::wit;

// Compared as a whole vector, so position counts: an interface added to the package text must be
// added here at the same place.
const std::vector<std::string> interface_order = {
    "logging", "clock", "wall-clock", "usage", "gpu", "http", "kv", "fabric", "mail", "infer",
    "train", "console", "program-io", "program-fs", "exec", "app-frames", "app", "app-loop", "svc", "workers",
    "refusals", "host-info", "kv-typed", "model", "grant", "exec-local", "egress", "mailbox", "trace", "trace-host",
    "gpu-lease", "secrets", "secret-keeper", "keeper", "bus", "vault", "surfaces", "topics",
};

// Held to file order in the same way as the interfaces.
const std::vector<std::string> world_order = {
    "workload", "gpu-workload", "service", "inference-workload", "train-workload", "vortel-program",
    "vortel-app", "vortel-app-loop", "vortel-service", "machine", "machine-look", "parallel",
    "vortel-program-par", "vortel-service-par", "host-aware", "traced", "accelerated", "vortel-actor",
    "secret-keeping", "keeper-client", "vault-client", "surface-reaching",
};

TEST(Package, ParsesWithItsInterfacesAndWorldsInFileOrder) {
    const ObrixNet& p = obrix_net();
    const wit::Package& pkg = p.resolve.packages[p.package];
    EXPECT_EQ(pkg.name.text(), "obrix:net@0.1.0");
    EXPECT_EQ(p.resolve.packages.size(), 1u); // it names no other package
    std::vector<std::string> interfaces, worlds;
    // The package lists ids, which index the resolve's own tables; the names are found there.
    for (uint32_t i : pkg.interfaces) interfaces.push_back(p.resolve.interfaces[i].name);
    for (uint32_t w : pkg.worlds) worlds.push_back(p.resolve.worlds[w].name);
    EXPECT_EQ(interfaces, interface_order);
    EXPECT_EQ(worlds, world_order);
    EXPECT_EQ(full_name("kv"), "obrix:net/kv@0.1.0");
    EXPECT_EQ(p.resolve.interface_name(*p.interface("kv")), "obrix:net/kv@0.1.0");
}

TEST(Package, TextIsTheFileByteForByteAndHoldsNothingAsynchronous) {
    std::string_view text = package_text();
    // Binary mode keeps the stream from translating line ends, which would hide a difference in
    // bytes.
    std::ifstream f(testing::source_dir() / "wit/obrix-net.wit", std::ios::binary);
    ASSERT_TRUE(f) << "wit/obrix-net.wit is missing";
    std::string file{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, file);
    ASSERT_TRUE(text.starts_with("package obrix:net@0.1.0;"));
    // The whole text is searched, comments included. The two type names carry their `<` so that
    // the resource `stream` and names such as `open-stream` are not caught, while `async` is
    // barred wherever it appears.
    for (std::string_view banned : {"async", "stream<", "future<"})
        EXPECT_EQ(text.find(banned), std::string_view::npos) << banned;
}

TEST(Package, DeclaresEachFunctionUnderItsComponentName) {
    // Order counts in both lists. A resource's functions carry their role and resource in the
    // name, as in `[method]chat.poll`, and in these cases they come before the interface's free
    // functions.
    struct Case {
        const char* iface;
        std::vector<std::string> resources, functions;
    } cases[] = {
        {"infer", {"session"},
         {"[constructor]session", "[static]session.open", "[method]session.prompt", "[method]session.prompt-media",
          "[method]session.next-tokens", "[static]session.embed", "list-models", "supports-vision"}},
        {"surfaces", {"stream"}, {"[method]stream.next", "reach", "call", "open"}},
        {"secret-keeper", {},
         {"list", "set", "delete", "programs", "forget", "store", "keeper-allow", "keeper-disallow", "keepers-allowed"}},
        {"egress", {"connection"},
         {"[static]connection.open", "[method]connection.open-stream", "[method]connection.write",
          "[method]connection.read", "[method]connection.send-datagram", "[method]connection.recv-datagram",
          "[method]connection.close", "[method]connection.accept-stream", "[method]connection.max-datagram", "grants",
          "fetch"}},
        {"model", {"chat"}, {"[static]chat.open", "[method]chat.poll", "[method]chat.cancel", "models"}},
        {"app", {"instance"}, {"[static]instance.open", "[method]instance.frame"}},
        {"svc", {"instance"},
         {"[static]instance.open", "[method]instance.request", "[method]instance.tick", "[method]instance.drain-log"}},
        // Resources it only uses are the other interfaces' own.
        {"exec-local", {}, {"run", "open-app", "open-service", "last-failure", "last-denials"}},
        {"kv", {}, {"get", "set", "delete", "list-keys"}},
        {"app-loop", {}, {"present"}},
        {"http", {}, {}},
        {"refusals", {}, {}},
    };
    for (const auto& c : cases) {
        auto d = declared(c.iface);
        // Stops the test at the first interface that is not found, since `d` is dereferenced right
        // after.
        ASSERT_TRUE(d) << d.error().text();
        EXPECT_EQ(d->resources, c.resources) << c.iface;
        EXPECT_EQ(d->functions, c.functions) << c.iface;
    }
    // A near miss of `kv`: the lookup must match the full name, and the refusal must repeat the
    // name that was asked for.
    auto none = declared("kv2");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "the package obrix:net@0.1.0 declares no interface `kv2`");
}

// The host form of a function's type, as bindings take it from the text.
std::string host_type(std::string_view iface, std::string_view func) {
    const ObrixNet& p = obrix_net();
    // The lookup is dereferenced unchecked, so `iface` must name an interface of the package. An
    // unknown function, in contrast, comes back as \"missing\".
    const wit::Interface& i = p.resolve.interfaces[*p.interface(iface)];
    // Matches on the component name, so a method is asked for as `[method]session.next-tokens` and
    // not as `next-tokens`.
    auto f = std::find_if(i.functions.begin(), i.functions.end(), [&](const wit::Function& f) { return f.component_name() == func; });
    if (f == i.functions.end()) return "missing";
    // Handles refer to resources by type id. Giving each resource a host type under its own name
    // is what lets a signature render as `borrow<session>` or `own<session>`.
    wasm::canon::ResourceMap resources;
    for (const auto& [name, id] : i.types)
        if (p.resolve.types[id].kind == wasm::component::Kind::Resource) resources.emplace(id, wasm::canon::ResourceType::host(name));
    auto t = wasm::canon::func_type_of(p.resolve.types, f->type, resources);
    // A conversion error is returned as text too, so it appears in the failed comparison beside
    // the expected type.
    return t ? t->render() : t.error().text();
}

TEST(Package, FunctionsCarryTheDeclaredTypes) {
    // Named records, enums and variants are written out in place, so a change to a shared type
    // such as the typed refusal shows in every row that uses it. The rows also cover a method's
    // borrowed `self`, a constructor's owned result and a result with no success value, written
    // `_`.
    struct Case {
        const char* iface;
        const char* func;
        const char* type;
    } cases[] = {
        {"logging", "log", "func(level: enum { debug, info, warn, error }, message: string)"},
        {"kv", "get", "func(key: string) -> result<option<list<u8>>, string>"},
        {"kv", "list-keys", "func(prefix: string, limit: u32) -> result<list<string>, string>"},
        {"mail", "fetch",
         "func(limit: u32) -> result<list<record { id: string, sender: string, subject: string, body: list<u8>, "
         "sent-unix-ms: u64, kin: bool }>, string>"},
        {"infer", "[method]session.next-tokens", "func(self: borrow<session>, max: u32) -> result<list<string>, string>"},
        {"infer", "[constructor]session", "func(model-digest: string) -> own<session>"},
        {"workers", "spawn",
         "func(entry: string, input: list<u8>) -> result<u32, variant { at-capacity, host-busy, call-cap, "
         "too-large(u64), no-budget, bad-entry, unavailable(string) }>"},
        {"workers", "join-any",
         "func(ws: list<u32>) -> option<tuple<u32, result<list<u8>, variant { failed(string), trapped(string), "
         "out-of-fuel, out-of-memory, deadline, cancelled, too-large(u64), unknown-worker }>>>"},
        {"kv-typed", "delete",
         "func(key: string) -> result<_, record { kind: enum { not-found, exists, not-a-directory, is-a-directory, "
         "not-empty, quota-exceeded, too-large, invalid, denied, read-only, unknown-target, unreachable, timeout, "
         "call-cap, over-budget, busy, unsupported, trapped, io, other }, code: string, message: string }>"},
        {"egress", "[method]connection.read",
         "func(self: borrow<connection>, stream: u32, max: u32) -> result<tuple<list<u8>, bool>, string>"},
        {"app-loop", "present",
         "func(frame: record { output: list<u8>, wake-ms: u64, exit: option<u8> }) -> record { input: list<u8>, "
         "dt-ms: u64, cols: u16, rows: u16 }"},
        {"topics", "publish",
         "func(name: string, body: list<u8>, message-id: string, expires-in-ms: option<u64>) -> result<_, record { "
         "kind: enum { not-found, exists, not-a-directory, is-a-directory, not-empty, quota-exceeded, too-large, "
         "invalid, denied, read-only, unknown-target, unreachable, timeout, call-cap, over-budget, busy, unsupported, "
         "trapped, io, other }, code: string, message: string }>"},
    };
    for (const auto& c : cases) EXPECT_EQ(host_type(c.iface, c.func), c.type) << c.iface << "." << c.func;
}

// A world's interface imports by short name (the type-only ones its types
// come from included) and its export names.
std::pair<std::string, std::string> world_shape(std::string_view name) {
    const ObrixNet& p = obrix_net();
    auto w = p.resolve.select_world(p.package, name);
    // An unknown world yields its error text in the place of the imports, which then fails the
    // comparison with the reason in view.
    if (!w) return {w.error().text(), {}};
    std::string imports, exports;
    for (const auto& i : p.resolve.worlds[*w].imports) {
        // Imports that are not interfaces are passed over; the fixed-length cuts below suit
        // interface names only.
        if (i.kind != wit::WorldItem::Kind::Interface) continue;
        std::string_view n = i.name;
        n.remove_prefix(std::string_view("obrix:net/").size());
        n.remove_suffix(std::string_view("@0.1.0").size());
        // The space goes in front of every name but the first, so the string has no stray blank at
        // either end.
        imports += (imports.empty() ? "" : " ") + std::string(n);
    }
    for (const auto& e : p.resolve.worlds[*w].exports) exports += (exports.empty() ? "" : " ") + e.name;
    return {imports, exports};
}

TEST(Package, WorldsImportAndExportWhatTheyDeclare) {
    // Names are separated by single spaces and their order is compared too. An empty string for
    // the exports means that the world exports nothing.
    struct Case {
        const char* world;
        const char* imports;
        const char* exports;
    } cases[] = {
        {"workload", "logging clock", "run"},
        {"service", "logging clock kv http fabric mail wall-clock usage", "handle"},
        {"train-workload", "logging clock train", "run"},
        {"vortel-app-loop", "logging clock wall-clock program-io program-fs app-frames app-loop", "run"},
        {"machine",
         "logging clock kv http fabric mail wall-clock exec infer app-frames app svc usage refusals model grant "
         "exec-local egress mailbox trace-host secret-keeper bus surfaces topics console",
         "boot handle exchange"},
        {"machine-look",
         "logging clock kv http fabric mail wall-clock exec infer app-frames app svc usage refusals model grant "
         "exec-local egress mailbox trace-host secret-keeper bus surfaces topics console",
         "boot handle exchange look"},
        {"vortel-program-par", "logging clock wall-clock program-io program-fs workers", "run run-worker"},
        {"vortel-service-par", "logging clock wall-clock program-io program-fs http workers", "boot handle tick run-worker"},
        {"vortel-actor", "logging clock wall-clock program-io program-fs http", "boot handle tick"},
        {"host-aware", "host-info refusals kv-typed", ""},
        {"accelerated", "gpu gpu-lease", ""},
    };
    for (const auto& c : cases) {
        auto [imports, exports] = world_shape(c.world);
        EXPECT_EQ(imports, c.imports) << c.world;
        EXPECT_EQ(exports, c.exports) << c.world;
    }
}

// Runs a command and answers its status and output.
std::pair<int, std::string> run(const std::string& command) {
    // The deleter closes the pipe if appending to `out` throws; the normal path closes it by hand
    // to get the status.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p) return {-1, "popen failed"};
    std::string out;
    // Output is read to its end before the close, so a child that writes more than the pipe holds
    // can finish.
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
    // `release` gives up ownership so that the pipe is closed once. The status is the wait status
    // from `pclose`, in which 0 means a normal exit with code 0.
    return {pclose(p.release()), out};
}

TEST(Package, JcoReadsTheSameWorlds) {
    auto root = testing::source_dir();
    auto tools = root / "tools";
    // Checked before node is started, so a missing install is reported with the command that cures
    // it and not as a script error.
    ASSERT_TRUE(std::filesystem::exists(tools / "node_modules/@bytecodealliance/jco-transpile/dist/wasm-tools.js"))
        << "jco is missing from " << tools << ": scripts/setup --tests installs it";
    // The quotes keep paths with spaces whole in the shell. Folding stderr into the output puts
    // the script's own complaint in the failure message, but also makes a stray warning count as a
    // difference.
    auto [status, out] = run("node '" + (root / "libs/zemlar-workload/tests/guests/check_text.mjs").string() + "' '" +
                             tools.string() + "' '" + (root / "wit/obrix-net.wit").string() + "' 2>&1");
    ASSERT_EQ(status, 0) << out;

    const ObrixNet& p = obrix_net();
    std::string ours;
    for (uint32_t w : p.resolve.packages[p.package].worlds) {
        const wit::World& world = p.resolve.worlds[w];
        std::string imports, exports;
        for (const auto& i : world.imports)
            if (i.kind == wit::WorldItem::Kind::Interface) imports += (imports.empty() ? "" : " ") + i.name;
        for (const auto& e : world.exports) exports += (exports.empty() ? "" : " ") + e.name;
        ours += world.name + ": " + imports + " | " + exports + "\n";
    }
    EXPECT_EQ(out, ours);
}

} // namespace
} // namespace zemlar_workload
