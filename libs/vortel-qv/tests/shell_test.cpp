// The shell check, its caches and the rewrite, over images written from WAT.

#include "vortel-qv/shell_check.hpp"
#include "vortel-qv/shell_host.hpp"
#include "vortel-qv/shell_rewrite.hpp"
#include "vortel-qv/stored.hpp"

#include "testing/qv_writer.hpp"
#include "wasm/component/decode.hpp"
#include "wasm/component/encode.hpp"
#include "wasm/component/wit.hpp"
#include "wasm/module.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

namespace wc = wasm::component;
using qv_testing::ImageWriter;
using qv_testing::varint;

// A program of the plain `vortel-program` world: it writes one line.
constexpr const char* kShellProgramWat = R"((module
  (import "obrix:net/program-io@0.1.0" "write-out" (func $out (param i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 16) "hello from core\n")
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $out (i32.const 16) (i32.const 16))
    (i32.const 0))
  (func (export "cabi_realloc") (param i32 i32 i32 i32) (result i32) (i32.const 1024)))
)";

// Section contents are passed around as strings here, so compiled WAT is copied byte for byte,
// zero bytes included.
std::string shell_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Builds a requirements record: a count, then each word with its length in front. Sorting comes
// first because the parser refuses words that are out of order; a repeated word is not removed and
// would still be refused.
std::string words_record(std::vector<std::string> words) {
    std::ranges::sort(words);
    std::string body = varint(words.size());
    for (const auto& w : words)
        body += varint(w.size()) + w;
    return body;
}

// Makes an image whose only section is the given module, built for the interface version the host
// accepts. Tests then change a single record, so that a refusal can have only one cause.
ImageWriter shell_image(const std::string& program, bool compress = false) {
    ImageWriter w = ImageWriter::program().replace(130, "obrix:net@0.1.0").clear_sections();
    w.section({.kind = 1, .name = "program", .raw = program, .compress = compress});
    return w;
}

std::shared_ptr<const qv::ProgramImage> parsed(const ImageWriter& w) {
    auto image = qv::ProgramImage::parse(w.shared());
    EXPECT_TRUE(image) << image.error().text();
    // The failed expectation does not stop the test, so null is returned here and check() turns it
    // into an ordinary error.
    if (!image) return nullptr;
    return std::make_shared<const qv::ProgramImage>(std::move(*image));
}

// A new fixture is built for each test, so the host's caches start empty and its counters can be
// compared with exact numbers. The host is built from the engine, so the engine has to be declared
// before it.
struct ShellChecks : ::testing::Test {
    wasm::Engine engine;
    qv::ShellHost host{engine, {}, [](std::string_view t) { return std::string(t); }};
    std::string program = shell_text(wasm::test::wat(kShellProgramWat));

    // Parses the image afresh on each call. Work saved between two checks therefore comes from the
    // host's caches and not from a shared image object. The default allowance is 512 MiB, or
    // 536870912 bytes.
    std::expected<qv::ShellPlan, obrixnet::ExecError>
    check(const ImageWriter& w, qv::RunKind kind = qv::RunKind::program, uint64_t allowance = 512ULL << 20) {
        auto image = parsed(w);
        if (!image) return std::unexpected(obrixnet::ExecError(obrixnet::ExecError::Kind::Io, "no image"));
        return qv::check_shell(host, image, kind, allowance);
    }
    // Gives the refusal's text, or `passes`, which lets accepted and refused images share one
    // table.
    std::string refusal(const ImageWriter& w, qv::RunKind kind = qv::RunKind::program) {
        auto plan = check(w, kind);
        return plan ? std::string("passes") : plan.error().text();
    }
};

TEST_F(ShellChecks, EachHeaderRefusalIsOneSentenceAndTheFirstWins) {
    // The app version 0.8.25 is spelled out in the expected texts, and the version lists at the
    // end of this test sit right around it, so they have to move together.
    const std::string too_old_tail =
        ", which this computer's app (0.8.25) does not have. Update the app on this computer.";
    struct Case {
        std::string what;
        ImageWriter image;
        qv::RunKind kind;
        std::string expected;
    };
    // `program-fs-scope` is refused while the longer `program-fs-scoped` passes, so words are
    // matched whole and not by prefix. For memory, 8192 pages of 64 KiB are exactly the 512 MiB
    // allowance. One page more is 536936448 bytes, which the sentence still shows as 512 MiB
    // because the fraction is dropped.
    const std::vector<Case> cases = {
        {"app as program", shell_image(program).replace(129, "vortel-app"), qv::RunKind::program,
         "exec_unsupported_world: this image is a `vortel-app`, and only a program can run here"},
        {"par of modules", shell_image(program).replace(129, "vortel-service-par"), qv::RunKind::service,
         "exec_unsupported_world: a `vortel-service-par` made of modules cannot run yet; build it as a component"},
        {"near word", shell_image(program).record(131, words_record({"program-fs-scope"})), qv::RunKind::program,
         "exec_unsupported_world: executor_too_old: this program needs `program-fs-scope`" + too_old_tail},
        {"tail calls", shell_image(program).record(131, words_record({"wasm:tail-call"})), qv::RunKind::program,
         "exec_unsupported_world: executor_too_old: this program needs `wasm:tail-call`" + too_old_tail},
        {"interface", shell_image(program).replace(130, "obrix:net@0.2.0"), qv::RunKind::program,
         "exec_unsupported_world: executor_too_old: this program was built for `obrix:net@0.2.0`" + too_old_tail},
        {"8193 pages", shell_image(program).memory(1, 8193, 0), qv::RunKind::program,
         "exec_over_budget: the program says it may need 512 MiB of memory, and a program may have at most 512 MiB"},
        {"8192 pages", shell_image(program).memory(1, 8192, 0), qv::RunKind::program, "passes"},
        {"scoped word", shell_image(program).record(131, words_record({"program-fs-scoped"})), qv::RunKind::program,
         "passes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.image, c.kind), c.expected) << c.what;

    // Versions are compared by number, part by part. As text `0.10.0` would sort before `0.8.25`,
    // yet it must count as newer.
    for (const char* newer : {"0.8.26", "0.9.0", "0.10.0"})
        EXPECT_EQ(refusal(shell_image(program).record(9, newer)),
                  std::string("exec_unsupported_world: executor_too_old: this program needs version ") + newer +
                      " of this computer's app, and it has 0.8.25. Update the app on this computer.")
            << newer;
    // The app's own version is enough, and a patch number of 99 does not outweigh the lower minor
    // number.
    for (const char* older : {"0.8.25", "0.7.99"})
        EXPECT_EQ(refusal(shell_image(program).record(9, older)), "passes");
}

TEST_F(ShellChecks, AProgramOfOneModuleGetsAShellThatImportsIt) {
    auto plan = check(shell_image(program));
    ASSERT_TRUE(plan) << plan.error().text();
    const auto* modules = std::get_if<qv::ShellPlan::Modules>(&plan->plan);
    ASSERT_NE(modules, nullptr);
    ASSERT_EQ(modules->modules.size(), 1u);
    // This is the name under which the shell imports the module, so whoever runs the plan must
    // supply the module under it.
    EXPECT_EQ(modules->modules[0].first, "qv-program");
    EXPECT_EQ(host.compiles(), 2u); // the module and its shell

    // A later run compiles nothing and reads nothing it read before.
    ASSERT_TRUE(check(shell_image(program)));
    EXPECT_EQ(host.compiles(), 2u);
}

TEST_F(ShellChecks, AModuleThatDoesNotFitItsWorldIsRefusedWithTheEncodersText) {
    // The module is valid and has the exports a program needs; only its import from `nowhere` has
    // no place in the world. That gets it past compilation and makes the encoder refuse it.
    const std::string stray = shell_text(wasm::test::wat(R"((module
      (import "nowhere" "f" (func))
      (memory (export "memory") 1)
      (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32) (i32.const 0))
      (func (export "cabi_realloc") (param i32 i32 i32 i32) (result i32) (i32.const 0))))"));
    const std::string text = refusal(shell_image(stray));
    EXPECT_TRUE(text.starts_with("exec_unsupported_world: this image does not fit its world: ")) << text;
    // Something must follow the fixed opening, otherwise the encoder's reason was lost on the way.
    EXPECT_GT(text.size(), std::string("exec_unsupported_world: this image does not fit its world: ").size());
}

TEST_F(ShellChecks, AnInvalidModuleIsRefusedToEveryWaitingRunAndCompiledAgainLater) {
    // The length of 5 is given because the bytes end in a zero, which a string built from the bare
    // literal would drop.
    const std::string broken = std::string(qv_testing::kCoreModule) + std::string("\x01\x04\x01\x60\x00", 5);
    // Three threads ask for the same broken module at once. Whether they share a compile depends
    // on timing, so the count afterwards is only required to be at least 1; what is fixed is that
    // all three get the refusal.
    std::vector<std::future<std::string>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return refusal(shell_image(broken)); }));
    for (auto& r : runs)
        EXPECT_TRUE(r.get().starts_with("exec_unsupported_world: a module in this image is not valid: "));
    const auto after = host.compiles();
    EXPECT_GE(after, 1u);
    EXPECT_TRUE(
        refusal(shell_image(broken)).starts_with("exec_unsupported_world: a module in this image is not valid"));
    // Exactly one more compile: the failure was not kept, so a later run tries again instead of
    // being given an old answer.
    EXPECT_EQ(host.compiles(), after + 1);
    EXPECT_EQ(host.program_modules().size(), 0u);
}

TEST_F(ShellChecks, ACompressedSectionIsDecompressedOncePerContent) {
    const auto image = shell_image(program, true);
    ASSERT_TRUE(check(image));
    // The counter is noted after the first check because that check has to read the section. The
    // same image must then leave it unchanged.
    const auto reads = host.section_reads()->load();
    ASSERT_TRUE(check(image));
    EXPECT_EQ(host.section_reads()->load(), reads);
    EXPECT_EQ(host.verified().size(), 1u);

    // The same stored bytes under another digest are read and refused; the entry stays.
    auto lying = shell_image(program, true).clear_sections();
    lying.section({.kind = 1,
                   .name = "program",
                   .raw = program,
                   .compress = true,
                   .digest = qv_testing::digest_of("something else")});
    const std::string text = refusal(lying);
    EXPECT_NE(text.find("does not match its checksum"), std::string::npos) << text;
    EXPECT_EQ(host.section_reads()->load(), reads + 1);
    EXPECT_EQ(host.verified().size(), 1u);
    // The refused image must not have pushed out or altered the good entry, so the original still
    // passes without another read.
    ASSERT_TRUE(check(image));
    EXPECT_EQ(host.section_reads()->load(), reads + 1);
}

// Fits the `vortel-program` world by itself and exports the memory that a program over a runtime
// imports from `qv:rt`. The rewrite test below also uses it as the main module.
constexpr const char* kShellRuntimeWat = R"((module
  (import "obrix:net/program-io@0.1.0" "write-out" (func $out (param i32 i32)))
  (memory (export "memory") 1)
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32) (i32.const 0))
  (func (export "cabi_realloc") (param i32 i32 i32 i32) (result i32) (i32.const 1024)))
)";

// Writes two sections of the same kind, told apart by name, with the program in front of the
// runtime.
ImageWriter runtime_image(const std::string& program, const std::string& runtime) {
    ImageWriter w = ImageWriter::program().replace(130, "obrix:net@0.1.0").clear_sections();
    w.section({.kind = 1, .name = "program", .raw = program});
    w.section({.kind = 1, .name = "runtime", .raw = runtime});
    return w;
}

TEST_F(ShellChecks, AProgramAskingForTheNetworkGetsTheNetworkedShellAndAnActorIsRefused) {
    // The `net` word comes with a sites record, whose text needs its closing line feed to be
    // accepted.
    auto networked = shell_image(program).record(131, words_record({"net"})).record(15, "api.example.com:443 tcp\n");
    auto plan = check(networked);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(host.shells().size(), 1u);
    // The program is the same and only the request for the network is gone, yet a second shell
    // appears. Reusing the first would give this program the networked world.
    ASSERT_TRUE(check(shell_image(program)));
    EXPECT_EQ(host.shells().size(), 2u); // the network flag is part of the key

    EXPECT_EQ(
        refusal(networked.replace(129, "vortel-actor"), qv::RunKind::service),
        "exec_unsupported_world: this actor system asks to reach the internet, which an actor system cannot do yet");
    // As a service it passes the check, and only its module, a program's, does not fit the service world.
    EXPECT_TRUE(refusal(networked.replace(129, "vortel-service"), qv::RunKind::service)
                    .starts_with("exec_unsupported_world: this image does not fit its world: "));
}

TEST_F(ShellChecks, ProgramsOverOneRuntimeWithTheSameImportsShareOneShell) {
    const std::string runtime = shell_text(wasm::test::wat(kShellRuntimeWat));
    // The two programs differ only in their data, `one` and `two`, and have the same import. The
    // shell depends on the imports and not on the rest of the program, so one shell can serve
    // both.
    const std::string first = shell_text(wasm::test::wat(R"((module (import "qv:rt" "memory" (memory 1))
      (data (i32.const 64) "one")))"));
    const std::string second = shell_text(wasm::test::wat(R"((module (import "qv:rt" "memory" (memory 1))
      (data (i32.const 64) "two")))"));
    auto a = check(runtime_image(first, runtime));
    ASSERT_TRUE(a) << a.error().text();
    auto b = check(runtime_image(second, runtime));
    ASSERT_TRUE(b) << b.error().text();
    const auto& ma = std::get<qv::ShellPlan::Modules>(a->plan);
    ASSERT_EQ(ma.modules.size(), 2u);
    // The runtime is listed first although the image stores it second. The program takes its
    // memory from the runtime, so the runtime has to exist before it.
    EXPECT_EQ(ma.modules[0].first, "qv-runtime");
    EXPECT_EQ(ma.modules[1].first, "qv-program");
    EXPECT_EQ(host.shells().size(), 1u);
    EXPECT_EQ(host.compiles(), 4u); // the runtime, two programs, one shell

    // The module is valid, but over a runtime a program may import from `qv:rt` alone, and the
    // refusal names both the import and the module it came from.
    const std::string stray = shell_text(wasm::test::wat(R"((module (import "env" "f" (func))))"));
    EXPECT_EQ(refusal(runtime_image(stray, runtime)),
              "exec_unsupported_world: the program imports `f` from `env`; a program over a runtime imports only "
              "from `qv:rt`");
}

// The rewrite keeps every section of the encoded shell but the main module's.
TEST(ShellRewrite, ReplacesTheMainModuleByAnImportAndAppendsTheProgramOverARuntime) {
    wasm::Engine engine;
    const auto main_bytes = wasm::test::wat(kShellRuntimeWat);
    auto main = wasm::Module::compile(engine, main_bytes);
    ASSERT_TRUE(main);
    auto packages = qv::shell_package_plain();
    ASSERT_TRUE(packages) << packages.error();
    auto world = packages->resolve->select_world(packages->shell_package, "vortel-program");
    ASSERT_TRUE(world);
    // Encodes the same module in the ordinary way. The result is the yardstick with which the
    // rewritten shell is compared, section by section.
    auto encoded = wc::encode_component(*packages->resolve, *world, main_bytes);
    ASSERT_TRUE(encoded);
    auto before = wc::decode(*encoded);
    ASSERT_TRUE(before);

    auto shell = qv::rewrite_shell({.packages = *packages,
                                    .world = "vortel-program",
                                    .main_bytes = main_bytes,
                                    .main_name = "qv-program",
                                    .main = &*main,
                                    .second = nullptr});
    ASSERT_TRUE(shell) << shell.error();
    auto after = wc::decode(*shell);
    ASSERT_TRUE(after) << after.error().text();
    // Finds the main module by its bytes as well as its section id, because an encoded component
    // can contain other core modules that have to stay.
    size_t main_at = 0;
    while (main_at < before->sections.size() && !(before->sections[main_at].id == wc::SectionId::CoreModule &&
                                                  before->sections[main_at].bytes == main_bytes))
        ++main_at;
    ASSERT_LT(main_at, before->sections.size());
    // One section, the main module, gives way to two, a core type and an import, which makes the
    // total one larger.
    ASSERT_EQ(after->sections.size(), before->sections.size() + 1);
    for (size_t i = 0; i < before->sections.size(); ++i) {
        if (i == main_at) continue;
        // Sections before the main module keep their index and later ones move up by one. With the
        // main module at 2, old section 1 is compared with new 1, and old 3 with new 4.
        EXPECT_EQ(after->sections[i < main_at ? i : i + 1], before->sections[i]) << "section " << i;
    }
    EXPECT_EQ(after->sections[main_at].id, wc::SectionId::CoreType);
    ASSERT_EQ(after->sections[main_at + 1].id, wc::SectionId::Import);
    EXPECT_EQ(after->sections[main_at + 1].imports.at(0).name.name, "qv-program");

    // A world neither package has is refused with the interface package's answer.
    auto unknown = qv::rewrite_shell({.packages = *packages,
                                      .world = "no-such-world",
                                      .main_bytes = main_bytes,
                                      .main_name = "qv-program",
                                      .main = &*main,
                                      .second = nullptr});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "the package `obrix:net@0.1.0` has no world named `no-such-world`");

    // The smallest program over a runtime: it imports the memory and nothing else. Passing it as
    // `second` makes the earlier module the runtime, which is why `main_name` changes too.
    const auto program_bytes = wasm::test::wat(R"((module (import "qv:rt" "memory" (memory 1))))");
    auto program = wasm::Module::compile(engine, program_bytes);
    ASSERT_TRUE(program);
    auto over = qv::rewrite_shell({.packages = *packages,
                                   .world = "vortel-program",
                                   .main_bytes = main_bytes,
                                   .main_name = "qv-runtime",
                                   .main = &*main,
                                   .second = &*program});
    ASSERT_TRUE(over) << over.error();
    auto tail = wc::decode(*over);
    ASSERT_TRUE(tail);
    const auto& s = tail->sections;
    // Guards the index arithmetic below, since sizes are unsigned and subtracting 3 from a smaller
    // one would wrap around.
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[s.size() - 3].id, wc::SectionId::CoreType);
    ASSERT_EQ(s[s.size() - 2].imports.size(), 1u);
    EXPECT_EQ(s[s.size() - 2].imports[0].name.name, "qv-program");
    ASSERT_EQ(s.back().core_instances.size(), 1u);
    // The last section creates the program's instance. Its single argument is called `qv:rt`
    // because that is the module name the program imports from.
    ASSERT_EQ(s.back().core_instances[0].args.size(), 1u);
    EXPECT_EQ(s.back().core_instances[0].args[0].first, "qv:rt");
}

TEST(ShellRewrite, TheNetworkedSetAddsTheNetworkWorld) {
    auto networked = qv::shell_package_networked();
    ASSERT_TRUE(networked) << networked.error();
    auto world = networked->resolve->select_world(networked->shell_package, "vortel-program");
    ASSERT_TRUE(world);
    // The import may stand anywhere in the world's list, so the loop records whether one of them
    // matched.
    bool tcp = false;
    for (const auto& i : networked->resolve->worlds[*world].imports)
        tcp = tcp || i.name == "wasi:sockets/tcp@0.2.12";
    EXPECT_TRUE(tcp);
    auto plain = qv::shell_package_plain();
    ASSERT_TRUE(plain);
    // The networked set has no actor world and the plain one does, which agrees with the refusal
    // of an actor system that asks for the network.
    EXPECT_FALSE(networked->resolve->select_world(networked->shell_package, "vortel-actor"));
    EXPECT_TRUE(plain->resolve->select_world(plain->shell_package, "vortel-actor"));
}

TEST(VerifiedStoredSectionList, DropsTheLeastRecentlyUsedPastItsCapacity) {
    qv::VerifiedStoredSections list(64);
    // Spreads the number over two bytes so that keys stay distinct past 255; with the 65 keys used
    // here the first byte is enough.
    auto key = [](int i) {
        std::array<uint8_t, 32> k{};
        k[0] = static_cast<uint8_t>(i);
        k[1] = static_cast<uint8_t>(i >> 8);
        return k;
    };
    // Adds one entry more than the 64 the list can hold. Nothing is looked up in between, so key
    // 0, the first one added, is also the least recently used and has to go.
    for (int i = 0; i < 65; ++i)
        list.remember({key(i), key(i)});
    EXPECT_EQ(list.size(), 64u);
    EXPECT_FALSE(list.known(key(0), key(0)));
    EXPECT_TRUE(list.known(key(1), key(1)));
    EXPECT_FALSE(list.known(key(1), key(2))); // another digest is not trusted
}

TEST(ShellCompileCache, OneJobForConcurrentAsksAndEvictionKeepsHeldValues) {
    // With room for a single value, the next key that is asked for pushes out the one before it.
    qv::CompileCache<int, std::shared_ptr<int>> cache(1);
    std::atomic<int> jobs{0};
    std::promise<void> go;
    // A shared future can be waited on by more than one caller and more than once. The job needs
    // that, since it runs again at the end of the test, when the wait returns at once.
    std::shared_future<void> started = go.get_future().share();
    auto slow = [&]() -> std::expected<std::shared_ptr<int>, obrixnet::ExecError> {
        ++jobs;
        started.wait();
        return std::make_shared<int>(7);
    };
    auto a = std::async(std::launch::async, [&] { return cache.get(1, slow); });
    auto b = std::async(std::launch::async, [&] { return cache.get(1, slow); });
    // Must come before the first get(), because the job waits for it and the test would otherwise
    // hang.
    go.set_value();
    auto held = a.get();
    ASSERT_TRUE(held);
    // Compares the pointers and not the numbers, so both callers must hold the same object. This
    // is true whether the second ask joined the running job or came after it had finished.
    EXPECT_EQ(*b.get(), *held);
    EXPECT_EQ(jobs.load(), 1);
    ASSERT_TRUE(cache.get(
        2, [] { return std::expected<std::shared_ptr<int>, obrixnet::ExecError>(std::make_shared<int>(2)); }));
    EXPECT_EQ(**held, 7); // evicted, still alive where it is held
    // Key 1 was pushed out by key 2, so its job runs a second time and the count goes from 1 to 2.
    ASSERT_TRUE(cache.get(1, slow));
    EXPECT_EQ(jobs.load(), 2);
}

} // namespace
