/*
 * Registers the base WASI interfaces on a component linker and turns each guest call into a call
 * on host objects. add_base_to_linker runs add_io first, because the clocks, cli and filesystem
 * steps reuse the resource types it returns. Each step opens an interface, registers or re-exports
 * its resources, builds the component types, then adds functions whose bodies find handles in the
 * run's table. Expected failures go back to the guest as result values, while bad handles and a
 * full table end the call with a trap. Registered bodies outlive the registration step, so they
 * capture type descriptions by value.
 */
#include "wasm/wasi/link.hpp"
#include "wasm/wasi/link_impl.hpp"

#include <string>
#include <utility>

namespace wasm::wasi {

namespace {

using namespace detail;

// ---- wasi:io ----

Result<IoTypes> add_io(canon::Linker& l, const WasiAccessor& access) {
    // Filled in step by step as resources are registered. Later lambdas copy the whole struct, so
    // a field has to be set before the first lambda that captures it is created.
    IoTypes t;
    WASI_TRY(error_if, open(l, kIoError, access));
    WASI_TRY(error_t, error_if.resource<IoError>("error"));
    t.error = error_t;
    WASM_CHECK(error_if.fn("[method]error.to-debug-string", ft({self(t.error)}, Type::string()),
                           [](WasiCtx& c, Params p) -> Ret {
                               // The lookup gives a shared pointer, or ends the call with a trap
                               // if this run does not hold the handle. The method bodies below
                               // start the same way.
                               WASI_TRY(e, get<IoError>(c, p[0]));
                               return some(Val::string(e->message));
                           }));

    WASI_TRY(poll_if, open(l, kIoPoll, access));
    WASI_TRY(pollable_t, poll_if.resource<Pollable>("pollable"));
    t.pollable = pollable_t;
    WASM_CHECK(poll_if.fn("[method]pollable.ready", ft({self(t.pollable)}, Type::bool_()),
                          [](WasiCtx& c, Params p) -> Ret {
                              WASI_TRY(pl, get<Pollable>(c, p[0]));
                              return some(Val::bool_(pl->ready()));
                          }));
    WASM_CHECK(poll_if.fn("[method]pollable.block", ft({self(t.pollable)}), [](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(pl, get<Pollable>(c, p[0]));
        // A failure while waiting ends the call, since the signature declares no result through
        // which the guest could see an error.
        WASM_CHECK(block(*pl));
        return none();
    }));
    WASM_CHECK(poll_if.fn("poll", ft({{"in", Type::list(Type::borrow(t.pollable))}}, Type::list(Type::u32())),
                          [](WasiCtx& c, Params p) -> Ret {
                              // poll_list works on raw pointers, so held keeps a shared owner of
                              // each pollable until the wait is over. Both vectors follow the
                              // order of the guest's list, and a handle listed twice takes two
                              // places.
                              std::vector<std::shared_ptr<Pollable>> held;
                              std::vector<Pollable*> list;
                              for (const Val& h : p[0].items()) {
                                  // An unknown handle anywhere in the list traps here, before any
                                  // waiting starts.
                                  WASI_TRY(pl, get<Pollable>(c, h));
                                  list.push_back(pl.get());
                                  held.push_back(std::move(pl));
                              }
                              // The numbers that come back are passed on unchanged as u32 values.
                              // They refer to places in list, which match places in the guest's
                              // argument only because the loop above adds exactly one pointer per
                              // handle.
                              WASI_TRY(ready, poll_list(list));
                              std::vector<Val> out;
                              for (uint32_t i : ready)
                                  out.push_back(Val::u32(i));
                              return some(Val::list(std::move(out)));
                          }));

    WASI_TRY(s, open(l, kIoStreams, access));
    // The streams interface exports the same error and pollable types that were registered above,
    // not new ones. A pollable from a stream can therefore be handed to poll, and a stream's error
    // to to-debug-string.
    WASM_CHECK(s.li.resource_type("error", t.error));
    WASM_CHECK(s.li.resource_type("pollable", t.pollable));
    WASI_TRY(input_t, s.resource<InputStream>("input-stream"));
    WASI_TRY(output_t, s.resource<OutputStream>("output-stream"));
    t.input = input_t;
    t.output = output_t;
    // Case order is part of the contract: last-operation-failed is case 0 and closed is case 1,
    // the numbers stream_error_val uses. This must be set before the factories below copy t,
    // because the result types and the error handles depend on it.
    t.stream_error = Type::variant({{"last-operation-failed", Type::own(t.error)}, {"closed", std::nullopt}});
    // The stream methods that can fail share three result shapes: bytes, a count, or nothing on
    // success, each with stream_error as the error side.
    Type read_result = Type::result(Type::list(Type::u8()), t.stream_error);
    Type count_result = Type::result(Type::u64(), t.stream_error);
    Type unit_result = Type::result(std::nullopt, t.stream_error);
    auto in_self = self(t.input), out_self = self(t.output);
    std::pair<std::string, Type> len{"len", Type::u64()};
    std::pair<std::string, Type> contents{"contents", Type::list(Type::u8())};

    using InFn = StreamResult<Bytes> (*)(InputStream&, uint64_t);
    // Makes a call body from a plain function pointer, so the blocking and non-blocking variants
    // share argument decoding and error mapping. Both the factory and the body copy t, because the
    // body runs long after add_io has returned. A lambda passed as f must capture nothing, or it
    // would not convert to the pointer type.
    auto reader = [t](InFn f) {
        return [t, f](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(in, get<InputStream>(c, p[0]));
            // stream_result sorts the outcome: bytes become an ok value, a closed or failed stream
            // becomes an err value, and a trap ends the call. For example, a read that yields 3
            // bytes returns ok with a 3-element list.
            return stream_result(c, t, f(*in, p[1].as_u64()), bytes_val);
        };
    };
    WASM_CHECK(s.fn("[method]input-stream.read", ft({in_self, len}, read_result),
                    reader([](InputStream& in, uint64_t n) { return in.read(n); })));
    WASM_CHECK(s.fn("[method]input-stream.blocking-read", ft({in_self, len}, read_result), reader(blocking_read)));
    using SkipFn = StreamResult<uint64_t> (*)(InputStream&, uint64_t);
    // Same scheme as reader, but the success value is the number of bytes skipped, so it is
    // wrapped by u64_val.
    auto skipper = [t](SkipFn f) {
        return [t, f](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(in, get<InputStream>(c, p[0]));
            return stream_result(c, t, f(*in, p[1].as_u64()), u64_val);
        };
    };
    WASM_CHECK(s.fn("[method]input-stream.skip", ft({in_self, len}, count_result),
                    skipper([](InputStream& in, uint64_t n) { return in.skip(n); })));
    WASM_CHECK(s.fn("[method]input-stream.blocking-skip", ft({in_self, len}, count_result), skipper(blocking_skip)));
    WASM_CHECK(s.fn("[method]input-stream.subscribe", ft({in_self}, Type::own(t.pollable)),
                    [t](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(in, get<InputStream>(c, p[0]));
                        // The stream itself acts as the pollable. The explicit Pollable argument
                        // makes the pointer convert to the base type before it enters the table;
                        // left to deduction, the entry would be pushed as an InputStream. The new
                        // handle refers to the same stream object, not to a copy.
                        WASI_TRY(h, own<Pollable>(c, t.pollable, in));
                        return some(std::move(h));
                    }));

    WASM_CHECK(s.fn("[method]output-stream.check-write", ft({out_self}, count_result),
                    [t](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(out, get<OutputStream>(c, p[0]));
                        // The count is what check_write reports at this moment, and a closed or
                        // failed stream comes back as the err side.
                        return stream_result(c, t, out->check_write(), u64_val);
                    }));
    using WriteFn = StreamResult<void> (*)(OutputStream&, std::span<const uint8_t>);
    // Body factory for the writes. The bytes are passed as a span, so f gets a view of the
    // argument rather than a vector of its own.
    auto writer = [t](WriteFn f) {
        return [t, f](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(out, get<OutputStream>(c, p[0]));
            // The 0 only fills the place of the success mapper. With a void result stream_result
            // never calls it, so any value would compile.
            return stream_result(c, t, f(*out, p[1].as_bytes()), 0);
        };
    };
    WASM_CHECK(s.fn("[method]output-stream.write", ft({out_self, contents}, unit_result),
                    writer([](OutputStream& o, std::span<const uint8_t> b) { return o.write(b); })));
    WASM_CHECK(s.fn("[method]output-stream.blocking-write-and-flush", ft({out_self, contents}, unit_result),
                    writer(blocking_write_and_flush)));
    using FlushFn = StreamResult<void> (*)(OutputStream&);
    auto flusher = [t](FlushFn f) {
        return [t, f](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(out, get<OutputStream>(c, p[0]));
            return stream_result(c, t, f(*out), 0);
        };
    };
    WASM_CHECK(s.fn("[method]output-stream.flush", ft({out_self}, unit_result),
                    flusher([](OutputStream& o) { return o.flush(); })));
    WASM_CHECK(s.fn("[method]output-stream.blocking-flush", ft({out_self}, unit_result), flusher(blocking_flush)));
    WASM_CHECK(s.fn("[method]output-stream.subscribe", ft({out_self}, Type::own(t.pollable)),
                    [t](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(out, get<OutputStream>(c, p[0]));
                        // As for input streams, the output stream is pushed again under its
                        // Pollable base, giving the guest a second handle to one object.
                        WASI_TRY(h, own<Pollable>(c, t.pollable, out));
                        return some(std::move(h));
                    }));
    using ZeroFn = StreamResult<void> (*)(OutputStream&, uint64_t);
    // Takes a length instead of a buffer, so the guest can ask for a run of zeroes without passing
    // the bytes.
    auto zeroer = [t](ZeroFn f) {
        return [t, f](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(out, get<OutputStream>(c, p[0]));
            return stream_result(c, t, f(*out, p[1].as_u64()), 0);
        };
    };
    WASM_CHECK(s.fn("[method]output-stream.write-zeroes", ft({out_self, len}, unit_result), zeroer(write_zeroes)));
    WASM_CHECK(s.fn("[method]output-stream.blocking-write-zeroes-and-flush", ft({out_self, len}, unit_result),
                    zeroer(blocking_write_zeroes_and_flush)));
    using SpliceFn = StreamResult<uint64_t> (*)(OutputStream&, InputStream&, uint64_t);
    // The method belongs to the output stream, so p[0] is the destination, p[1] the source and
    // p[2] the length limit. Both lookups must succeed before any data moves, and the two shared
    // pointers keep both streams alive during the call.
    auto splicer = [t](SpliceFn f) {
        return [t, f](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(out, get<OutputStream>(c, p[0]));
            WASI_TRY(in, get<InputStream>(c, p[1]));
            return stream_result(c, t, f(*out, *in, p[2].as_u64()), u64_val);
        };
    };
    // The source is borrowed: the guest keeps its input-stream handle and can go on reading from
    // it after the splice.
    std::pair<std::string, Type> src{"src", Type::borrow(t.input)};
    WASM_CHECK(s.fn("[method]output-stream.splice", ft({out_self, src, len}, count_result), splicer(splice)));
    WASM_CHECK(s.fn("[method]output-stream.blocking-splice", ft({out_self, src, len}, count_result),
                    splicer(blocking_splice)));
    // The caller passes this on to the other registration steps, so that all of them name the same
    // four resources and the same error type.
    return t;
}

// ---- wasi:clocks and wasi:random ----

Result<void> add_clocks_random(canon::Linker& l, const WasiAccessor& access, const IoTypes& t) {
    // The clock bodies ignore the context, yet the wrapper in Iface::fn still looks it up first. A
    // store without a WASI context therefore traps even on a plain time query.
    WASI_TRY(wall, open(l, "wasi:clocks/wall-clock@0.2.12", access));
    WASM_CHECK(wall.fn("now", ft({}, datetime_type()), [](WasiCtx&, Params) { return some(datetime_val(wall_now())); }));
    WASM_CHECK(wall.fn("resolution", ft({}, datetime_type()),
                       [](WasiCtx&, Params) { return some(datetime_val(wall_resolution())); }));

    WASI_TRY(mono, open(l, "wasi:clocks/monotonic-clock@0.2.12", access));
    // Needed before the two subscribe functions, whose results are owned handles of this very
    // type; with a separate type, poll would not accept them.
    WASM_CHECK(mono.li.resource_type("pollable", t.pollable));
    WASM_CHECK(mono.fn("now", ft({}, Type::u64()), [](WasiCtx&, Params) { return some(Val::u64(monotonic_now())); }));
    WASM_CHECK(mono.fn("resolution", ft({}, Type::u64()),
                       [](WasiCtx&, Params) { return some(Val::u64(monotonic_resolution())); }));
    // The argument goes unchanged to subscribe_instant, which takes a point on the monotonic
    // clock. The next function names its parameter "when" as well, but passes it on as a length of
    // time from the call.
    WASM_CHECK(mono.fn("subscribe-instant", ft({{"when", Type::u64()}}, Type::own(t.pollable)),
                       [t](WasiCtx& c, Params p) -> Ret {
                           WASI_TRY(h, own(c, t.pollable, subscribe_instant(p[0].as_u64())));
                           return some(std::move(h));
                       }));
    WASM_CHECK(mono.fn("subscribe-duration", ft({{"when", Type::u64()}}, Type::own(t.pollable)),
                       [t](WasiCtx& c, Params p) -> Ret {
                           WASI_TRY(h, own(c, t.pollable, subscribe_duration(p[0].as_u64())));
                           return some(std::move(h));
                       }));

    WASI_TRY(random, open(l, "wasi:random/random@0.2.12", access));
    WASM_CHECK(random.fn("get-random-bytes", ft({{"len", Type::u64()}}, Type::list(Type::u8())),
                         [](WasiCtx&, Params p) -> Ret {
                             // The signature has no error case, so a failure to produce the bytes
                             // ends the call instead of returning a shorter list.
                             WASI_TRY(b, random_bytes(p[0].as_u64()));
                             return some(Val::bytes(std::move(b)));
                         }));
    WASM_CHECK(random.fn("get-random-u64", ft({}, Type::u64()), [](WasiCtx&, Params) { return some(Val::u64(random_u64())); }));

    // Unlike the functions above, these draw from a generator held in the run's context. Its state
    // belongs to that context, so calls to the bytes and u64 functions work on the same generator.
    WASI_TRY(insecure, open(l, "wasi:random/insecure@0.2.12", access));
    WASM_CHECK(insecure.fn("get-insecure-random-bytes", ft({{"len", Type::u64()}}, Type::list(Type::u8())),
                           [](WasiCtx& c, Params p) -> Ret {
                               WASI_TRY(b, c.insecure_random().bytes(p[0].as_u64()));
                               return some(Val::bytes(std::move(b)));
                           }));
    WASM_CHECK(insecure.fn("get-insecure-random-u64", ft({}, Type::u64()),
                           [](WasiCtx& c, Params) { return some(Val::u64(c.insecure_random().next_u64())); }));

    WASI_TRY(seed, open(l, "wasi:random/insecure-seed@0.2.12", access));
    // Both halves come from one seed() call and are returned as a two-part tuple, in the order
    // they were given.
    WASM_CHECK(seed.fn("insecure-seed", ft({}, Type::tuple({Type::u64(), Type::u64()})), [](WasiCtx& c, Params) {
        auto [a, b] = c.insecure_random().seed();
        return some(Val::tuple({Val::u64(a), Val::u64(b)}));
    }));
    return {};
}

// ---- wasi:cli ----

Result<void> add_cli(canon::Linker& l, const WasiAccessor& access, const IoTypes& t) {
    WASI_TRY(env, open(l, "wasi:cli/environment@0.2.12", access));
    // The list is built afresh from the run's configuration on each call, so one linker can serve
    // runs with different variables. An empty environment gives an empty list, not an error.
    WASM_CHECK(env.fn("get-environment", ft({}, Type::list(Type::tuple({Type::string(), Type::string()}))),
                      [](WasiCtx& c, Params) {
                          std::vector<Val> out;
                          for (const auto& [k, v] : c.config().env)
                              out.push_back(Val::tuple({Val::string(k), Val::string(v)}));
                          return some(Val::list(std::move(out)));
                      }));
    WASM_CHECK(env.fn("get-arguments", ft({}, Type::list(Type::string())), [](WasiCtx& c, Params) {
        std::vector<Val> out;
        for (const auto& a : c.config().args)
            out.push_back(Val::string(a));
        return some(Val::list(std::move(out)));
    }));
    // A missing directory in the configuration becomes the option's none case. Val::none() is a
    // value the guest receives, unlike the helper none(), which means that a function has no
    // result.
    WASM_CHECK(env.fn("initial-cwd", ft({}, Type::option(Type::string())), [](WasiCtx& c, Params) {
        const auto& cwd = c.config().initial_cwd;
        return some(cwd ? Val::some(Val::string(*cwd)) : Val::none());
    }));

    WASI_TRY(exit_if, open(l, "wasi:cli/exit@0.2.12", access));
    WASM_CHECK(exit_if.fn("exit", ft({{"status", Type::result(std::nullopt, std::nullopt)}}),
                          [](WasiCtx& c, Params p) -> Ret {
                              // Exit leaves through the error path: whatever c.exit returns is
                              // sent up as the call's error, so control does not go back to the
                              // guest. The status is a result without payloads, where case 0 (ok)
                              // gives code 0 and case 1 (err) gives code 1.
                              return std::unexpected(c.exit(p[0].discriminant() == 0 ? 0 : 1));
                          }));
    WASM_CHECK(exit_if.fn("exit-with-code", ft({{"status-code", Type::u8()}}), [](WasiCtx& c, Params p) -> Ret {
        // Here the guest picks the code itself. The mask keeps it within 0 to 255, matching the
        // declared u8: 3 stays 3, and a wider value such as 259 would also become 3.
        return std::unexpected(c.exit(p[0].as_u32() & 0xff));
    }));

    // One row per standard stream. input selects the resource type, and which selects the
    // configured stream at call time.
    struct Std {
        const char* iface;
        const char* fn;
        bool input;
        int which;
    };
    for (const Std& s : {Std{"wasi:cli/stdin@0.2.12", "get-stdin", true, 0},
                         Std{"wasi:cli/stdout@0.2.12", "get-stdout", false, 1},
                         Std{"wasi:cli/stderr@0.2.12", "get-stderr", false, 2}}) {
        WASI_TRY(li, open(l, s.iface, access));
        const ResourceType& rt = s.input ? t.input : t.output;
        // Each of the three interfaces must export the stream type it returns, and it has to be
        // the one from wasi:io so that the stream methods accept the handle.
        WASM_CHECK(li.li.resource_type(s.input ? "input-stream" : "output-stream", rt));
        // Copied into a local so that the body captures a plain number rather than a reference to
        // a table row that is gone after the loop. Capturing rt by value likewise copies the type,
        // not the reference.
        int which = s.which;
        WASM_CHECK(li.fn(s.fn, ft({}, Type::own(rt)), [rt, which](WasiCtx& c, Params) -> Ret {
            const WasiConfig& cfg = c.config();
            // Each call puts a new handle to the same configured stream into the table. A guest
            // that asks for stdout twice gets two handles, and writes through either reach one
            // stream.
            Result<Val> h = which == 0   ? own(c, rt, cfg.stdin_stream)
                            : which == 1 ? own(c, rt, cfg.stdout_stream)
                                         : own(c, rt, cfg.stderr_stream);
            if (!h)
                return std::unexpected(std::move(h).error());
            return some(std::move(*h));
        }));
    }

    // Runs never have a terminal: the resources exist for the types, the getters answer none.
    struct TerminalInput {};
    // A separate empty type from TerminalInput, so that the two resources are registered under
    // different C++ types.
    struct TerminalOutput {};
    WASI_TRY(tin, open(l, "wasi:cli/terminal-input@0.2.12", access));
    WASI_TRY(tin_t, tin.resource<TerminalInput>("terminal-input"));
    WASI_TRY(tout, open(l, "wasi:cli/terminal-output@0.2.12", access));
    WASI_TRY(tout_t, tout.resource<TerminalOutput>("terminal-output"));
    struct Term {
        const char* iface;
        const char* fn;
        bool input;
    };
    // The three getters differ only in name and resource type. They need the terminal types
    // registered above, because an option of an owned handle must name its resource even when the
    // answer is none.
    for (const Term& s : {Term{"wasi:cli/terminal-stdin@0.2.12", "get-terminal-stdin", true},
                          Term{"wasi:cli/terminal-stdout@0.2.12", "get-terminal-stdout", false},
                          Term{"wasi:cli/terminal-stderr@0.2.12", "get-terminal-stderr", false}}) {
        WASI_TRY(li, open(l, s.iface, access));
        const ResourceType& rt = s.input ? tin_t : tout_t;
        WASM_CHECK(li.li.resource_type(s.input ? "terminal-input" : "terminal-output", rt));
        WASM_CHECK(li.fn(s.fn, ft({}, Type::option(Type::own(rt))), [](WasiCtx&, Params) { return some(Val::none()); }));
    }
    return {};
}

// ---- wasi:filesystem ----

const char* fs_code_name(FsErrorCode c) { return describe(c); }

// Types that several filesystem functions share. They are built once in add_filesystem; the bodies
// that hand out descriptors or directory streams keep a copy for the resource types.
struct FsTypes {
    ResourceType descriptor, dir_stream;
    Type error_code, descriptor_type, descriptor_flags, path_flags, open_flags, stat, new_timestamp, entry,
        hash, advice;
};

// For bodies that cannot use code_result because their success path must first create a handle,
// which may itself trap.
Val fs_err(FsErrorCode c) { return code_err(c); }

// Any of the three file times may be unknown. That is reported as none rather than as a zero time,
// which would be a real date.
Val opt_datetime(const std::optional<Datetime>& d) { return d ? Val::some(datetime_val(*d)) : Val::none(); }

// Record values carry no field names, so the order here must match the fields of t.stat in
// add_filesystem. Swapping link count and size, for example, would still have matching types and
// quietly give wrong numbers.
Val stat_val(const DescriptorStat& s) {
    return Val::record({Val::enum_(uint32_t(s.type)), Val::u64(s.link_count), Val::u64(s.size),
                        opt_datetime(s.data_access), opt_datetime(s.data_modification), opt_datetime(s.status_change)});
}

// Turns the new-timestamp variant into the host form by casting the case number, so Kind must list
// its cases in the variant's order: no-change 0, now 1, timestamp 2. Only case 2 carries a time;
// for the others the field at keeps its default.
NewTimestamp timestamp_of(const Val& v) {
    NewTimestamp t;
    t.kind = NewTimestamp::Kind(v.discriminant());
    if (t.kind == NewTimestamp::Kind::Timestamp && v.payload())
        t.at = datetime_of(*v.payload());
    return t;
}

// Lower half first, as in the t.hash record type.
Val hash_val(MetadataHash h) { return Val::record({Val::u64(h.lower), Val::u64(h.upper)}); }

Result<void> add_filesystem(canon::Linker& l, const WasiAccessor& access, const IoTypes& io) {
    WASI_TRY(f, open(l, kFsTypes, access));
    // Via-stream functions return io streams and filesystem-error-code takes an io error, so this
    // interface has to export the types add_io registered under their usual names.
    for (auto [name, rt] : {std::pair{"input-stream", io.input}, std::pair{"output-stream", io.output},
                            std::pair{"error", io.error}})
        WASM_CHECK(f.li.resource_type(name, rt));
    FsTypes t;
    WASI_TRY(desc_t, f.resource<Descriptor>("descriptor"));
    WASI_TRY(dirs_t, f.resource<DirectoryEntryStream>("directory-entry-stream"));
    t.descriptor = desc_t;
    t.dir_stream = dirs_t;
    // Builds 37 labels by asking for the name of codes 0 to 36. Errors are later sent as the bare
    // number of the enum, so label i must describe code i; a new code means raising this count
    // too.
    t.error_code = enum_type<FsErrorCode, 37>(FsErrorCode{}, fs_code_name);
    // The label order must follow DescriptorType, because stat, get-type and directory entries
    // send the enum's number. A value of 3 reaches the guest as "directory".
    t.descriptor_type = Type::enum_({"unknown", "block-device", "character-device", "directory", "fifo",
                                     "symbolic-link", "regular-file", "socket"});
    // Labels map to bits from the lowest up: read is 1, write is 2, and mutate-directory, the
    // sixth, is 32. A descriptor open for reading and writing reports 3. Six labels fit the
    // uint8_t used by get-flags and open-at.
    t.descriptor_flags = Type::flags({"read", "write", "file-integrity-sync", "data-integrity-sync",
                                      "requested-write-sync", "mutate-directory"});
    t.path_flags = Type::flags({"symlink-follow"});
    // Same bit rule: create is 1, directory 2, exclusive 4, truncate 8. A guest asking for create
    // and truncate sends 9.
    t.open_flags = Type::flags({"create", "directory", "exclusive", "truncate"});
    Type odt = Type::option(datetime_type());
    t.stat = Type::record({{"type", t.descriptor_type}, {"link-count", Type::u64()}, {"size", Type::u64()},
                           {"data-access-timestamp", odt}, {"data-modification-timestamp", odt},
                           {"status-change-timestamp", odt}});
    // The case order is the one timestamp_of relies on when it casts the case number.
    t.new_timestamp = Type::variant({{"no-change", std::nullopt}, {"now", std::nullopt}, {"timestamp", datetime_type()}});
    t.entry = Type::record({{"type", t.descriptor_type}, {"name", Type::string()}});
    t.hash = Type::record({{"lower", Type::u64()}, {"upper", Type::u64()}});
    // The advise body casts the case number straight to Advice, so both lists must keep one order.
    t.advice = Type::enum_({"normal", "sequential", "random", "will-need", "dont-need", "no-reuse"});

    // Pairs a success type with the shared error code. It captures by reference and is used only
    // while registering; call bodies must not capture it, since t is gone by the time they run.
    auto res = [&](std::optional<Type> ok) { return Type::result(std::move(ok), t.error_code); };
    auto me = self(t.descriptor);
    std::pair<std::string, Type> path{"path", Type::string()};
    std::pair<std::string, Type> pflags{"path-flags", t.path_flags};
    std::pair<std::string, Type> offset{"offset", Type::u64()};
    // Shorthand for the descriptor lookup. It captures nothing, so each body can hold its own copy
    // at no cost.
    auto d = [](WasiCtx& c, const Val& v) { return get<Descriptor>(c, v); };
    // Adds the method prefix that ties a function to the descriptor resource. The string returned
    // is a temporary that lives until the end of the registering expression.
    auto m = [](std::string_view n) { return "[method]descriptor." + std::string(n); };

    WASM_CHECK(f.fn(m("read-via-stream"), ft({me, offset}, res(Type::own(io.input))), [d, io](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        auto s = x->read_via_stream(p[1].as_u64());
        // Two kinds of failure are kept apart here. A filesystem error is a normal answer the
        // guest can handle, while a bad handle above or a full table below traps.
        if (!s)
            return some(fs_err(s.error()));
        WASI_TRY(h, own(c, io.input, std::move(*s)));
        return some(Val::ok(std::move(h)));
    }));
    // Shared by the write and append variants. Appending takes no offset, so p holds just the
    // descriptor there, and p[1] may be read only on the write side; the conditional evaluates one
    // side alone.
    auto out_stream = [d, io](bool append) {
        return [d, io, append](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(x, d(c, p[0]));
            auto s = append ? x->append_via_stream() : x->write_via_stream(p[1].as_u64());
            if (!s)
                return some(fs_err(s.error()));
            WASI_TRY(h, own(c, io.output, std::move(*s)));
            return some(Val::ok(std::move(h)));
        };
    };
    WASM_CHECK(f.fn(m("write-via-stream"), ft({me, offset}, res(Type::own(io.output))), out_stream(false)));
    WASM_CHECK(f.fn(m("append-via-stream"), ft({me}, res(Type::own(io.output))), out_stream(true)));
    WASM_CHECK(f.fn(m("advise"), ft({me, offset, {"length", Type::u64()}, {"advice", t.advice}}, res(std::nullopt)),
                    [d](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(x, d(c, p[0]));
                        // Errors come back as a WASI error code. The trailing 0 is the unused
                        // mapper for a void success, as in the other calls below that return
                        // nothing.
                        return code_result(x->advise(p[1].as_u64(), p[2].as_u64(), Advice(p[3].discriminant())), 0);
                    }));
    WASM_CHECK(f.fn(m("sync-data"), ft({me}, res(std::nullopt)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->sync_data(), 0);
    }));
    WASM_CHECK(f.fn(m("get-flags"), ft({me}, res(t.descriptor_flags)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->get_flags(), [](uint8_t b) { return Val::flags(b); });
    }));
    WASM_CHECK(f.fn(m("get-type"), ft({me}, res(t.descriptor_type)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->get_type(), [](DescriptorType ty) { return Val::enum_(uint32_t(ty)); });
    }));
    WASM_CHECK(f.fn(m("set-size"), ft({me, {"size", Type::u64()}}, res(std::nullopt)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->set_size(p[1].as_u64()), 0);
    }));
    WASM_CHECK(f.fn(m("set-times"),
                    ft({me, {"data-access-timestamp", t.new_timestamp}, {"data-modification-timestamp", t.new_timestamp}},
                       res(std::nullopt)),
                    [d](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(x, d(c, p[0]));
                        // The two times are decoded independently, so a guest can set one and
                        // leave the other at no-change.
                        return code_result(x->set_times(timestamp_of(p[1]), timestamp_of(p[2])), 0);
                    }));
    // The guest passes length before offset, and the host's read takes them in the same order.
    // Both are u64, so swapping them would compile without warning and read the wrong range.
    WASM_CHECK(f.fn(m("read"), ft({me, {"length", Type::u64()}, offset}, res(Type::tuple({Type::list(Type::u8()), Type::bool_()}))),
                    [d](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(x, d(c, p[0]));
                        // The pair's first part becomes the byte list, moved rather than copied,
                        // and the bool follows it in the tuple.
                        return code_result(x->read(p[1].as_u64(), p[2].as_u64()), [](std::pair<Bytes, bool> r) {
                            return Val::tuple({Val::bytes(std::move(r.first)), Val::bool_(r.second)});
                        });
                    }));
    WASM_CHECK(f.fn(m("write"), ft({me, {"buffer", Type::list(Type::u8())}, offset}, res(Type::u64())),
                    [d](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(x, d(c, p[0]));
                        // Success carries the count the host reports, so the guest has to look at
                        // it instead of assuming that the whole buffer was written.
                        return code_result(x->write(p[1].as_bytes(), p[2].as_u64()), u64_val);
                    }));
    WASM_CHECK(f.fn(m("read-directory"), ft({me}, res(Type::own(t.dir_stream))), [d, t](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        auto s = x->read_directory();
        if (!s)
            return some(fs_err(s.error()));
        // own deduces its resource type from a shared_ptr, so the stream is converted explicitly
        // first. The entries are then read through the new handle with read-directory-entry.
        WASI_TRY(h, own(c, t.dir_stream, std::shared_ptr<DirectoryEntryStream>(std::move(*s))));
        return some(Val::ok(std::move(h)));
    }));
    WASM_CHECK(f.fn(m("sync"), ft({me}, res(std::nullopt)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->sync(), 0);
    }));
    WASM_CHECK(f.fn(m("create-directory-at"), ft({me, path}, res(std::nullopt)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->create_directory_at(p[1].as_string()), 0);
    }));
    WASM_CHECK(f.fn(m("stat"), ft({me}, res(t.stat)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->stat(), stat_val);
    }));
    WASM_CHECK(f.fn(m("stat-at"), ft({me, pflags, path}, res(t.stat)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        // path-flags has a single label, so the bits are 0 or 1 and the narrowing to uint8_t loses
        // nothing.
        return code_result(x->stat_at(uint8_t(p[1].flag_bits()), p[2].as_string()), stat_val);
    }));
    WASM_CHECK(f.fn(m("set-times-at"),
                    ft({me, pflags, path, {"data-access-timestamp", t.new_timestamp},
                        {"data-modification-timestamp", t.new_timestamp}},
                       res(std::nullopt)),
                    [d](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(x, d(c, p[0]));
                        return code_result(x->set_times_at(uint8_t(p[1].flag_bits()), p[2].as_string(),
                                                         timestamp_of(p[3]), timestamp_of(p[4])),
                                         0);
                    }));
    WASM_CHECK(f.fn(m("link-at"),
                    ft({me, {"old-path-flags", t.path_flags}, {"old-path", Type::string()},
                        {"new-descriptor", Type::borrow(t.descriptor)}, {"new-path", Type::string()}},
                       res(std::nullopt)),
                    [d](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(x, d(c, p[0]));
                        // The target directory is a second borrowed descriptor. It is looked up
                        // before the operation, so a bad second handle traps with nothing changed
                        // on disk, and y keeps it alive during the call.
                        WASI_TRY(y, d(c, p[3]));
                        return code_result(x->link_at(uint8_t(p[1].flag_bits()), p[2].as_string(), *y, p[4].as_string()), 0);
                    }));
    WASM_CHECK(f.fn(m("open-at"),
                    ft({me, pflags, path, {"open-flags", t.open_flags}, {"flags", t.descriptor_flags}},
                       res(Type::own(t.descriptor))),
                    [d, t](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(x, d(c, p[0]));
                        // Three flag sets of the same C++ type follow one another around the path:
                        // path flags, then open flags, then descriptor flags. The compiler cannot
                        // catch a swap, so the order must be kept by hand.
                        auto r = x->open_at(uint8_t(p[1].flag_bits()), p[2].as_string(), uint8_t(p[3].flag_bits()),
                                            uint8_t(p[4].flag_bits()));
                        if (!r)
                            return some(fs_err(r.error()));
                        // The opened file or directory gets its own handle and the parent stays
                        // open. If the table is full the call traps, even though the open itself
                        // succeeded.
                        WASI_TRY(h, own(c, t.descriptor, std::move(*r)));
                        return some(Val::ok(std::move(h)));
                    }));
    WASM_CHECK(f.fn(m("readlink-at"), ft({me, path}, res(Type::string())), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->readlink_at(p[1].as_string()), [](std::string s) { return Val::string(std::move(s)); });
    }));
    WASM_CHECK(f.fn(m("remove-directory-at"), ft({me, path}, res(std::nullopt)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->remove_directory_at(p[1].as_string()), 0);
    }));
    WASM_CHECK(f.fn(m("rename-at"),
                    ft({me, {"old-path", Type::string()}, {"new-descriptor", Type::borrow(t.descriptor)},
                        {"new-path", Type::string()}},
                       res(std::nullopt)),
                    [d](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(x, d(c, p[0]));
                        // Source and target may lie under different descriptors: the old path is
                        // resolved from x and the new one from y. The same handle may be given for
                        // both.
                        WASI_TRY(y, d(c, p[2]));
                        return code_result(x->rename_at(p[1].as_string(), *y, p[3].as_string()), 0);
                    }));
    WASM_CHECK(f.fn(m("symlink-at"), ft({me, {"old-path", Type::string()}, {"new-path", Type::string()}}, res(std::nullopt)),
                    [d](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(x, d(c, p[0]));
                        // The old path is the link's content and the new path is where the link is
                        // made, in the order the guest gives them.
                        return code_result(x->symlink_at(p[1].as_string(), p[2].as_string()), 0);
                    }));
    WASM_CHECK(f.fn(m("unlink-file-at"), ft({me, path}, res(std::nullopt)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->unlink_file_at(p[1].as_string()), 0);
    }));
    WASM_CHECK(f.fn(m("is-same-object"), ft({me, {"other", Type::borrow(t.descriptor)}}, Type::bool_()),
                    [d](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(x, d(c, p[0]));
                        WASI_TRY(y, d(c, p[1]));
                        // Returns a plain bool with no error side, so the only failures are
                        // handles that this run does not hold.
                        return some(Val::bool_(x->is_same_object(*y)));
                    }));
    WASM_CHECK(f.fn(m("metadata-hash"), ft({me}, res(t.hash)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->metadata_hash(), hash_val);
    }));
    WASM_CHECK(f.fn(m("metadata-hash-at"), ft({me, pflags, path}, res(t.hash)), [d](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, d(c, p[0]));
        return code_result(x->metadata_hash_at(uint8_t(p[1].flag_bits()), p[2].as_string()), hash_val);
    }));
    WASM_CHECK(f.fn("[method]directory-entry-stream.read-directory-entry",
                    ft({self(t.dir_stream)}, res(Type::option(t.entry))), [](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(s, get<DirectoryEntryStream>(c, p[0]));
                        // There are three outcomes: an error code, ok with an entry, or ok with
                        // none when the stream has no entry to give. The end of a listing is thus
                        // not an error. The record order, type then name, matches t.entry.
                        return code_result(s->next(), [](std::optional<DirectoryEntry> e) {
                            if (!e)
                                return Val::none();
                            return Val::some(Val::record({Val::enum_(uint32_t(e->type)), Val::string(std::move(e->name))}));
                        });
                    }));
    // Lets a guest ask for the filesystem code behind a stream failure. A failed read returns
    // last-operation-failed with an io error handle; passing that handle here gives the code if
    // the error carries one, and none otherwise.
    WASM_CHECK(f.fn("filesystem-error-code", ft({{"err", Type::borrow(io.error)}}, Type::option(t.error_code)),
                    [](WasiCtx& c, Params p) -> Ret {
                        WASI_TRY(e, get<IoError>(c, p[0]));
                        return some(e->fs_code ? Val::some(Val::enum_(uint32_t(*e->fs_code))) : Val::none());
                    }));

    WASI_TRY(pre, open(l, "wasi:filesystem/preopens@0.2.12", access));
    // The preopened directories are ordinary descriptors, so this must be the type registered
    // above for the descriptor methods to work on them.
    WASM_CHECK(pre.li.resource_type("descriptor", t.descriptor));
    WASM_CHECK(pre.fn("get-directories", ft({}, Type::list(Type::tuple({Type::own(t.descriptor), Type::string()}))),
                      [t](WasiCtx& c, Params) -> Ret {
                          std::vector<Val> out;
                          // Every call creates a new handle for each configured directory and
                          // pairs it with the path the guest knows it by. The guest owns these
                          // handles, and a repeated call shares the directory objects but not the
                          // handles.
                          for (const Preopen& po : c.config().preopens) {
                              WASI_TRY(h, own(c, t.descriptor, po.dir));
                              out.push_back(Val::tuple({std::move(h), Val::string(po.guest_path)}));
                          }
                          return some(Val::list(std::move(out)));
                      }));
    return {};
}

} // namespace

// Suits stores that hold the context directly. A host that keeps the context inside a larger
// object supplies its own accessor instead.
WasiAccessor store_data_accessor() {
    return [](wasm::Store& s) { return s.data<WasiCtx>(); };
}

// add_io must run first because the other three steps need its types; those three do not depend on
// one another. Each opened interface keeps its own copy of the accessor, so the argument need not
// outlive this call. A failure stops the sequence, and what was registered before it stays in the
// linker.
Result<void> add_base_to_linker(canon::Linker& linker, WasiAccessor access) {
    WASI_TRY(io, add_io(linker, access));
    WASM_CHECK(add_clocks_random(linker, access, io));
    WASM_CHECK(add_cli(linker, access, io));
    WASM_CHECK(add_filesystem(linker, access, io));
    return {};
}

} // namespace wasm::wasi
