/*
 * Tests how program bytes become a linked component that is ready to run. Bytes are either a
 * component or an image, and an image's plan leads to a component section or to modules run in a
 * shell. The tests build small components from text, hand them to `prepare_program` through a
 * fixture, and read the engine's counters to tell whether a result was parsed, read, compiled or
 * found in the cache. Since each test builds its own engine in `SetUp`, its counts start from zero
 * and depend on the order of calls within that test.
 */
#include "zemlar-workload/prepare.hpp"

#include "components.hpp"
#include "qv_stand_in.hpp"

#include "zemlar-workload/engine.hpp"

#include "base/rt.hpp"
#include "base/sha256.hpp"
#include "wasm/component/encode.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using obrixnet::ExecError;
using testing::core;

// The eight parameters are the flattened arguments of `run`: a pointer and a length each for argv,
// env, stdin and cwd. The `u8` result travels as an `i32`, here 0.
const std::string kRun = R"(
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32) (i32.const 0)))";
// Four parameters carry the entry name and the input as pointer and length. The result needs three
// values, more than a core function may return here, so it is written to memory and its address
// returned: the success tag at 64, then a null pointer at 68 and a length of 0 at 72, which is an
// empty list.
const std::string kRunWorker = R"(
  (func (export "run-worker") (param i32 i32 i32 i32) (result i32)
    (i32.store8 (i32.const 64) (i32.const 0))
    (i32.store (i32.const 68) (i32.const 0))
    (i32.store (i32.const 72) (i32.const 0))
    (i32.const 64)))";
// A result without payloads flattens to one `i32`, and 0 means success. The `#` joins the
// interface's export name to its function.
const std::string kCommand = R"(
  (func (export "wasi:cli/run@0.2.12#run") (result i32) (i32.const 0)))";

// Must agree with the core signature in `kRun`, or the component cannot be encoded.
constexpr std::string_view kRunType =
    "func(argv: list<string>, env: list<tuple<string, string>>, stdin: list<u8>, cwd: string) -> u8";
constexpr std::string_view kRunWorkerType = "func(entry: string, input: list<u8>) -> result<list<u8>, string>";

// A component of a probe world that may name `wasi:cli/run`.
std::vector<uint8_t> probe(std::string_view world, const std::string& world_body, const std::string& core_body) {
    // A copy, because the packages added below must not end up in the shared one.
    wasm::component::wit::Resolve r = obrix_net().resolve;
    // Added before the probe world, whose text may refer to it. Only the one interface the tests
    // export is declared.
    auto cli = r.add("wasi-cli.wit", "package wasi:cli@0.2.12;\ninterface run {\n    run: func() -> result;\n}\n");
    // Failures here throw: a probe that cannot be built is a broken test, not a refusal to be
    // examined.
    if (!cli) throw std::runtime_error(cli.error().text());
    auto p = r.add("probes.wit", "package tallowin:programs;\nworld " + std::string(world) + " {\n" + world_body + "}\n");
    if (!p) throw std::runtime_error(p.error().text());
    auto w = r.select_world(*p, world);
    if (!w) throw std::runtime_error("no world " + std::string(world));
    auto bytes = wasm::component::encode_component(r, *w, wasm::test::wat(core(core_body)));
    if (!bytes) throw std::runtime_error(bytes.error().text());
    return *bytes;
}

std::string run_export() { return "    export run: " + std::string(kRunType) + ";\n"; }
std::string run_worker_export() { return "    export run-worker: " + std::string(kRunWorkerType) + ";\n"; }

// Two calls must give the same bytes, since tests prepare it again and expect to find it by
// digest.
std::vector<uint8_t> program() { return testing::component("obrix:net/vortel-program", core(kRun)); }

class Prepare : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        h = *e;
    }
    const ProgramWorldHost& host() const { return *h->program_worlds; }
    uint64_t stat(size_t counter) const { return h->stats->get(counter); }
    uint64_t compiles() const { return *h->compile_count; }
    // Passes no digest; the test of a digest known beforehand calls `prepare_program` directly.
    std::expected<ProgramPre, ExecError> prepare(std::span<const uint8_t> bytes) {
        return prepare_program(host(), images, bytes);
    }

    std::shared_ptr<WorkloadEngine> h;
    testing::FixedImages images;
};

TEST_F(Prepare, AComponentIsCompiledAndLinkedOnceThenFoundByItsDigest) {
    auto bytes = program();
    auto first = prepare(bytes);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->entry, ProgramPre::Entry::Run);
    EXPECT_FALSE(first->parallel);
    EXPECT_FALSE(first->source_module);
    EXPECT_EQ(compiles(), 1u);
    EXPECT_EQ(stat(EngineStats::ProgramPreMisses), 1u);

    // The caller supplies the digest this time, and it must lead to the entry that the first call
    // stored.
    auto second = prepare_program(host(), images, bytes, base::sha256(bytes));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pre.data(), first->pre.data()); // the same linked component, shared
    EXPECT_EQ(compiles(), 1u);
    EXPECT_EQ(stat(EngineStats::ProgramPreHits), 1u);
    EXPECT_EQ(stat(EngineStats::ComponentsCompiled), 1u);
    // Component bytes are recognised before the image parser is asked.
    EXPECT_EQ(images.parses, 0);
}

TEST_F(Prepare, ImportsAndExportsChooseTheWorldAndTheEntry) {
    // `entry` decides which half of the loop checks a case. An empty `refusal` on a refused case
    // means that only the error's kind is compared.
    struct Case {
        std::string_view what;
        std::vector<uint8_t> bytes;
        std::optional<ProgramPre::Entry> entry; // none: refused with `refusal`
        bool parallel = false;
        std::string refusal;
    };
    const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<uint8_t> short_bytes = {0x89, 0x51, 0x56};
    // Takes the expected text from a direct compile of the same bytes, so the test does not fix
    // the engine's wording.
    auto compile_error = [&](const std::vector<uint8_t>& b) {
        return "exec_unsupported_world: " + chain_text(wasm::canon::Component::compile(h->engine, b).error());
    };
    const std::vector<Case> cases = {
        {"a program", program(), ProgramPre::Entry::Run},
        {"a program with workers", testing::component("obrix:net/vortel-program-par", core(kRun + kRunWorker)),
         ProgramPre::Entry::Run, true},
        {"workers without their entry",
         probe("no-entry", "    import obrix:net/workers@0.1.0;\n" + run_export(), kRun), std::nullopt, false,
         "exec_unsupported_world: the program imports workers but exports no `run-worker`"},
        {"a WASI command", probe("command", "    export wasi:cli/run@0.2.12;\n", kCommand),
         ProgramPre::Entry::WasiCommand},
        {"a command with workers",
         probe("command-par", "    import obrix:net/workers@0.1.0;\n    export wasi:cli/run@0.2.12;\n" +
                                  run_worker_export(),
               kCommand + kRunWorker),
         std::nullopt, false,
         "exec_unsupported_world: a command that imports workers has nowhere to start them: workers are for "
         "`vortel-program-par`"},
        {"a run of another type", testing::component("neither", core(R"((func (export "run")))")), std::nullopt,
         false, ""},
        {"garbage", garbage, std::nullopt, false, compile_error(garbage)},
        {"bytes too short to be an image", short_bytes, std::nullopt, false, compile_error(short_bytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The size is taken before each case because the cache grows through the loop: an accepted
        // component adds one entry, a refused one adds none.
        size_t kept = host().pre_linked->size();
        auto pre = prepare(c.bytes);
        if (c.entry) {
            ASSERT_TRUE(pre) << pre.error().text();
            EXPECT_EQ(pre->entry, *c.entry);
            EXPECT_EQ(pre->parallel, c.parallel);
            EXPECT_EQ(host().pre_linked->size(), kept + 1);
            continue;
        }
        ASSERT_FALSE(pre);
        EXPECT_EQ(pre.error().kind(), ExecError::Kind::UnsupportedWorld);
        if (!c.refusal.empty()) {
            EXPECT_EQ(pre.error().text(), c.refusal);
        }
        EXPECT_EQ(host().pre_linked->size(), kept);
    }
    // Neither entry: the reason is the `run` lookup's, not the command's.
    auto neither = prepare(cases[5].bytes);
    ASSERT_FALSE(neither);
    EXPECT_TRUE(neither.error().detail().starts_with("type-checking export func `run`")) << neither.error().text();
    EXPECT_EQ(images.parses, 0);
}

TEST_F(Prepare, AProgramAskingForAnInterfaceThisExecutorLacksIsToldToUpdate) {
    // The package declares `mail`, so the probe encodes and compiles; it is the linking that
    // fails, for want of that interface in the program host.
    auto bytes = probe("wants-mail", "    import obrix:net/mail@0.1.0;\n" + run_export(), kRun);
    auto pre = prepare(bytes);
    ASSERT_FALSE(pre);
    EXPECT_TRUE(pre.error().detail().starts_with("executor_too_old: ")) << pre.error().text();
    EXPECT_NE(pre.error().detail().find("obrix:net/mail@0.1.0"), std::string::npos);
    // Compiled all the same: the next attempt links again, without compiling.
    EXPECT_FALSE(prepare(bytes));
    EXPECT_EQ(compiles(), 1u);
}

// Plan (a) over `section`, counting its reads.
std::function<std::expected<ShellPlan, ExecError>(uint64_t)> section_plan(std::vector<uint8_t> section, int& reads,
                                                                          std::optional<Digest> digest = {}) {
    // The digest must be taken before `section` is moved into the closure below. A caller may pass
    // a different one, to make the plan claim a component other than the one it holds.
    Digest d = digest ? *digest : base::sha256(section);
    // `reads` is held by reference and must outlive the plan. The section is copied into each
    // reader, so the plan can be asked for more than once.
    return [section = std::move(section), &reads, d](uint64_t) -> std::expected<ShellPlan, ExecError> {
        return ComponentSectionPlan{d, [&reads, section] {
                                        ++reads;
                                        return std::expected<std::vector<uint8_t>, QvRefusal>(section);
                                    }};
    };
}

TEST_F(Prepare, AnImagesComponentIsReadAndCompiledOnceAndKeptUnderBothKeys) {
    int reads = 0;
    // The plan is the same whichever image bytes are prepared, so \"one\" and \"two\" below wrap
    // the same component.
    images.image.plan = section_plan(program(), reads);
    auto image = testing::image_bytes("one");
    auto first = prepare(image);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->entry, ProgramPre::Entry::Run);
    EXPECT_EQ(images.parses, 1);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(compiles(), 1u);
    EXPECT_EQ(stat(EngineStats::ProgramPreMisses), 1u);

    // Again: found under the image key, nothing parsed, read or counted.
    auto stats = h->stats->snapshot();
    auto again = prepare(image);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pre.data(), first->pre.data());
    EXPECT_EQ(images.parses, 1);
    // Comparing whole snapshots shows that a find under the image key moves no counter, not even
    // the pre-link hits.
    EXPECT_EQ(h->stats->snapshot(), stats);

    // The same component as itself, and inside another image: a pre-link hit each.
    ASSERT_TRUE(prepare(program()));
    auto other = prepare(testing::image_bytes("two"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->pre.data(), first->pre.data());
    EXPECT_EQ(images.parses, 2);
    // The second image had to be parsed, but the digest in its plan was already known, so its
    // section was not read.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(compiles(), 1u);
    EXPECT_EQ(stat(EngineStats::ProgramPreHits), 2u);
}

TEST_F(Prepare, AnImagesRefusalsKeepTheirOwnWords) {
    int reads = 0;
    // Each call yields new bytes, \"refused-0\", \"refused-1\" and so on, so no step can be
    // answered by an entry kept under an earlier image's key.
    auto image = [n = 0]() mutable { return testing::image_bytes("refused-" + std::to_string(n++)); };

    images.refusal = QvRefusal{"qv_truncated", "the image ends inside its header"};
    EXPECT_EQ(prepare(image()).error().text(),
              "exec_unsupported_world: qv_truncated: the image ends inside its header");
    // Must be cleared, or the refusal to parse would hide the plans set below.
    images.refusal.reset();

    uint64_t asked = 0;
    images.image.plan = [&](uint64_t ceiling) -> std::expected<ShellPlan, ExecError> {
        asked = ceiling;
        return std::unexpected(ExecError(ExecError::Kind::TooLarge, "this program plans 600 MiB of memory; a "
                                                                     "program may use 512 MiB"));
    };
    EXPECT_EQ(prepare(image()).error().text(),
              "exec_too_large: this program plans 600 MiB of memory; a program may use 512 MiB");
    // The ceiling handed to the plan is 512 MiB in bytes: 512 × 1024 × 1024 = 536,870,912.
    EXPECT_EQ(asked, 536'870'912u);

    images.image.plan = [](uint64_t) -> std::expected<ShellPlan, ExecError> {
        // No component has been prepared under this digest, so the reader has to run and its
        // refusal comes through.
        return ComponentSectionPlan{Digest{1}, [] {
                                        return std::expected<std::vector<uint8_t>, QvRefusal>(std::unexpected(
                                            QvRefusal{"qv_corrupt", "a section does not match its checksum"}));
                                    }};
    };
    EXPECT_EQ(prepare(image()).error().text(),
              "exec_unsupported_world: qv_corrupt: a section does not match its checksum");

    images.image.plan = section_plan(testing::image_bytes("inner"), reads);
    EXPECT_EQ(prepare(image()).error().text(), "exec_unsupported_world: an image may not wrap another image");

    // A component already compiled under the recorded digest is not read again.
    auto bytes = program();
    ASSERT_TRUE(prepare(bytes));
    reads = 0;
    // The section is one that was just refused, but the digest is that of a prepared component.
    // Success therefore proves that the digest is looked up before the section is read.
    images.image.plan = section_plan(testing::image_bytes("inner"), reads, base::sha256(bytes));
    EXPECT_TRUE(prepare(image()));
    EXPECT_EQ(reads, 0);
    // The refused images above left no entry behind.
    EXPECT_EQ(host().pre_linked->size(), 2u); // the component, and the one image under its key
}

TEST_F(Prepare, ShellModulesRunInTheProgramShellAndKeepTheSourceModuleWithASourceMap) {
    // Compiled directly and not through `prepare`, which is why the compile count is still 0 at
    // the end.
    auto shell = wasm::canon::Component::compile(h->engine, program());
    ASSERT_TRUE(shell);
    auto module = wasm::Module::compile(h->engine, wasm::test::wat("(module)"));
    ASSERT_TRUE(module);
    auto runtime = wasm::Module::compile(h->engine, wasm::test::wat("(module)"));
    ASSERT_TRUE(runtime);
    images.image.plan = [&](uint64_t) -> std::expected<ShellPlan, ExecError> {
        return ShellModulesPlan{*shell, {{"qv-runtime", *runtime}, {"qv-program", *module}}};
    };
    // Each round uses its own image name; with a shared one, the second would be answered from the
    // first's entry and the changed flag would go unseen.
    for (bool source_map : {true, false}) {
        images.image.source_map = source_map;
        auto pre = prepare(testing::image_bytes(source_map ? "mapped" : "plain"));
        ASSERT_TRUE(pre) << pre.error().text();
        EXPECT_EQ(pre->entry, ProgramPre::Entry::Run);
        EXPECT_FALSE(pre->parallel);
        ASSERT_EQ(pre->source_module.has_value(), source_map);
        if (source_map) {
            // The module kept is the one planned as `qv-program`, not the runtime beside it.
            EXPECT_EQ(pre->source_module->id(), module->id());
        }
    }
    // The shell arrives already compiled, so this path touches neither counter. Both are unsigned,
    // so a sum of zero means that each is zero.
    EXPECT_EQ(stat(EngineStats::ProgramPreHits) + stat(EngineStats::ProgramPreMisses), 0u);
    EXPECT_EQ(compiles(), 0u);
}

} // namespace
} // namespace zemlar_workload
