;; clock-spin: `spin(n)` calls clock.now-ms n times and answers the sum, so
;; the cost of one host call can be measured from the guest's side.
(module
  (import "obrix:net/clock@0.1.0" "now-ms" (func $now (result i64)))
  (memory (export "memory") 1)
  (func (export "cabi_realloc") (param i32 i32 i32 i32) (result i32) (i32.const 4096))
  (func (export "spin") (param $n i32) (result i64)
    (local $sum i64)
    (block $done
      (loop $more
        (br_if $done (i32.eqz (local.get $n)))
        (local.set $sum (i64.add (local.get $sum) (call $now)))
        (local.set $n (i32.sub (local.get $n) (i32.const 1)))
        (br $more)))
    (local.get $sum)))
