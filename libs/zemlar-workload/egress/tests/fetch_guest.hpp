#pragma once
// The machine guest of the egress tests: every console exchange fetches the
// URL typed, with the hub's own header beside it, and shows the answer's
// body or the refusal.

#include <string>
#include <string_view>

namespace zemlar_workload::testing {

inline constexpr std::string_view kEgressGuestWorld = R"(
world egress-guest {
    import obrix:net/egress@0.1.0;
    use obrix:net/http@0.1.0.{request, response};
    use obrix:net/console@0.1.0.{frame};
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export handle: func(req: request) -> result<response, string>;
    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;
}
)";

// Every exchange fetches the URL typed on the console, with the hub's own
// header beside it, and shows the answer's body or the refusal.
inline const std::string kFetcherImports = R"(
  (import "obrix:net/egress@0.1.0" "fetch"
    (func $fetch (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
)";
// The console frame showing `len` bytes at `ptr`, and a boot that succeeds.
inline const std::string kEgressGuestFrame = R"(
  (func $frame (param $ptr i32) (param $len i32) (result i32)
    (i32.store8 (i32.const 32) (i32.const 0))
    (i32.store (i32.const 40) (local.get $ptr))
    (i32.store (i32.const 44) (local.get $len))
    (i64.store (i32.const 48) (i64.const 0))
    (i64.store (i32.const 56) (i64.const -1))
    (i32.const 32))
  (func (export "boot") (param i32 i32) (result i32)
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
)";
inline const std::string kFetcherBody = kEgressGuestFrame + R"(
  (data (i32.const 300) "GET")
  (data (i32.const 320) "x-obrixnet-owner")
  (data (i32.const 340) "me")
  (func (export "exchange") (param $in i32) (param $len i32) (param i64 i32 i32) (result i32)
    (i32.store (i32.const 360) (i32.const 320))
    (i32.store (i32.const 364) (i32.const 16))
    (i32.store (i32.const 368) (i32.const 340))
    (i32.store (i32.const 372) (i32.const 2))
    (call $fetch (local.get $in) (local.get $len) (i32.const 300) (i32.const 3) (i32.const 0) (i32.const 0)
                 (i32.const 360) (i32.const 1) (i32.const 0) (i32.const 0) (i32.const 400))
    (if (i32.load8_u (i32.const 400))
      (then (return (call $frame (i32.load (i32.const 404)) (i32.load (i32.const 408))))))
    (call $frame (i32.load (i32.const 416)) (i32.load (i32.const 420))))
)";

} // namespace zemlar_workload::testing
