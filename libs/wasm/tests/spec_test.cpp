// Runs the official WebAssembly 2.0 test suite: every committed .wast file is
// converted by wast2json at build time, then each command is carried out
// against our engine. One line per file and a total. Every module is also serialised and loaded back before it runs, so
// the loader's checks accept everything the compiler makes.

#include "wasm/instance.hpp"
#include "wasm/linker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace wasm;

namespace {

std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// SIMD files that do not pass yet: counted apart, never run.
const std::set<std::string> kStillSkipped = {};

// Each command adds one to passed, failed or skipped. `failed` is the full count, while `failures`
// keeps the text of the first eight, so a broken file doesn't flood the report.
struct FileResult {
    std::string name;
    bool simd = false; // a file still skipped
    int passed = 0, failed = 0, skipped = 0;
    std::vector<std::string> failures;
};

// Bits of lane `s` of a wast2json v128 whose lanes are `bits` wide; a NaN
// pattern stands for the canonical NaN.
uint64_t lane_bits(const std::string& s, int bits) {
    // Used for inputs, and for expected lanes that are not NaN patterns. The constants are the
    // quiet NaN with a clear sign and an otherwise empty payload.
    if (s.starts_with("nan")) return bits == 32 ? 0x7FC00000u : 0x7FF8000000000000ull;
    // wast2json writes floats as the decimal value of their bits, not as a number with a point:
    // 1.0 as an f32 is "1065353216", that is 0x3F800000.
    return std::stoull(s);
}

// Float lanes are handled as integers of the same width, because they are copied and compared bit
// by bit. An unknown type throws, and FileRunner::run turns that into a failed command.
int lane_width(const std::string& lane_type) {
    if (lane_type == "i8") return 8;
    if (lane_type == "i16") return 16;
    if (lane_type == "i32" || lane_type == "f32") return 32;
    if (lane_type == "i64" || lane_type == "f64") return 64;
    throw std::runtime_error("unsupported lane type " + lane_type);
}

Value parse_v128(const json& v) {
    const int bits = lane_width(v["lane_type"]);
    std::array<uint8_t, 16> bytes{};
    const json& lanes = v["value"];
    // For example, four lanes of 32 bits or sixteen of 8. This also keeps the copies below inside
    // the 16 bytes.
    if (lanes.size() * size_t(bits) != 128) throw std::runtime_error("a v128 needs 128 bits of lanes");
    for (size_t i = 0; i < lanes.size(); ++i) {
        uint64_t b = lane_bits(lanes[i].get<std::string>(), bits);
        // Copies the low bytes of `b`, which come first on a little-endian host. With 16-bit
        // lanes, lane 3 goes to bytes 6 and 7.
        std::memcpy(bytes.data() + i * size_t(bits) / 8, &b, size_t(bits) / 8);
    }
    return Value::v128(bytes);
}

// Whether float `bits` wide `b` is the NaN that `want` ("nan:canonical" or
// "nan:arithmetic") names.
bool nan_matches(const std::string& want, uint64_t b, int bits) {
    // Both masks drop the sign, which may be either. A canonical NaN has just the top fraction bit
    // set; an arithmetic one needs that bit and may have others. So 0xFFC00000 matches both,
    // 0x7FC00001 only the arithmetic pattern, and 0x7F800001 neither.
    if (bits == 32) {
        uint32_t x = uint32_t(b);
        return want == "nan:canonical" ? (x & 0x7FFFFFFF) == 0x7FC00000 : (x & 0x7FC00000) == 0x7FC00000;
    }
    return want == "nan:canonical" ? (b & 0x7FFFFFFFFFFFFFFF) == 0x7FF8000000000000
                                   : (b & 0x7FF8000000000000) == 0x7FF8000000000000;
}

bool v128_matches(const json& want, const Value& got) {
    if (got.type != ValType::V128) return false;
    const int bits = lane_width(want["lane_type"]);
    const std::array<uint8_t, 16> bytes = got.as_v128();
    const json& lanes = want["value"];
    // Goes lane by lane instead of comparing all 16 bytes, because one vector may mix NaN
    // patterns, which many bit patterns satisfy, with lanes that must match exactly.
    for (size_t i = 0; i < lanes.size(); ++i) {
        // Cleared for each lane, as the copy fills only the low bytes when lanes are narrower than
        // 64 bits.
        uint64_t b = 0;
        std::memcpy(&b, bytes.data() + i * size_t(bits) / 8, size_t(bits) / 8);
        std::string s = lanes[i].get<std::string>();
        if (s.starts_with("nan:") ? !nan_matches(s, b, bits) : b != lane_bits(s, bits)) return false;
    }
    return true;
}

// Parses a wast2json value; externref N becomes host value N + 1 so that 0 stays null.
Value parse_value(const json& v) {
    std::string t = v["type"];
    if (t == "v128") return parse_v128(v);
    // An absent value reads as "null", which suits the reference types. For a number it makes
    // std::stoull throw, and the command then fails instead of running with a made-up zero.
    std::string s = v.contains("value") ? v["value"].get<std::string>() : "null";
    if (t == "i32") return Value{ValType::I32, uint32_t(std::stoull(s))};
    if (t == "i64") return Value{ValType::I64, std::stoull(s)};
    if (t == "f32") return Value{ValType::F32, s.starts_with("nan") ? 0x7FC00000u : uint32_t(std::stoull(s))};
    if (t == "f64") return Value{ValType::F64, s.starts_with("nan") ? 0x7FF8000000000000ull : std::stoull(s)};
    if (t == "externref") return Value{ValType::ExternRef, s == "null" ? 0 : std::stoull(s) + 1};
    if (t == "funcref") return Value{ValType::FuncRef, s == "null" ? 0 : std::stoull(s) + 1};
    throw std::runtime_error("unsupported value type " + t);
}

bool matches(const json& want, const Value& got) {
    std::string t = want["type"];
    if (t == "v128") return v128_matches(want, got);
    std::string s = want.contains("value") ? want["value"].get<std::string>() : "";
    // NaN patterns are tested before parse_value, which would turn "nan:arithmetic" into one fixed
    // NaN and reject the others that are allowed.
    if (t == "f32" && s.starts_with("nan:")) return got.type == ValType::F32 && nan_matches(s, got.bits, 32);
    if (t == "f64" && s.starts_with("nan:")) return got.type == ValType::F64 && nan_matches(s, got.bits, 64);
    // A funcref expected without a value, or with one other than "null", accepts whichever
    // function comes back as long as it isn't null. Only "null" goes on to the exact comparison
    // below.
    if (t == "funcref" && s.empty()) return got.type == ValType::FuncRef && got.bits != 0;
    if (t == "funcref" && s != "null") return got.type == ValType::FuncRef && got.bits != 0;
    Value w = parse_value(want);
    return w.type == got.type && w.bits == got.bits;
}

std::string show(const Value& v) {
    // The high half is printed first, so the output reads as one 128-bit number with lane 0 at the
    // right end.
    if (v.type == ValType::V128) return fmt::format("v128:{:#018x}{:016x}", v.hi, v.bits);
    return fmt::format("{}:{:#x}", type_name(v.type), v.bits);
}

// Carries out the commands of one file in order. They share a store, a linker and the instances
// made so far, so a command may depend on the ones before it; a new runner for each file keeps
// files apart. The engine and the result are held by reference and must outlive the runner.
class FileRunner {
public:
    FileRunner(const Engine& engine, const fs::path& dir, FileResult& out)
        : m_engine(engine), m_dir(dir), m_out(out), m_store(engine), m_linker(engine) {
        // Lets a file register a name that is already defined, with the later definition taking
        // its place.
        m_linker.allow_shadowing(true);
        // One budget for the whole file, large enough that fuel shouldn't decide a test. It is set
        // only when the engine meters.
        if (engine.config().consume_fuel) (void)m_store.set_fuel(UINT64_MAX / 2);
        add_spectest();
    }

    void run(const json& commands) {
        for (const json& c : commands) {
            std::string type = c["type"];
            int line = c.value("line", 0);
            // An exception, say from an unknown module name or a malformed number, fails this one
            // command and the loop goes on. The word "harness" in the text separates such cases
            // from wrong answers by the engine.
            try {
                std::optional<std::string> failure = command(type, c);
                if (!failure) {
                    ++m_out.passed;
                } else if (*failure == "skip") {
                    ++m_out.skipped;
                } else {
                    ++m_out.failed;
                    if (m_out.failures.size() < 8)
                        m_out.failures.push_back(fmt::format("line {}: {}: {}", line, type, *failure));
                }
            } catch (const std::exception& e) {
                ++m_out.failed;
                if (m_out.failures.size() < 8)
                    m_out.failures.push_back(fmt::format("line {}: {}: harness: {}", line, type, e.what()));
            }
        }
    }

private:
    // Supplies the host module "spectest" that the suite's files import from. The names, types,
    // limits and values are fixed by the suite: its tests read 666 from the globals and rely on
    // the table's 10 to 20 entries and the memory's 1 to 2 pages. One empty function serves for
    // all the prints because none has a result.
    void add_spectest() {
        auto nop = [](Caller&, std::span<const Value>, std::span<Value>) -> Result<void> { return {}; };
        using V = ValType;
        std::vector<std::pair<std::string, FuncType>> prints = {
            {"print", {}},
            {"print_i32", {{V::I32}, {}}},
            {"print_i64", {{V::I64}, {}}},
            {"print_f32", {{V::F32}, {}}},
            {"print_f64", {{V::F64}, {}}},
            {"print_i32_f32", {{V::I32, V::F32}, {}}},
            {"print_f64_f64", {{V::F64, V::F64}, {}}},
        };
        for (auto& [name, type] : prints) (void)m_linker.func_new("spectest", name, type, nop);
        (void)m_linker.define("spectest", "global_i32", m_store.create_global({V::I32, false}, Value::i32(666)));
        (void)m_linker.define("spectest", "global_i64", m_store.create_global({V::I64, false}, Value::i64(666)));
        (void)m_linker.define("spectest", "global_f32", m_store.create_global({V::F32, false}, Value::f32(666.6f)));
        (void)m_linker.define("spectest", "global_f64", m_store.create_global({V::F64, false}, Value::f64(666.6)));
        (void)m_linker.define("spectest", "table", *m_store.create_table({V::FuncRef, {10, 20}}));
        (void)m_linker.define("spectest", "memory", *m_store.create_memory({{1, 2}}));
    }

    // Takes a module from its file to a running instance. The instance is made from the
    // deserialised copy, so the commands test what survives the round trip. Imports are resolved
    // by the shared linker, which is why earlier "register" commands matter. An error from any
    // stage goes back to the caller, which decides whether it was expected.
    Result<Instance> load(const json& c) {
        auto bytes = read_bytes(m_dir / c["filename"].get<std::string>());
        auto compiled = Module::compile(m_engine, bytes);
        if (!compiled) return std::unexpected(compiled.error());
        auto module = Module::deserialize(m_engine, *compiled->serialize());
        if (!module) return std::unexpected(std::move(module.error()).context("the module doesn't load back"));
        return m_linker.instantiate(m_store, *module);
    }

    Instance target(const json& action) {
        // An unknown name throws from at(), which counts as a harness failure.
        if (action.contains("module")) return m_named.at(action["module"].get<std::string>());
        return m_current;
    }

    Result<std::vector<Value>> act(const json& a) {
        Instance inst = target(a);
        if (!inst) return err("no module instance");
        std::string field = a["field"];
        // "get" reads an exported global; any other action is taken as a function call.
        if (a["type"] == "get") {
            auto e = inst.get_export(field);
            if (!e || !std::holds_alternative<Global>(*e)) return err("no global " + field);
            return std::vector<Value>{std::get<Global>(*e).get()};
        }
        auto f = inst.get_func(field);
        if (!f) return err("no function " + field);
        std::vector<Value> args;
        for (const json& v : a["args"]) args.push_back(parse_value(v));
        return f->call(m_store, args);
    }

    // Returns nothing when the command passed, "skip" when it was left out, and otherwise the
    // reason it failed. run() compares with that exact word, so no failure text may be just
    // "skip".
    std::optional<std::string> command(const std::string& type, const json& c) {
        if (type == "module") {
            auto inst = load(c);
            if (!inst) return "module failed: " + inst.error().text();
            // A named module becomes the current one as well, so later actions reach it with or
            // without the name. If loading failed, the instance before it stays current.
            m_current = *inst;
            if (c.contains("name")) m_named[c["name"]] = *inst;
            return std::nullopt;
        }
        if (type == "register") {
            Instance inst = c.contains("name") ? m_named.at(c["name"].get<std::string>()) : m_current;
            // Makes the instance's exports available under the new name to modules loaded after
            // this.
            auto r = m_linker.define_instance(c["as"].get<std::string>(), inst);
            if (!r) return r.error().text();
            return std::nullopt;
        }
        if (type == "action") {
            auto r = act(c["action"]);
            if (!r) return "action failed: " + r.error().text();
            return std::nullopt;
        }
        if (type == "assert_return") {
            auto r = act(c["action"]);
            if (!r) return "failed: " + r.error().describe_full();
            const json& want = c["expected"];
            // The counts must agree before the loop, which uses one index for both lists.
            if (want.size() != r->size()) return fmt::format("expected {} results, got {}", want.size(), r->size());
            for (size_t i = 0; i < r->size(); ++i)
                if (!matches(want[i], (*r)[i]))
                    return fmt::format("result {}: expected {}, got {}", i, want[i].dump(), show((*r)[i]));
            return std::nullopt;
        }
        if (type == "assert_trap" || type == "assert_exhaustion") {
            auto r = act(c["action"]);
            if (r) return "expected a trap: " + c.value("text", std::string());
            // An error that is no trap, such as a missing export, must not pass for the expected
            // one. For assert_trap any kind of trap will do, and the suite's text only appears in
            // the message; exhaustion must be a stack overflow.
            if (!r.error().trap_kind()) return "expected a trap, got: " + r.error().text();
            if (type == "assert_exhaustion" && r.error().trap_kind() != TrapKind::StackOverflow)
                return "expected stack exhaustion, got: " + r.error().text();
            return std::nullopt;
        }
        if (type == "assert_malformed" || type == "assert_invalid") {
            // Modules given as text test a text parser, and Module::compile is fed binaries here.
            if (c.value("module_type", "binary") != "binary") return "skip";
            auto bytes = read_bytes(m_dir / c["filename"].get<std::string>());
            // Only compiled and not instantiated, because the refusal has to come from decoding or
            // validation.
            auto module = Module::compile(m_engine, bytes);
            if (module) return "expected failure: " + c.value("text", std::string());
            return std::nullopt;
        }
        if (type == "assert_unlinkable" || type == "assert_uninstantiable") {
            // An error from any stage of load() counts, so this covers imports that don't match as
            // well as a start function that traps.
            auto inst = load(c);
            if (inst) return "expected failure: " + c.value("text", std::string());
            return std::nullopt;
        }
        // Counts as a failure, so a kind of command this runner doesn't know can't go unnoticed.
        return "unknown command";
    }

    const Engine& m_engine;
    fs::path m_dir;
    FileResult& m_out;
    Store m_store;
    Linker m_linker;
    Instance m_current;
    std::map<std::string, Instance> m_named;
};

FileResult run_file(const Engine& engine, const fs::path& wast, const fs::path& converted) {
    FileResult r;
    r.name = wast.stem().string();
    r.simd = kStillSkipped.contains(r.name);
    fs::path dir = converted / r.name;
    fs::path out = dir / (r.name + ".json");
    if (!fs::exists(out)) {
        // A missing conversion counts as one failed command, so the suite can't pass by running
        // less than it should.
        r.failed = 1;
        r.failures.push_back(fmt::format("{} is missing: the build converts every .wast file", out.string()));
        return r;
    }
    std::ifstream f(out);
    json doc = json::parse(f);
    if (r.simd) {
        // The file is parsed even when skipped, to report how many commands were left out.
        r.skipped = int(doc["commands"].size());
        return r;
    }
    FileRunner runner(engine, dir, r);
    runner.run(doc["commands"]);
    return r;
}

// Runs every .wast file of the suite under each of `engines` (all of them,
// or by turns with `by_turns`); failures are printed and counted, and the
// total line names the tier and how many runs of the files it adds up.
void run_suite(std::string_view tier, const std::vector<const Engine*>& engines, bool by_turns) {
    const fs::path suite = TALLOWIN_WASM_SPEC_WAST;
    ASSERT_TRUE(fs::is_directory(suite)) << suite << " is missing";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(suite))
        if (e.path().extension() == ".wast") files.push_back(e.path());
    // Directory order is unspecified. Sorting makes the pairing of files with engines, and the
    // order of the report, the same on each run over the same files.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no .wast files in " << suite;
    // Limits the run to one file, named without its extension. With `by_turns` that file gets
    // index 0 and so runs under the first engine alone.
    const char* only = std::getenv("WASM_SPEC_ONLY");
    if (only) std::erase_if(files, [&](const fs::path& p) { return p.stem().string() != only; });

    const fs::path converted = TALLOWIN_WASM_SPEC_JSON;
    // Jobs: (file, engine).
    std::vector<std::pair<size_t, size_t>> jobs;
    // By turns with two engines, file 0 goes to engine 0, file 1 to engine 1 and file 2 to engine
    // 0 again. Without it each file is paired with each engine, so 10 files make 20 jobs.
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t e = 0; e < engines.size(); ++e)
            if (!by_turns || e == i % engines.size()) jobs.emplace_back(i, e);
    // Sized before the threads start, so each job writes to a slot of its own and no lock is
    // needed.
    std::vector<FileResult> results(jobs.size());
    std::atomic<size_t> next{0};
    // hardware_concurrency() may return 0 when the number is unknown; the lower bound still gives
    // one thread.
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // The atomic increment hands each index to exactly one thread. A thread that draws an
            // index past the end stops, so slow files don't hold up the others.
            for (size_t i; (i = next++) < jobs.size();)
                results[i] = run_file(*engines[jobs[i].second], files[jobs[i].first], converted);
        });
    // The results may be read only after this, when no thread writes to them any more.
    for (auto& t : pool) t.join();

    int passed = 0, failed = 0, skipped = 0, simd_files = 0;
    // Goes by job and not by order of completion, so the report doesn't depend on timing.
    for (size_t j = 0; j < results.size(); ++j) {
        const FileResult& r = results[j];
        const Config& c = engines[jobs[j].second]->config();
        const char* mode = c.consume_fuel ? "metered" : "plain";
        if (r.simd) {
            ++simd_files;
            std::printf("%-40s %-8s skipped (SIMD): %d commands\n", r.name.c_str(), mode, r.skipped);
        } else {
            std::printf("%-40s %-8s %s %d/%d%s\n", r.name.c_str(), mode, r.failed ? "FAIL" : "ok  ", r.passed,
                        r.passed + r.failed, r.skipped ? fmt::format(" ({} text-only skipped)", r.skipped).c_str() : "");
            for (const auto& f : r.failures) std::printf("    %s\n", f.c_str());
        }
        passed += r.passed;
        failed += r.failed;
        skipped += r.skipped;
    }
    fmt::print("spec suite total, {} tier: {} files in {} runs ({}), {} commands passed, {} failed, {} skipped "
               "({} SIMD files left out)\n",
               tier, files.size(), jobs.size(), by_turns ? "plain and metered by turns" : "each plain and metered",
               passed, failed, skipped, simd_files);
    // The single verdict for all the files. Skipped commands are shown in the total but don't fail
    // the test.
    EXPECT_EQ(failed, 0);
}

} // namespace

TEST(SpecSuite, EveryFilePassesInterpreted) {
    // Half the files run with fuel, epochs and NaN canonicalisation on (the
    // kestrin engine's settings), half with the defaults.
    Engine plain(Config{.tier = Tier::Interpreter});
    Engine metered(Config{.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true,
                          .canonicalize_nans = true});
    // The plain engine comes first, so it gets the files with even positions in the sorted list.
    // Both engines outlive the call, which joins its threads before it returns.
    run_suite("interpreted", {&plain, &metered}, true);
}

// The compiled tier, every file both plain and metered.
TEST(SpecSuite, EveryFilePassesCompiled) {
    Engine plain(Config{.tier = Tier::Compiled});
    Engine metered(Config{.tier = Tier::Compiled, .consume_fuel = true, .epoch_interruption = true,
                          .canonicalize_nans = true});
    run_suite("compiled", {&plain, &metered}, false);
}
