/*
 * Tests the WIT resolver on real packages and on inline text, and defines the two WASI helpers
 * declared in wasi.hpp. The helpers stand outside the unnamed namespaces, so other sources can
 * link to them. add_wasi reads package folders from disk into a Resolve; the first test then
 * inspects the resolved worlds, interfaces and printed types. The other tests feed text straight
 * to Resolve::add, one for accepted syntax and one for exact error messages. Each test starts from
 * its own Resolve, so no resolved state passes between them.
 */
#include "wasm/component/wit.hpp"

#include "fixtures.hpp"
#include "wasi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace wasm::component::wit {
namespace {

namespace fs = std::filesystem;

// Pairs each file name with the file's whole text, the form Resolve::add takes for a package split
// over several files. Subfolders are not searched, and a folder that does not exist makes the
// iterator throw instead of giving an empty list.
std::vector<std::pair<std::string, std::string>> package_files(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".wit") files.emplace_back(e.path().filename().string(), testing::read_text(e.path()));
    // directory_iterator promises no order, so sorting by name hands the files to the resolver in
    // the same sequence on every machine.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// Built on source_dir(), so setting TALLOWIN_SOURCE_DIR moves this folder along with the fixtures.
fs::path wasi_root() { return testing::source_dir() / "wit/wasi-0.2.12"; }

// The WASI packages in an order where each comes after what it uses.
Result<uint32_t> add_wasi(Resolve& r) {
    fs::path root = wasi_root();
    // A Result needs a value or an error from the start; the first pass of the loop replaces this
    // one.
    Result<uint32_t> last = err("no packages");
    for (const char* p : {"io", "clocks", "random", "filesystem", "sockets", "cli"}) {
        last = r.add(package_files(root / p));
        // Stops at the first failure, because later packages may use the one that failed. Packages
        // added before it are not removed from `r` here.
        if (!last) return last;
    }
    // This is the id of `cli`, the last name in the list. The test below selects the `command`
    // world from it, so `cli` has to stay last.
    return last;
}

namespace {

TEST(Wit, ReadsEveryWasiPackage) {
    // Checked first because package_files would otherwise throw from the iterator, with a less
    // direct message.
    ASSERT_TRUE(fs::is_directory(wasi_root())) << wasi_root() << " is missing";
    Resolve r;
    auto cli = add_wasi(r);
    ASSERT_TRUE(cli) << cli.error().text();
    // One package for each folder named in add_wasi.
    EXPECT_EQ(r.packages.size(), 6u);
    auto command = r.select_world(*cli, "command");
    ASSERT_TRUE(command) << command.error().text();
    const World& w = r.worlds[*command];
    std::vector<std::string> imports;
    for (const auto& i : w.imports) imports.push_back(i.name);
    // The included worlds bring every base interface; `streams` follows `error` and `poll`, which it uses.
    for (const char* name : {"wasi:cli/environment@0.2.12", "wasi:filesystem/preopens@0.2.12", "wasi:sockets/tcp@0.2.12",
                             "wasi:random/insecure-seed@0.2.12", "wasi:clocks/monotonic-clock@0.2.12"})
        EXPECT_NE(std::find(imports.begin(), imports.end(), name), imports.end()) << name;
    // A name that is not found gives imports.size(), which is less than no position, so the check
    // below fails if `error` is absent.
    auto pos = [&](std::string_view n) { return std::find(imports.begin(), imports.end(), n) - imports.begin(); };
    EXPECT_LT(pos("wasi:io/error@0.2.12"), pos("wasi:io/streams@0.2.12"));
    ASSERT_EQ(w.exports.size(), 1u);
    EXPECT_EQ(w.exports[0].name, "wasi:cli/run@0.2.12");
    // The unstable timezone interface is left out.
    auto clocks = r.find_package("wasi:clocks@0.2.12");
    ASSERT_TRUE(clocks);
    EXPECT_FALSE(r.find_interface(*clocks, "timezone"));

    auto types = r.find_interface(*r.find_package("wasi:filesystem@0.2.12"), "types");
    ASSERT_TRUE(types);
    const Interface& fsi = r.interfaces[*types];
    auto f = std::find_if(fsi.functions.begin(), fsi.functions.end(),
                          [](const Function& f) { return f.component_name() == "[method]descriptor.read-via-stream"; });
    ASSERT_NE(f, fsi.functions.end());
    // render writes an enum out label by label, so the expected text takes `error-code` from the
    // interface's own type instead of spelling out its labels. Resources print by name, which is
    // why `descriptor` and `input-stream` stay short.
    EXPECT_EQ(r.types.render(f->type), "func(self: borrow<descriptor>, offset: u64) -> result<input-stream, " +
                                           r.types.render(fsi.types[std::find_if(fsi.types.begin(), fsi.types.end(), [](auto& t) {
                                               return t.first == "error-code";
                                           }) - fsi.types.begin()].second) + ">");
}

TEST(Wit, ResourcesUsesIncludesAndEscapes) {
    Resolve r;
    auto pkg = r.add("demo.wit", R"(
        package demo:app@1.2.0;

        interface base {
            /// A counted thing.
            resource thing {
                constructor(start: u32);
                get: func() -> u32;
                join: static func(a: borrow<thing>, b: own-alias) -> thing;
            }
            type own-alias = thing;
            flags perms { read, write }
            variant shape { dot, line(tuple<u32, u32>) }
            enum mode { fast, slow }
            record %list { items: list<option<string>>, mode: mode }
        }

        interface user {
            use base.{thing, %list as items};
            take: func(t: thing, i: items) -> result<_, string>;
        }

        world small {
            import user;
            export run: func() -> result;
        }

        world big {
            include small with { run as start }
            export base;
        }
    )");
    ASSERT_TRUE(pkg) << pkg.error().text();
    const Interface& base = r.interfaces[*r.find_interface(*pkg, "base")];
    std::vector<std::string> names;
    for (const auto& f : base.functions) names.push_back(f.component_name() + " " + r.types.render_func(f.type));
    // A method gains a leading `self` that borrows its resource, while a static function gets
    // none. `own-alias` prints as `thing`, since an alias of a resource used as a parameter is an
    // owned handle, and that prints as the bare resource name.
    EXPECT_EQ(names, (std::vector<std::string>{"[constructor]thing func(start: u32) -> thing",
                                               "[method]thing.get func(self: borrow<thing>) -> u32",
                                               "[static]thing.join func(a: borrow<thing>, b: thing) -> thing"}));
    const Interface& user = r.interfaces[*r.find_interface(*pkg, "user")];
    EXPECT_EQ(r.types.render_func(user.functions[0].type),
              "func(t: thing, i: record { items: list<option<string>>, mode: enum { fast, slow } }) -> result<_, string>");
    // `used` is keyed by the local name and keeps the name in the source interface, without the
    // `%` escape.
    EXPECT_EQ(user.used.at("items").second, "list");

    const World& small = r.worlds[*r.select_world(*pkg, "small")];
    ASSERT_EQ(small.imports.size(), 2u);
    EXPECT_EQ(small.imports[0].name, "demo:app/base@1.2.0"); // a dependency of `user`, imported first
    EXPECT_EQ(small.imports[1].name, "demo:app/user@1.2.0");

    const World& big = r.worlds[*r.select_world(*pkg, "big")];
    std::vector<std::string> exports;
    for (const auto& e : big.exports) exports.push_back(e.name);
    // `run` arrives through the include under its new name, ahead of the world's own export.
    EXPECT_EQ(exports, (std::vector<std::string>{"start", "demo:app/base@1.2.0"}));
    EXPECT_FALSE(r.select_world(*pkg, "missing"));
}

TEST(Wit, ErrorsNameLineAndColumn) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"package a:b;\ninterface i {\n  f: func(x: u32) -> nope;\n}\n", "bad.wit:3:22: the type `nope` does not exist"},
        {"package a:b;\ninterface i {\n  f: func(x u32);\n}\n", "bad.wit:3:13: expected `:`, found `u32`"},
        {"package a:b;\ninterface i {\n  record r {}\n}\n", "bad.wit:3:3: the record `r` needs at least one field"},
        {"package a:b;\ninterface i {\n  type list = u32;\n}\n", "bad.wit:3:8: `list` is a keyword; write `%list` to use it as a name"},
        {"package a:b;\nworld w {\n  import x:y/z@1.0.0;\n}\n", "bad.wit:3:10: the package `x:y@1.0.0` is not known; add it before this one"},
        {"package a:b;\ninterface i {\n  use j.{t};\n}\ninterface j {\n  use i.{u};\n  type t = u32;\n}\n",
         "bad.wit:6:7: the interface `i` depends on itself"},
        {"package a:b;\ninterface i {\n  type t = t;\n}\n", "bad.wit:3:12: the type `t` refers to itself"},
        {"package a:b;\ninterface i {\n  f: func();\n  f: func();\n}\n", "bad.wit:4:3: the function `f` is defined twice"},
        {"package a:b;\ninterface i {\n  f: func() -> borrow<u32>;\n}\n", "bad.wit:3:16: `borrow` needs a resource"},
        {"package a:b@1.0;\n", "bad.wit:1:13: `1.0` is not a valid semantic version"},
        {"package a:b;\ninterface i {\n  /* open\n", "bad.wit:3:3: unterminated block comment"},
        {"package a:b;\nworld w {\n  include v with { a as b };\n}\nworld v {}\n",
         "bad.wit:3:3: the included world `v` has no item `a` to rename"},
        {"package a:b;\ninterface Bad_Name {}\n", "bad.wit:2:11: `Bad_Name` is not a valid name: names are kebab case"},
    };
    for (const auto& c : cases) {
        // The cases share the package name `a:b`, so a common Resolve could let one case disturb
        // the next.
        Resolve r;
        auto res = r.add("bad.wit", c.text);
        // Has to be fatal, since error() is read next; the printed text shows which case was
        // accepted.
        ASSERT_FALSE(res) << c.text;
        EXPECT_EQ(res.error().text(), c.message);
    }
}

} // namespace
} // namespace wasm::component::wit
