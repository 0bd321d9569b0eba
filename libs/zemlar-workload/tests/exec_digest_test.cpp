#include "zemlar-workload/exec.hpp"

#include "components.hpp"
#include "core_images.hpp"
#include "ed25519_signer.hpp"
#include "test_bytes.hpp"

#include "zemlar-workload/call_books.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/local_source.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/rt.hpp"
#include "base/sha256.hpp"
#include "testing/qv_writer.hpp"
#include "vortel-qv/shell_host.hpp"
#include "vortel-kernel/built/list.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using DigestBytes = std::vector<uint8_t>;

std::string digest_text_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

DigestBytes digest_program(const std::string& run_body, const std::string& more = {}) {
    return testing::component(
        "obrix:net/vortel-program",
        testing::program_core(more + R"((func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32))" +
                              run_body + ")"));
}
// Standard input to standard output, "warn" without a line feed to standard error; status 0.
DigestBytes digest_echo_program() {
    return digest_program("(call $out (local.get 4) (local.get 5)) (call $err (i32.const 8) (i32.const 4)) "
                          "(i32.const 0)",
                          R"((data (i32.const 8) "warn"))");
}
// Writes its input, then spins until its fuel is gone.
DigestBytes digest_spinning_program() {
    return digest_program("(call $out (local.get 4) (local.get 5)) (loop $again (br $again)) (i32.const 0)");
}
DigestBytes digest_env_program() { return digest_program(std::string(testing::kEnvDumpBody)); }
// Writes its input to /made; a refusal goes to standard output and the status is 1.
DigestBytes digest_writer_program() {
    return testing::component(
        "obrix:net/vortel-program",
        testing::program_core(
            R"((data (i32.const 64) "/made")
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $write (i32.const 64) (i32.const 5) (local.get 4) (local.get 5) (i32.const 1024))
    (if (i32.load8_u (i32.const 1024))
      (then (call $out (i32.load (i32.const 1028)) (i32.load (i32.const 1032)))))
    (i32.load8_u (i32.const 1024))))",
            R"((import "obrix:net/program-fs@0.1.0" "write" (func $write (param i32 i32 i32 i32 i32))))"));
}

// A machine whose exchange runs what its input asks: "r", the key id's
// length, the signature's length, the key id, the signature and then the
// digest run the program with "ping" as its input and show its standard
// output, or the refusal.
inline const std::string kDigestRunnerWorld = R"(
world digest-runner {
    import obrix:net/exec@0.1.0;
    use obrix:net/http@0.1.0.{request, response};
    use obrix:net/console@0.1.0.{frame};
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;
    export handle: func(req: request) -> result<response, string>;
}
)";
inline const std::string kDigestRunnerCore =
    R"((module
  (import "obrix:net/exec@0.1.0" "run" (func $run (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 200) "ping")
  (data (i32.const 210) "/")
)" + std::string(testing::kGrowingRealloc) +
    std::string(testing::kConsoleShowAndBoot) +
    R"(  (func (export "exchange") (param $in i32) (param $len i32) (param $since i64) (param $cols i32) (param $rows i32)
                            (result i32)
    (local $kid i32) (local $sig i32) (local $digest i32)
    (i32.store8 (i32.const 32) (i32.const 0))
    (call $show (i32.const 0) (i32.const 0))
    (i64.store (i32.const 48) (i64.const 0))
    (i64.store (i32.const 56) (i64.const -1))
    (if (i32.and (i32.ge_u (local.get $len) (i32.const 3))
                 (i32.eq (i32.load8_u (local.get $in)) (i32.const 114))) (then
      (local.set $kid (i32.add (local.get $in) (i32.const 3)))
      (local.set $sig (i32.add (local.get $kid) (i32.load8_u (i32.add (local.get $in) (i32.const 1)))))
      (local.set $digest (i32.add (local.get $sig) (i32.load8_u (i32.add (local.get $in) (i32.const 2)))))
      (call $run (local.get $digest) (i32.sub (i32.add (local.get $in) (local.get $len)) (local.get $digest))
                 (local.get $kid) (i32.sub (local.get $sig) (local.get $kid))
                 (local.get $sig) (i32.sub (local.get $digest) (local.get $sig))
                 (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)
                 (i32.const 200) (i32.const 4) (i32.const 210) (i32.const 1) (i32.const 100))
      (if (i32.load8_u (i32.const 100))
        (then (call $show (i32.load (i32.const 104)) (i32.load (i32.const 108))))
        (else (call $show (i32.load (i32.const 108)) (i32.load (i32.const 112)))))))
    (i32.const 32)))" +
    testing::kHandleOnly + ")";

std::string digest_field_of(const TraceEvent& e, std::string_view key) {
    for (const auto& [k, v] : e.fields)
        if (k == key) return v;
    return "(absent)";
}

class DigestProgramMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
        source = std::make_shared<LocalProgramSource>(LocalKey(signer.verifying()));
        for (const DigestBytes* program : {&echo, &spinner, &env_dump, &writer})
            source->install(base::hex(base::sha256(*program)), *program);
        WorkloadPool pool(engine, {});
        auto booted = pool.instantiate(testing::component("digest-runner", kDigestRunnerCore, kDigestRunnerWorld),
                                       std::make_shared<DiskNamespace>(machine_disk), BootContext{}, 80, 24);
        ASSERT_TRUE(booted) << (std::holds_alternative<BootFailure>(booted.error())
                                    ? std::get<BootFailure>(booted.error()).text()
                                    : std::get<base::Error>(booted.error()).text());
        machine.emplace(std::move(*booted));
        set_component_source(machine->host(), source);
    }

    std::vector<uint8_t> signature_of(const DigestBytes& program) const {
        return signer.sign(signature::workload_message(base::sha256(program)));
    }
    // What the machine shows for an exchange that runs `digest` under `kid`.
    std::string exchange(std::string_view digest, std::string_view kid, const std::vector<uint8_t>& signature) {
        std::string input = "r";
        input.push_back(char(kid.size()));
        input.push_back(char(signature.size()));
        input.append(kid);
        input.append(signature.begin(), signature.end());
        input.append(digest);
        auto out = machine->exchange(testing::bytes_of(input), 0, 80, 24);
        if (!out.result) return "the exchange failed: " + out.result.error().text();
        return digest_text_of(out.result->output);
    }
    // A run made straight through the host body, inside an armed exchange.
    std::expected<Outcome, std::string> run(DigestRunArgs args) {
        machine->arm_call();
        return exec::run(machine->host(), std::move(args));
    }
    DigestRunArgs signed_args(const DigestBytes& program, EnvList env = {}) const {
        return {.digest = base::hex(base::sha256(program)),
                .kid = std::string(kLocalKeyId),
                .signature = signature_of(program),
                .argv = {"/bin/tool"},
                .env = std::move(env),
                .stdin_bytes = testing::bytes_of("in"),
                .cwd = "/"};
    }
    std::vector<TraceEvent> events() { return machine->host().trace->drain(100); }

    testing::Ed25519Signer signer;
    DigestBytes echo = digest_echo_program();
    DigestBytes spinner = digest_spinning_program();
    DigestBytes env_dump = digest_env_program();
    DigestBytes writer = digest_writer_program();
    std::shared_ptr<FileDisk> machine_disk = *FileDisk::open(std::nullopt, kMachineDiskQuota);
    std::shared_ptr<LocalProgramSource> source;
    std::shared_ptr<WorkloadEngine> engine;
    std::optional<MachineInstance> machine;
};

TEST_F(DigestProgramMachine, AMachineRunsASignedProgramByItsDigestAndReadsItsOutput) {
    const std::string digest = base::hex(base::sha256(echo));
    std::string shouted = digest;
    for (char& c : shouted)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(exchange(" " + shouted + "\t", " local-1 ", signature_of(echo)), "ping");
    auto traced = events();
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].kind, "prog.run");
    EXPECT_EQ(digest_field_of(traced[0], "digest"), digest.substr(0, 12));
    EXPECT_EQ(digest_field_of(traced[0], "exit"), "0");

    auto forged = signature_of(echo);
    forged[3] ^= 1;
    EXPECT_EQ(exchange(digest, "local-1", forged),
              "exec_bad_signature: the program's signature does not verify under \"local-1\"");
    EXPECT_EQ(exchange(digest, "local-2", signature_of(echo)),
              "exec_bad_signature: the program's signature does not verify under \"local-2\"");
    const std::string unknown(64, 'c');
    EXPECT_EQ(exchange(unknown, "local-1", signature_of(echo)),
              "exec_unknown_image: no component " + unknown + " is served by this run");
    EXPECT_EQ(exchange(digest.substr(1), "local-1", signature_of(echo)),
              "exec_unknown_image: \"" + digest.substr(1) + "\" is not a program digest");
    EXPECT_TRUE(events().empty()); // no program ran

    // Each call is one sample, the refusals among them.
    const CallStatsTable& stats = machine->host().stats.reported;
    EXPECT_EQ(stats.cell(CallFamily::ExecRun, CallOutcome::Ok).count, 1u);
    EXPECT_EQ(stats.cell(CallFamily::ExecRun, CallOutcome::Refused).count, 4u);
}

TEST_F(DigestProgramMachine, AnImageOfCoreModulesRunsByItsDigestInItsShell) {
    const DigestBytes image = testing::core_echo_image(false);
    const std::string digest = base::hex(base::sha256(image));
    source->install(digest, image);
    EXPECT_EQ(exchange(digest, "local-1", signature_of(image)), "core:ping");
    EXPECT_EQ(exchange(digest, "local-1", signature_of(image)), "core:ping");
    EXPECT_EQ(engine->program_worlds->qv_shell->shells->compiles(), 2u); // its module and its shell, once
}

TEST_F(DigestProgramMachine, EachCheckRefusesInItsOwnWordsAndNoProgramRuns) {
    const std::string digest = base::hex(base::sha256(echo));
    // Bytes served under a digest that is not theirs.
    source->install(std::string(64, 'b'), echo);
    const std::string long_kid(100, 'k');
    struct Case {
        std::string digest;
        std::string kid;
        std::string refusal;
    };
    const Case cases[] = {
        {std::string(63, 'A'), "local-1",
         "exec_unknown_image: \"" + std::string(63, 'a') + "\" is not a program digest"},
        {digest.substr(0, 30) + "\t" + digest.substr(30), "local-1",
         "exec_unknown_image: \"" + digest.substr(0, 30) + "\\t" + digest.substr(30, 49) +
             "\" is not a program digest"},
        {std::string(64, 'b'), "local-1", "exec_unknown_image: the fetched program does not match its digest"},
        {digest, long_kid,
         "exec_bad_signature: the program's signature does not verify under \"" + std::string(80, 'k') + "\""},
    };
    for (const auto& c : cases) {
        DigestRunArgs args = signed_args(echo);
        args.digest = c.digest;
        args.kid = c.kid;
        auto refused = run(std::move(args));
        ASSERT_FALSE(refused) << c.refusal;
        EXPECT_EQ(refused.error(), c.refusal);
    }

    auto twice = run(signed_args(echo, {{"VORTEL_PROFILE", "weight=fuel"}, {"VORTEL_PROFILE", "weight=fuel"}}));
    EXPECT_EQ(twice.error(), "exec_refused: the profile request names something twice");

    auto diskless = std::make_shared<ExecLocalHost>(*machine->host().machine->exec->local);
    diskless->disk = {};
    machine->host().machine->exec->local = diskless;
    EXPECT_EQ(run(signed_args(echo)).error(), "exec_io: this machine has no disk to serve a program's files from");
    EXPECT_TRUE(events().empty());
}

// Fails every public check; the grid's shelf vouches for anything and counts its asks.
struct GridShelfSource final : ComponentSource {
    explicit GridShelfSource(std::shared_ptr<LocalProgramSource> served) : inner(std::move(served)) {}
    std::expected<std::vector<uint8_t>, obrixnet::ExecError> fetch(std::string_view digest) override {
        return inner->fetch(digest);
    }
    bool verify(std::string_view, std::span<const uint8_t>, const std::array<uint8_t, 32>&) override { return false; }
    bool verify_on_grid(std::string_view, std::span<const uint8_t>, std::string_view grid,
                        const std::array<uint8_t, 32>&) override {
        grids.emplace_back(grid);
        return shelf_vouches;
    }
    bool verify_claim(std::string_view, std::span<const uint8_t>, std::string_view, std::string_view,
                      const std::array<uint8_t, 32>&) override {
        return false;
    }
    std::shared_ptr<LocalProgramSource> inner;
    std::vector<std::string> grids;
    bool shelf_vouches = true;
};

TEST_F(DigestProgramMachine, AGridsShelfIsAskedOnlyUnderASignedGrantNamingTheGrid) {
    auto shelf = std::make_shared<GridShelfSource>(source);
    set_component_source(machine->host(), shelf);
    const std::string public_refusal = "exec_bad_signature: the program's signature does not verify under \"local-1\"";
    EXPECT_EQ(run(signed_args(echo)).error(), public_refusal);
    EXPECT_TRUE(shelf->grids.empty());

    Grant grant{.label = "m", .rungs = {{.name = "exec", .budget = {}}}, .is_signed = true};
    grant.grid.id = "g1";
    machine->host().grant.grant = std::make_shared<const Grant>(grant);
    auto ran = run(signed_args(echo));
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(digest_text_of(ran->stdout_bytes), "in");
    EXPECT_EQ(shelf->grids, std::vector<std::string>{"g1"});

    shelf->shelf_vouches = false;
    EXPECT_EQ(run(signed_args(echo)).error(),
              "exec_bad_signature: this program is not from this grid's shelf or the public shelf");

    grant.is_signed = false;
    machine->host().grant.grant = std::make_shared<const Grant>(grant);
    shelf->grids.clear();
    EXPECT_EQ(run(signed_args(echo)).error(), public_refusal);
    EXPECT_TRUE(shelf->grids.empty());
}

TEST_F(DigestProgramMachine, TheHostsVariablesStayHomeAndABuildGetsItsNoteOnALineOfItsOwn) {
    auto seen = run(signed_args(env_dump, {{"VORTEL_OWNER_SCOPE", "mail mail.read /pkg.Mail/List"},
                                           {"VORTEL_BUILDS", "0"},
                                           {"keep", "1"},
                                           {"VORTEL_NET_SITES", ""},
                                           {"VORTEL_PROFILE", "out=/var/log/profile/env.folded"},
                                           {"VORTEL_PROGRAM", "catalog x"}}));
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(digest_text_of(seen->stdout_bytes), "keep\n");

    auto built = run(signed_args(echo, {{"VORTEL_BUILDS", "1"}}));
    ASSERT_TRUE(built) << built.error();
    const std::string err = digest_text_of(built->stderr_bytes);
    EXPECT_EQ(err.substr(0, 12), "warn\ntarnix ");
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(digest_text_of(run(signed_args(echo))->stderr_bytes), "warn");

    // A run that fails gets no note; what it printed is handed over once,
    // and a refused call after it leaves nothing to hand over.
    auto spun = run(signed_args(spinner, {{"VORTEL_BUILDS", "1"}}));
    ASSERT_FALSE(spun);
    EXPECT_EQ(spun.error().substr(0, 17), "exec_over_budget:");
    const auto failed = machine->host().machine->exec->last.failure;
    ASSERT_TRUE(failed);
    EXPECT_EQ(digest_text_of(failed->out), "in");
    EXPECT_TRUE(failed->err.empty());
    auto traced = events();
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced.back().kind, "prog.trap");

    DigestRunArgs bad = signed_args(echo);
    bad.digest = "not a digest";
    ASSERT_FALSE(run(std::move(bad)));
    EXPECT_EQ(exec_local::last_failure(machine->host()), std::nullopt);

    ASSERT_FALSE(run(signed_args(spinner)));
    machine->host().grant.grant = std::make_shared<const Grant>(
        Grant{.label = "m", .rungs = {{.name = "mail", .budget = {}}}, .is_signed = true});
    EXPECT_EQ(run(signed_args(echo)).error(), "exec_refused: this machine may not run programs");
    EXPECT_EQ(exec_local::last_failure(machine->host()), std::nullopt);
}

TEST_F(DigestProgramMachine, TheCatalogsBuildToolNotesItsBuildsUnderItsPublisher) {
    constexpr std::string_view publisher_text = "0a0b0c0d-0000-4000-8000-000000000001";
    const vortel_kernel::built::PublisherId publisher{0x0a, 0x0b, 0x0c, 0x0d, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};
    const auto claim_signature = signer.sign(signature::claim_message(publisher_text, "tarnix", base::sha256(writer)));
    const EnvList build_env = {{"VORTEL_BUILDS", "1"},
                               {"VORTEL_PROGRAM", "catalog " + std::string(publisher_text) + " tarnix local-1 " +
                                                      testing::base64_text(claim_signature)}};
    const auto image = qv_testing::ImageWriter::component().bytes();
    DigestRunArgs args = signed_args(writer, build_env);
    args.stdin_bytes = image;
    auto built = run(args);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->status, 0) << digest_text_of(built->stdout_bytes);
    EXPECT_TRUE(built->stderr_bytes.empty()); // confirmed: no note
    DiskStore store(machine_disk);
    auto list = vortel_kernel::built::BuiltList::read(store);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->publisher, publisher);
    EXPECT_EQ(list->entries.size(), 1u);

    // Another publisher's build tool owns the list now: the write is refused in words.
    DiskStore other_store(machine_disk);
    ASSERT_TRUE(other_store.set(
        vortel_kernel::built::kBuiltKey,
        vortel_kernel::built::BuiltList{.publisher = vortel_kernel::built::PublisherId{9}, .entries = {}}.encode()));
    auto refused = run(args);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 1);
    EXPECT_EQ(digest_text_of(refused->stdout_bytes).substr(0, 48), "fs_io: This tarnix comes from a different publis");
}

} // namespace
} // namespace zemlar_workload
