/*
 * Checks how Runtime::load_or_compile keeps compiled modules: in a memory map and, when given a
 * folder, in a sealed file that a later run can start from. The fixture's runtime() makes a
 * Runtime with an empty map over the same folder, so another call stands for a restart of the
 * program. Tests plant or damage the file between starts, then judge by the number the module
 * answers, the lines logged and the file left behind. A cache file is the serialised module
 * followed by a 32-byte seal that begins with its nonce.
 */
#include "engine_fixture.hpp"
#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/engine/runtime.hpp"
#include "testing/temp_dir.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/vmem.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace kestrin_runtime {
namespace {

namespace fs = std::filesystem;
using kestrin_test::LogCapture;
using kestrin_test::wat;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

const std::string kKey(32, 'k');

// The number goes into the code, so modules with different answers also have different digests,
// and an answer shows which module ran.
std::vector<std::uint8_t> module_answering(int n) {
    return wat(
        fmt::format(R"((module (memory (export "memory") 1) (func (export "answer") (result i32) i32.const {})))", n));
}

// Gives the bare hex that starts a cache file's name. Pruning and kept_file_names take the whole
// digest, with its "sha256:" prefix, instead.
std::string digest_hex(std::span<const std::uint8_t> bytes) {
    return std::string(bundle::digest_hex(bundle::sha256_digest(bytes)));
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // The iterator throws when the folder is missing, so a check on these names also requires that
    // the folder was made.
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets the tests compare with ElementsAre.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that can't be opened gives an empty string, which sealed_right then turns down as too
// short.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, std::string_view bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a
    // runtime started next sees the whole file. It makes no folders, so the caller must have them
    // in place.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// What a kestrin's module answers when run: tells which module a load gave.
int answer_of(Runtime& rt, const wasm::Module& module) {
    // The engine counts fuel, so the store needs some before a call. The store and the linker use
    // the engine of the runtime that loaded the module, and -1 stands for a failed start or call,
    // a number no test module answers.
    wasm::Store store(*rt.engine(EngineKind::Compiled));
    EXPECT_TRUE(store.set_fuel(1'000'000));
    auto instance = wasm::Linker(*rt.engine(EngineKind::Compiled)).instantiate(store, module);
    if (!instance) return -1;
    auto answer = instance->get_func("answer")->call(store, {});
    return answer ? (*answer)[0].as_i32() : -1;
}

// Many small functions: machine code long enough to be read into pages of
// its own. Its answer is 2 * 4999.
std::vector<std::uint8_t> long_module() {
    std::string text = "(module (memory (export \"memory\") 1)\n";
    // Each function returns its argument times its index, plus a word from memory. Masking with
    // 1020 keeps the load aligned and inside the first page. For $f4999 and 2 the address is 2 &
    // 1020 = 0, where memory is still zero, so the load adds nothing to 9998.
    for (int i = 0; i < 5000; ++i)
        text += fmt::format("(func $f{0} (param i32) (result i32) (i32.add (i32.mul (local.get 0) (i32.const {0}))"
                            " (i32.load (i32.and (local.get 0) (i32.const 1020)))))\n",
                            i);
    return wat(text + "(func (export \"answer\") (result i32) (call $f4999 (i32.const 2))))");
}

// Exports whose answers come from calls, a loop over memory and a trap.
std::vector<std::uint8_t> working_module() {
    // The loop in "sum" walks down from its argument to 0 over the bytes placed at address 8:
    // sum(2) adds 5, 4 and 3 and stops when the counter reaches -1, giving 12.
    return wat(R"((module (memory (export "memory") 1) (data (i32.const 8) "\03\04\05")
      (func $fib (param i32) (result i32)
        (if (result i32) (i32.lt_u (local.get 0) (i32.const 2))
          (then (local.get 0))
          (else (i32.add (call $fib (i32.sub (local.get 0) (i32.const 1)))
                         (call $fib (i32.sub (local.get 0) (i32.const 2)))))))
      (func (export "fib") (param i32) (result i32) (call $fib (local.get 0)))
      (func (export "sum") (param i32) (result i32) (local $s i32)
        (loop $l
          (local.set $s (i32.add (local.get $s) (i32.load8_u offset=8 (local.get 0))))
          (br_if $l (i32.ge_s (local.tee 0 (i32.sub (local.get 0) (i32.const 1))) (i32.const 0))))
        (local.get $s))
      (func (export "peek") (param i32) (result i32) (i32.load (local.get 0)))))");
}

// What a few calls of working_module's exports answer, or how they trap.
std::vector<std::string> answers(Runtime& rt, const wasm::Module& module) {
    wasm::Store store(*rt.engine(EngineKind::Compiled));
    EXPECT_TRUE(store.set_fuel(1'000'000));
    auto instance = wasm::Linker(*rt.engine(EngineKind::Compiled)).instantiate(store, module);
    // A module that won't start gives its error as the single entry, so a comparison with the
    // wanted list fails and shows the reason.
    if (!instance) return {instance.error().text()};
    std::vector<std::string> seen;
    // All four calls share one store and its fuel. The last reads past the single 65536-byte page
    // and traps, after the other answers are already taken.
    for (const auto& [name, arg] : {std::pair("fib", 15), {"sum", 2}, {"peek", 8}, {"peek", 70'000}}) {
        auto r = instance->get_func(name)->call(store, {wasm::Value::i32(arg)});
        seen.push_back(r ? std::to_string((*r)[0].as_i32()) : r.error().text());
    }
    return seen;
}

// Makes the seal again from the body, the digest, the key and the nonce found in the file, then
// compares all of it. It rests on the file's layout: the body first, then 32 bytes of seal with
// the nonce at their front.
bool sealed_right(const std::string& file, std::string_view hex, std::string_view key) {
    // Without this check the subtraction below would wrap round for a short file and give a span
    // far past its end.
    if (file.size() < 32) return false;
    const std::span body(reinterpret_cast<const std::uint8_t*>(file.data()), file.size() - 32);
    ModuleCache::Nonce nonce{};
    std::memcpy(nonce.data(), file.data() + body.size(), nonce.size());
    // With the nonce passed in, the same input gives the same seal. The form without one, used by
    // tests that plant files, has a result that must be dereferenced.
    const ModuleCache::Seal seal = ModuleCache::seal(hex, body, key, nonce);
    return std::equal(seal.begin(), seal.end(), reinterpret_cast<const std::uint8_t*>(file.data()) + body.size());
}

// Whether `now` holds the compiled bytes of `good` under a seal that holds:
// every write seals under a nonce of its own.
::testing::AssertionResult rewritten_as(const std::string& now, const std::string& good, std::string_view hex) {
    // Equal sizes are checked first, so the same 32 bytes drop off both ends. `good` must be a
    // whole cache file, at least as long as a seal. The comparison also relies on two compiles of
    // one module giving the same bytes.
    if (now.size() != good.size() || now.compare(0, now.size() - 32, good, 0, good.size() - 32) != 0)
        return ::testing::AssertionFailure() << "the compiled bytes differ";
    if (!sealed_right(now, hex, kKey)) return ::testing::AssertionFailure() << "the seal doesn't hold";
    return ::testing::AssertionSuccess();
}

// The members build on one another in the order they are declared: the folder needs tmp, the
// digest needs the bytes, and the file's name needs both folder and digest. Moving one above what
// it uses would read an unbuilt member. The cache folder itself isn't made here; a load makes it.
class ModuleCacheTest : public ::testing::Test {
  protected:
    testing_support::TempDir tmp{"kestrin-cache"};
    fs::path dir = tmp / "kestrins/cache";
    std::vector<std::uint8_t> bytes = module_answering(7);
    std::string hex = digest_hex(bytes);
    fs::path file = dir / ModuleCache::file_name(kestrin_engine_config(), hex);

    std::unique_ptr<Runtime> runtime(std::string key = kKey) {
        auto rt = std::make_unique<Runtime>();
        RuntimeSettings s;
        s.cache_key = std::move(key);
        s.host_name = "tallowin";
        s.cache_dir = dir;
        rt->configure(std::move(s));
        return rt;
    }
    // What a fresh runtime warns loading the module, which must answer as compiled.
    std::vector<std::string> warnings_of_a_start() {
        // The capture has to be in place before the runtime exists, so that lines logged while
        // loading are caught.
        LogCapture log;
        auto rt = runtime();
        auto module = rt->load_or_compile(false, dir, bytes);
        EXPECT_TRUE(module && answer_of(*rt, *module) == 7) << "the module answers 7";
        return log.lines();
    }
};

TEST_F(ModuleCacheTest, CompileWritesOneSealedFileNamedByDigestAndEngine) {
    auto rt = runtime();
    auto module = rt->load_or_compile(false, dir, bytes);
    ASSERT_TRUE(module) << module.error().message;
    EXPECT_EQ(answer_of(*rt, *module), 7);
    ASSERT_THAT(names_in(dir), ElementsAre(file.filename().string()));
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("[0-9a-f]{64}-[0-9a-f]{16}\\.cwasm")));
    EXPECT_EQ(file.filename().string().substr(0, 64), hex);
    const std::string stored = read_all(file);
    EXPECT_TRUE(sealed_right(stored, hex, kKey));
    // The same file fails under another key, so the check above can't pass whatever the key is.
    EXPECT_FALSE(sealed_right(stored, hex, std::string(32, 'x')));
}

TEST_F(ModuleCacheTest, ALaterRunStartsFromTheSealedFile) {
    ASSERT_TRUE(runtime()->load_or_compile(false, dir, bytes));
    // Another module's compiled code, sealed under this module's name: a
    // start that reads the file runs it, one that compiles would answer 7.
    auto writer = runtime();
    // No folder is given, so compiling the second module leaves the first one's file alone.
    auto other = writer->load_or_compile(false, std::nullopt, module_answering(9));
    ASSERT_TRUE(other);
    auto serialized = other->serialize();
    ASSERT_TRUE(serialized);
    // The seal takes in the digest of the module the file is named for, so this code, compiled
    // from other bytes, must be sealed with `hex` to be accepted under that name.
    const ModuleCache::Seal tag = *ModuleCache::seal(hex, *serialized, kKey);
    std::string planted(serialized->begin(), serialized->end());
    planted.append(tag.begin(), tag.end());
    write_all(file, planted);

    auto rt = runtime();
    auto loaded = rt->load_or_compile(false, dir, bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(answer_of(*rt, *loaded), 9);
}

TEST_F(ModuleCacheTest, ASealedFileRunsAsTheFreshCompileDid) {
    const auto work = working_module();
    auto fresh_runtime = runtime();
    auto fresh = fresh_runtime->load_or_compile(false, std::nullopt, work);
    ASSERT_TRUE(fresh) << fresh.error().message;
    const auto want = answers(*fresh_runtime, *fresh);
    // fib(15) is 610. The word at address 8 holds the bytes 3, 4, 5 and 0, lowest first: 3 + 4 *
    // 256 + 5 * 65536 = 328707. Pinning the values here keeps two equally wrong runs from passing
    // as equal.
    ASSERT_THAT(want, ElementsAre("610", "12", "328707", HasSubstr("out of bounds")));
    // A separate runtime writes the file, so the one further down has nothing in memory and must
    // go to the disk.
    ASSERT_TRUE(runtime()->load_or_compile(false, dir, work));
    ASSERT_EQ(names_in(dir).size(), 1U);
    LogCapture log;
    auto rt = runtime();
    auto loaded = rt->load_or_compile(false, dir, work);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_THAT(log.lines(), IsEmpty());
    EXPECT_EQ(answers(*rt, *loaded), want);
}

TEST_F(ModuleCacheTest, ADamagedOrForeignSealIsReplacedByAFreshCompile) {
    struct Case {
        const char* what;
        std::function<std::string(std::string)> damage;
    };
    // Each change gets its own copy of the good file, so damage doesn't add up. The nonce starts
    // 32 bytes from the end, and losing one byte shifts what is read as the seal. The last case
    // leaves the code whole and swaps in a valid seal made under a different key.
    const std::vector<Case> cases{
        {"a flipped byte in the code",
         [](std::string s) {
             s[s.size() / 3] ^= 0x01;
             return s;
         }},
        {"a flipped byte in the seal",
         [](std::string s) {
             s.back() ^= 0x80;
             return s;
         }},
        {"a flipped byte in the nonce",
         [](std::string s) {
             s[s.size() - 32] ^= 0x01;
             return s;
         }},
        {"cut short by a byte",
         [](std::string s) {
             s.pop_back();
             return s;
         }},
        {"cut to half", [](std::string s) { return s.substr(0, s.size() / 2); }},
        {"sealed under another key",
         [this](std::string s) {
             const std::span body(reinterpret_cast<const std::uint8_t*>(s.data()), s.size() - 32);
             const ModuleCache::Seal tag = *ModuleCache::seal(hex, body, std::string(32, 'o'));
             s.replace(s.size() - 32, 32, std::string(tag.begin(), tag.end()));
             return s;
         }},
    };
    ASSERT_TRUE(runtime()->load_or_compile(false, dir, bytes));
    const std::string good = read_all(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_all(file, c.damage(good));
        EXPECT_THAT(warnings_of_a_start(),
                    ElementsAre(fmt::format("WARN kestrin: a cached module failed its checksum; recompiling ({})",
                                            file.string())));
        // The start has to repair the file as well as warn; otherwise each later start would
        // compile again.
        EXPECT_TRUE(rewritten_as(read_all(file), good, hex));
    }
}

// The pad that masks a seal is drawn from its nonce: no two files share one,
// so no pair of files tells anything of the key the bytes are hashed under.
TEST_F(ModuleCacheTest, EveryWriteSealsUnderANonceOfItsOwn) {
    ASSERT_TRUE(runtime()->load_or_compile(false, dir, bytes));
    const std::string first = read_all(file);
    // With the file gone, the next runtime must compile and write once more instead of reading the
    // first seal back.
    fs::remove(file);
    ASSERT_TRUE(runtime()->load_or_compile(false, dir, bytes));
    const std::string second = read_all(file);
    EXPECT_TRUE(rewritten_as(second, first, hex));
    EXPECT_NE(second.substr(second.size() - 32, ModuleCache::kNonceBytes),
              first.substr(first.size() - 32, ModuleCache::kNonceBytes));
}

// After an update, the files an earlier build wrote are of its format and
// carry its seal: read as old, not as damaged.
TEST_F(ModuleCacheTest, AFileOfAnEarlierFormatIsRecompiledAsOldNotAsDamaged) {
    ASSERT_TRUE(runtime()->load_or_compile(false, dir, bytes));
    const std::string good = read_all(file);
    std::string old = good;
    // The format number is at offset 4. The seal isn't made again after this change, yet the
    // warning expected is about the format and not the checksum, so the format has to be looked at
    // before the seal is judged.
    old[4] = 6;
    write_all(file, old);
    EXPECT_THAT(warnings_of_a_start(),
                ElementsAre("WARN kestrin: a cached module didn't load (the serialised module has format 6, this "
                            "runtime reads 8); recompiling"));
    EXPECT_TRUE(rewritten_as(read_all(file), good, hex));
}

// The seal covers long machine code, which a start reads into pages of its
// own, as it covers the bytes around it.
TEST_F(ModuleCacheTest, LongMachineCodeRunsFromItsOwnPagesUnderTheSeal) {
    const auto code = long_module();
    const fs::path long_file = dir / ModuleCache::file_name(kestrin_engine_config(), digest_hex(code));
    ASSERT_TRUE(runtime()->load_or_compile(false, dir, code));
    const std::string good = read_all(long_file);
    // The range is an offset and a length, counted from the start of the file, because the seal
    // comes after the serialised module and shifts nothing.
    const auto range =
        wasm::Module::saved_code_range({reinterpret_cast<const std::uint8_t*>(good.data()), good.size()});
    ASSERT_TRUE(range);
    // Shorter code would take another path, and the test would pass without trying the pages it is
    // meant for.
    ASSERT_GE(range->second, ModuleCache::kOwnPagesFrom) << "the code is too short to take pages of its own";
    const auto start = [&] {
        LogCapture log;
        auto rt = runtime();
        auto loaded = rt->load_or_compile(false, dir, code);
        EXPECT_TRUE(loaded && answer_of(*rt, *loaded) == 9998) << "the module answers 9998";
        return log.lines();
    };
    EXPECT_THAT(start(), IsEmpty());
    const std::size_t end = range->first + range->second;
    // Five places to damage: the byte before the code, its first, middle and last bytes, and the
    // byte after it. The outer two would show a seal that missed the seams between the code's
    // pages and the rest of the file.
    for (const std::size_t at : {range->first - 1, range->first, range->first + range->second / 2, end - 1, end}) {
        SCOPED_TRACE(at);
        std::string bad = good;
        bad[at] ^= 0x01;
        write_all(long_file, bad);
        EXPECT_THAT(start(),
                    ElementsAre(fmt::format("WARN kestrin: a cached module failed its checksum; recompiling ({})",
                                            long_file.string())));
        EXPECT_TRUE(rewritten_as(read_all(long_file), good, digest_hex(code)));
    }
}

// Anyone can seal under an empty key: such a file's code is checked and its
// machine code made again, never run as stored.
TEST_F(ModuleCacheTest, WithoutAKeyASealedFileIsCheckedInFull) {
    auto writer = runtime("");
    auto other = writer->load_or_compile(false, std::nullopt, module_answering(9));
    ASSERT_TRUE(other);
    auto serialized = other->serialize();
    ASSERT_TRUE(serialized);
    // The machine code, at the payload's end, all breakpoints.
    const std::size_t machine = wasm::jit::save_code(*other->data()).size();
    ASSERT_GT(machine, 0U);
    // A serialised module is a header, the payload and 8 closing bytes. Taking off both ends
    // leaves the payload, which can be changed and wrapped again.
    std::vector<std::uint8_t> payload(serialized->begin() + wasm::Module::kSerializedHeader, serialized->end() - 8);
    std::fill(payload.end() - std::ptrdiff_t(machine), payload.end(), std::uint8_t(0xCC));
    // Wrapping the payload afresh gives it a matching header and checksum, so the altered machine
    // code isn't turned down as mere damage.
    const auto forged = wasm::Module::envelope(*writer->engine(EngineKind::Compiled), payload);
    const ModuleCache::Seal tag = *ModuleCache::seal(hex, forged, "");
    // No load has written to the folder yet, and write_all doesn't create it.
    fs::create_directories(dir);
    write_all(file, std::string(forged.begin(), forged.end()) + std::string(tag.begin(), tag.end()));

    LogCapture log;
    auto rt = runtime("");
    auto loaded = rt->load_or_compile(false, dir, bytes);
    ASSERT_TRUE(loaded);
    EXPECT_THAT(log.lines(), IsEmpty());
    // An answer of 9 shows that the file was used, since compiling `bytes` gives 7, and that the
    // overwritten machine code wasn't what ran.
    EXPECT_EQ(answer_of(*rt, *loaded), 9);
}

// Sealed right but written by another format, build or CPU: never run, compiled afresh.
TEST_F(ModuleCacheTest, ASealedFileOfAnotherFormatBuildOrCpuIsRecompiled) {
    ASSERT_TRUE(runtime()->load_or_compile(false, dir, bytes));
    const std::string good = read_all(file);
    const auto id = wasm::vmem::build_id();
    // An empty id would be found at offset 0, and the changes below would hit the header instead
    // of the build id.
    ASSERT_FALSE(id.empty()) << "the test program has no build id";
    const std::string id_text(reinterpret_cast<const char*>(id.data()), id.size());
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        const char* why;
    };
    const std::vector<Case> cases{
        {"format 4", [](std::string& s) { s[4] = 4; }, "the serialised module has format 4, this runtime reads 8"},
        {"another build", [&](std::string& s) { s[s.find(id_text)] ^= 0x01; },
         "the saved machine code was made by another build of this program"},
        // The CPU's features come right after the build id.
        {"another CPU", [&](std::string& s) { s[s.find(id_text) + id.size()] ^= 0x01; },
         "the saved machine code was made for another kind of CPU"},
    };
    const wasm::Engine engine(kestrin_engine_config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The seal is cut off first; the last 8 bytes of what remains are the checksum, which is
        // left out of the payload below because envelope makes a new one.
        std::string body = good.substr(0, good.size() - 32);
        c.change(body);
        // Sealed anew with both checksums right, as this program would have written it.
        const std::span header_and_payload(reinterpret_cast<const std::uint8_t*>(body.data()), body.size() - 8);
        std::vector<std::uint8_t> payload(header_and_payload.begin() + wasm::Module::kSerializedHeader,
                                          header_and_payload.end());
        std::vector<std::uint8_t> resealed = wasm::Module::envelope(engine, payload);
        // envelope writes the present format number, which would undo the "format 4" case, so the
        // four bytes are copied back from the changed body. In the other cases they are already
        // equal. This has to come before sealing, because the seal covers them.
        std::memcpy(resealed.data() + 4, body.data() + 4, 4);
        const ModuleCache::Seal tag = *ModuleCache::seal(hex, resealed, kKey);
        write_all(file, std::string(resealed.begin(), resealed.end()) + std::string(tag.begin(), tag.end()));
        EXPECT_THAT(warnings_of_a_start(),
                    ElementsAre(fmt::format("WARN kestrin: a cached module didn't load ({}); recompiling", c.why)));
        EXPECT_TRUE(rewritten_as(read_all(file), good, hex));
    }
}

TEST_F(ModuleCacheTest, ASealedFileTheEngineWontRebuildIsRecompiled) {
    // The seal holds for this text, so the load gets past it and fails on the contents. That is
    // why the warning below says the module didn't load and mentions no checksum.
    const std::string junk = "not compiled code at all, but sealed with the right key";
    const std::span body(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size());
    const ModuleCache::Seal tag = *ModuleCache::seal(hex, body, kKey);
    fs::create_directories(dir);
    write_all(file, junk + std::string(tag.begin(), tag.end()));
    LogCapture log;
    auto rt = runtime();
    ASSERT_TRUE(rt->load_or_compile(false, dir, bytes));
    // An ASSERT, because the lines below index the first entry.
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_THAT(log.lines()[0], StartsWith("WARN kestrin: a cached module didn't load ("));
    EXPECT_THAT(log.lines()[0], HasSubstr("); recompiling"));
    EXPECT_TRUE(sealed_right(read_all(file), hex, kKey));
}

TEST_F(ModuleCacheTest, WhatIsNoCacheFileIsRemovedAndTheModuleCompiled) {
    const fs::path elsewhere = tmp / "elsewhere.bin";
    write_all(elsewhere, "the user's own file");
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::vector<std::string> warnings;
    };
    const std::string foreign =
        fmt::format("WARN kestrin: {} isn't a cache file this user wrote; removing it", file.string());
    // A file of 31 bytes is one short of a seal, and like the empty file it is replaced without a
    // word. A folder or a link in the file's place draws a warning, since the cache writes plain
    // files.
    const std::vector<Case> cases{
        {"a 31-byte file", [this] { write_all(file, std::string(31, 'x')); }, {}},
        {"an empty file", [this] { write_all(file, ""); }, {}},
        {"a folder", [this] { fs::create_directory(file); }, {foreign}},
        {"a link to another file", [&] { fs::create_symlink(elsewhere, file); }, {foreign}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, because the one before it left a good cache file
        // under the same name.
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.plant();
        LogCapture log;
        auto rt = runtime();
        ASSERT_TRUE(rt->load_or_compile(false, dir, bytes));
        EXPECT_EQ(log.lines(), c.warnings);
        // symlink_status doesn't follow links, so a link left in place would show as one even if
        // its target were a regular file.
        EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
        EXPECT_TRUE(sealed_right(read_all(file), hex, kKey));
    }
    // The link itself was replaced: writing through it would have overwritten the file it points
    // to.
    EXPECT_EQ(read_all(elsewhere), "the user's own file");
}

TEST_F(ModuleCacheTest, WithoutAFolderModulesStayInMemoryOnly) {
    auto rt = runtime();
    ASSERT_TRUE(rt->load_or_compile(false, std::nullopt, bytes));
    EXPECT_TRUE(rt->modules().holds(EngineKind::Compiled, hex));
    EXPECT_FALSE(fs::exists(dir));
    // The second load is the same compiled module, not a second compile.
    auto a = rt->load_or_compile(false, std::nullopt, bytes);
    auto b = rt->load_or_compile(false, std::nullopt, bytes);
    ASSERT_TRUE(a && b);
    // Equal data pointers mean that both handles share one compiled module; two compiles would
    // give two addresses.
    EXPECT_EQ(a->data(), b->data());
}

TEST_F(ModuleCacheTest, TheThirtyThirdModuleEmptiesTheMemoryMapFirst) {
    auto rt = runtime();
    std::vector<std::uint8_t> last;
    for (int i = 0; i < 33; ++i) {
        last = module_answering(100 + i);
        ASSERT_TRUE(rt->load_or_compile(false, std::nullopt, last));
        // The count rises from 1 to 32 for i = 0 to 31. At i = 32 the full map is emptied before
        // the new module goes in, which leaves 1 and not 0.
        EXPECT_EQ(rt->modules().in_memory(), i < 32 ? std::size_t(i + 1) : 1U);
    }
    EXPECT_TRUE(rt->modules().holds(EngineKind::Compiled, digest_hex(last)));
}

TEST_F(ModuleCacheTest, AModuleThatDoesNotCompileIsRefusedAndNothingIsCached) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // The flags let the text tool produce modules it would otherwise refuse, so that the refusal
    // comes from the runtime.
    const std::vector<Case> cases{
        {"bad code", wat("(module (func (result i32) i64.const 1))", "--no-check")},
        {"a 64-bit memory", wat("(module (memory (export \"memory\") i64 1))", "--enable-memory64")},
        {"a shared memory", wat("(module (memory (export \"memory\") 1 1 shared))", "--enable-threads")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empty bytes wouldn't compile either, and the case would then pass for the wrong reason.
        ASSERT_FALSE(c.bytes.empty());
        auto rt = runtime();
        auto module = rt->load_or_compile(false, dir, c.bytes);
        ASSERT_FALSE(module);
        EXPECT_THAT(module.error().message, StartsWith("the module doesn't compile: "));
        EXPECT_EQ(rt->modules().in_memory(), 0U);
        // The folder exists by now, since names_in would throw without it, but neither a cache
        // file nor a leftover from writing is in it.
        EXPECT_THAT(names_in(dir), IsEmpty());
    }
}

TEST_F(ModuleCacheTest, TheInterpreterEngineIsNotInThisBuild) {
    auto rt = runtime();
    auto module = rt->load_or_compile(true, dir, bytes);
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().message, "this build of tallowin has no interpreter engine");
    // The request is refused before the folder is made, unlike a module that fails to compile.
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(ModuleCacheTest, TwoThreadsCompilingOneModuleLeaveOneFileAndNoTemporary) {
    auto rt = runtime();
    bool ok[2] = {false, false};
    {
        std::jthread a([&] { ok[0] = rt->load_or_compile(false, dir, bytes).has_value(); });
        std::jthread b([&] { ok[1] = rt->load_or_compile(false, dir, bytes).has_value(); });
    }
    EXPECT_TRUE(ok[0] && ok[1]);
    EXPECT_THAT(names_in(dir), ElementsAre(file.filename().string()));
    EXPECT_TRUE(sealed_right(read_all(file), hex, kKey));
}

TEST_F(ModuleCacheTest, PruneKeepsTheNamedModulesAndEveryOtherKindOfFile) {
    auto rt = runtime();
    const auto other = module_answering(8);
    ASSERT_TRUE(rt->load_or_compile(false, dir, bytes));
    ASSERT_TRUE(rt->load_or_compile(false, dir, other));
    // Two of these names must go: pruning looks at how a file name ends, even when the ending is
    // the whole name, as in ".cwasm", which the standard library treats as a name without an
    // extension. The other three must stay: two end differently, and one is a folder.
    write_all(dir / "stale-0000000000000000.cwasm", "x");
    write_all(dir / ".cwasm", "x");
    write_all(dir / "notes.txt", "keep");
    write_all(dir / "a.cwasm.bak", "keep");
    fs::create_directory(dir / "folder.cwasm");

    const std::vector<std::string> keep{bundle::sha256_digest(bytes)};
    // The three removed are the second module's file, the stale one and the bare ".cwasm".
    EXPECT_EQ(rt->prune(dir, keep), 3U);
    EXPECT_THAT(names_in(dir),
                UnorderedElementsAre(file.filename().string(), "a.cwasm.bak", "folder.cwasm", "notes.txt"));
    // An empty keep list spares no cache file: the one kept above goes as well.
    EXPECT_EQ(rt->prune(dir, {}), 1U);
    EXPECT_THAT(names_in(dir), ElementsAre("a.cwasm.bak", "folder.cwasm", "notes.txt"));
    // A missing folder counts as nothing to prune, and is no error.
    EXPECT_EQ(rt->prune(tmp / "no such folder", {}), 0U);
}

TEST(ModuleCacheNames, KeptNamesAreDigestMajorUnderEachConfiguration) {
    const std::vector<std::string> digests{"sha256:" + std::string(64, 'a'), "sha256:" + std::string(64, 'b')};
    wasm::Config other = kestrin_engine_config();
    // One changed setting is enough to give the second configuration a name of its own for the
    // same digest.
    other.consume_fuel = false;
    const std::vector<wasm::Config> configs{kestrin_engine_config(), other};
    const auto names = ModuleCache::kept_file_names(digests, configs);
    // Two digests under two configurations make four names, grouped by digest: both names of the
    // first digest come before those of the second.
    ASSERT_EQ(names.size(), 4U);
    EXPECT_EQ(names[0], ModuleCache::file_name(configs[0], std::string(64, 'a')));
    EXPECT_EQ(names[1], ModuleCache::file_name(configs[1], std::string(64, 'a')));
    EXPECT_EQ(names[2], ModuleCache::file_name(configs[0], std::string(64, 'b')));
    EXPECT_EQ(names[3], ModuleCache::file_name(configs[1], std::string(64, 'b')));
    EXPECT_NE(names[0], names[1]);
    // The fingerprint is the engine's own compatibility hash with the cache's version folded in.
    EXPECT_NE(names[0].substr(65, 16), fmt::format("{:016x}", wasm::Engine(configs[0]).fingerprint()));
}

} // namespace
} // namespace kestrin_runtime
