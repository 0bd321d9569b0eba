/*
 * Tests that a WIT world and a core module become a component which other readers understand in
 * the same way. Each success case is built as a tree and as bytes, and the bytes are decoded,
 * validated and compared with the world; then an external tool, jco run under Node, prints the
 * component's WIT, which is resolved and compared again. The helpers at the top run shell commands
 * and pass the component through a temporary file. The refusal cases use tiny modules that each
 * break one requirement of the same world.
 */
#include "wasm/component/decode.hpp"
#include "wasm/component/encode.hpp"
#include "wasm/component/validate.hpp"
#include "wasm/component/wit.hpp"
#include "wasm/component/write.hpp"

#include "wasm/tests/wat.hpp"

#include "compare.hpp"
#include "fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace wasm::component {
namespace {

namespace fs = std::filesystem;
using testing::expect_same;
using testing::fixture;
using testing::read_bytes;
using testing::read_text;

// `status` stays -1 when the command could not be started; otherwise it is what pclose() returns,
// with 0 for a clean exit.
struct Output {
    int status = -1;
    std::string text;
};

Output run(const std::string& command) {
    Output out;
    // The deleter closes the pipe should an append throw before the normal close below.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.text.append(buf.data(), n);
    // release() gives up ownership first, so pclose() runs once and its status is kept; the
    // deleter would discard the status.
    out.status = pclose(p.release());
    return out;
}

fs::path jco_tools() { return testing::source_dir() / "tools"; }

// Needs both the installed package and a working `node`, since either one alone cannot run the
// script. The path is tested first, so no shell is started when the package is absent.
bool have_jco() {
    return fs::exists(jco_tools() / "node_modules/@bytecodealliance/jco-transpile/dist/wasm-tools.js") &&
           run("node --version >/dev/null 2>&1").status == 0;
}

// jco's reading of a component: its WIT text, or the failure.
Output jco_wit(const std::vector<uint8_t>& component) {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // file.
    fs::path file = fs::temp_directory_path() / fmt::format("tallowin-component-{}.wasm", ::getpid());
    {
        // The inner scope closes the stream, and so flushes it, before node opens the file.
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(component.data()), std::streamsize(component.size()));
    }
    // Joining stderr to stdout puts the tool's complaint into `text`, where the failed assertion
    // prints it. The single quotes keep paths with spaces whole.
    Output o = run(fmt::format("node '{}' '{}' '{}' 2>&1", fixture("jco_wit.mjs").string(), jco_tools().string(), file.string()));
    fs::remove(file);
    return o;
}

// Each row sets exactly one of `core` and `core_wat` and leaves the other null; the test picks its
// source by testing `core`.
struct EncodeCase {
    const char* wit;
    const char* world;
    const char* core;     // a committed core module, or
    const char* core_wat; // its text
};

// Core modules for the worlds of multi.wit: each export returns something
// its sibling cannot, so binding one export to another's function shows.
const char* kFuncsCore = R"((module
  (func (export "a") (result i32) (i32.const 7))
  (func (export "b") (param i32 i32) (result i32) (i32.add (local.get 0) (local.get 1)))))";
// The two interfaces are told apart by the part before `#`, and their functions differ in both
// signature and result.
const char* kIfacesCore = R"((module
  (func (export "test:multi/first@0.1.0#one") (result i32) (i32.const 1))
  (func (export "test:multi/second@0.1.0#two") (param i32 i32) (result i32) (i32.mul (local.get 0) (local.get 1)))))";
const char* kShapesCore = R"((module
  (import "$root" "origin" (func (param i32)))
  (memory (export "memory") 1)
  (func (export "area") (param i32 i32 i32) (result i32) (i32.mul (local.get 0) (local.get 1)))
  (func (export "side") (param i32) (result i32) (i32.xor (local.get 0) (i32.const 1)))))";

// Agreement between our own encoder and decoder could hide a mistake they share, so a second
// reader has to confirm the result.
TEST(ComponentEncode, RoundTripsThroughOurDecoderAndJco) {
    const EncodeCase cases[] = {
        {"reactor.wit", "reactor", "reactor.core.wasm", nullptr},
        {"resources.wit", "user", "resources.core.wasm", nullptr},
        {"multi.wit", "funcs", nullptr, kFuncsCore},
        {"multi.wit", "ifaces", nullptr, kIfacesCore},
        {"multi.wit", "shapes", nullptr, kShapesCore},
    };
    // A missing tool fails the test instead of skipping it, so the outside check cannot drop out
    // unnoticed.
    ASSERT_TRUE(have_jco()) << "jco is not installed in " << jco_tools() << "; scripts/setup installs it";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.world);
        wit::Resolve r;
        auto pkg = r.add(c.wit, read_text(fixture(c.wit)));
        ASSERT_TRUE(pkg) << pkg.error().text();
        auto world = r.select_world(*pkg, c.world);
        ASSERT_TRUE(world);
        auto core = c.core ? read_bytes(fixture(c.core)) : wasm::test::wat(c.core_wat);
        // The tree is kept next to the bytes so that the decoded component can be compared with it
        // field by field.
        auto built = build_component(r, *world, core);
        ASSERT_TRUE(built) << built.error().text();
        auto bytes = encode_component(r, *world, core);
        ASSERT_TRUE(bytes) << bytes.error().text();

        // Our decoder reads back exactly the structure the encoder built.
        auto decoded = decode(*bytes);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(*decoded, *built);
        auto info = validate(*decoded);
        ASSERT_TRUE(info) << info.error().text();
        // Passing false for `subset` demands equal counts as well, so an import or export that the
        // encoder dropped would show.
        expect_same(*info, info->imports, r, r.worlds[*world].imports, false);
        expect_same(*info, info->exports, r, r.worlds[*world].exports, false);

        // jco, an independent implementation, accepts it and reads the same world.
        Output o = jco_wit(*bytes);
        ASSERT_EQ(o.status, 0) << o.text;
        // The printed text joins the same resolver as a further package, and its world is then
        // selected under the name `root`. The original world keeps its own index.
        auto root = r.add("jco.wit", o.text);
        ASSERT_TRUE(root) << root.error().text() << "\n" << o.text;
        auto jw = r.select_world(*root, "root");
        ASSERT_TRUE(jw);
        expect_same(*info, info->imports, r, r.worlds[*jw].imports, false);
        expect_same(*info, info->exports, r, r.worlds[*jw].exports, false);
    }
}

// All cases share the `reactor` world and differ only in the core module, so each message can be
// traced to one defect: a missing export, an unknown import, a wrong import type, or bytes that
// are no module.
TEST(ComponentEncode, CoreModulesThatDoNotFitTheWorldAreRefused) {
    wit::Resolve r;
    auto pkg = r.add("reactor.wit", read_text(fixture("reactor.wit")));
    ASSERT_TRUE(pkg);
    uint32_t world = *r.select_world(*pkg, "reactor");
    struct Case {
        const char* wat_fragment;
        const char* message;
    };
    // Core modules written directly as binaries: a few small variations of one module.
    auto module = [](std::vector<uint8_t> sections) {
        // Prepends the header common to all the variants, so each case below spells out only its
        // sections.
        const std::vector<uint8_t> preamble = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
        sections.insert(sections.begin(), preamble.begin(), preamble.end());
        return sections;
    };
    // (type (func)) (func) with no exports at all.
    auto empty = module({0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x0A, 0x04, 0x01, 0x02, 0x00, 0x0B});
    auto r1 = encode_component(r, world, empty);
    ASSERT_FALSE(r1);
    EXPECT_NE(r1.error().text().find("the core module does not export `test:reactor/adder@0.1.0#add`, which the world `reactor` exports"), std::string::npos) << r1.error().text();

    // (import "$root" "nope" (func))
    auto stray = module({0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x02, 0x0E, 0x01, 0x05, '$', 'r', 'o', 'o', 't', 0x04, 'n', 'o', 'p', 'e', 0x00, 0x00});
    // The message names both the module `$root` and the field, which is what someone needs to find
    // the stray import.
    auto r2 = encode_component(r, world, stray);
    ASSERT_FALSE(r2);
    EXPECT_NE(r2.error().text().find("imports `$root`.`nope`, which the world `reactor` does not provide"), std::string::npos)
        << r2.error().text();

    // (import "$root" "log" (func)): `log` takes a string, so it needs (i32, i32).
    auto wrong = module({0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x02, 0x0D, 0x01, 0x05, '$', 'r', 'o', 'o', 't', 0x03, 'l', 'o', 'g', 0x00, 0x00});
    // The import name is right and only its type is wrong. A string is passed as a pointer and a
    // length, so the module's () -> () has to be refused.
    auto r3 = encode_component(r, world, wrong);
    ASSERT_FALSE(r3);
    EXPECT_NE(r3.error().text().find("with type () -> (), but the world's function needs (i32, i32) -> ()"), std::string::npos)
        << r3.error().text();

    // Three bytes cannot even hold the header, so this must fail while the module is read, before
    // anything is compared with the world.
    auto r4 = encode_component(r, world, std::vector<uint8_t>{1, 2, 3});
    ASSERT_FALSE(r4);
    EXPECT_NE(r4.error().text().find("the core module is malformed"), std::string::npos) << r4.error().text();
}

} // namespace
} // namespace wasm::component
