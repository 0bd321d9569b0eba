;; Seed for the tier fuzzer: a caller holding values in many locals across
;; calls to a callee that clears many rarely used locals at entry.
(module
  (memory 1)
  (func $wide (param i32 i64) (result i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local f64) (local f64) (local f64) (local f64) (local i32) (local i32) (local i32) (local i32) (local i32) (local i32) (local i32) (local i32)
    local.get 0 i32.const 1 i32.and (if (then i64.const 1 local.set 2 i64.const 10 local.set 5 i64.const 19 local.set 8 i64.const 28 local.set 11 i64.const 37 local.set 14 i64.const 46 local.set 17 i64.const 55 local.set 20))
    local.get 0 local.get 1 i64.store offset=8
    local.get 0 i64.load offset=8 local.get 2 i64.add local.get 3 i64.add local.get 4 i64.add local.get 5 i64.add local.get 6 i64.add local.get 7 i64.add local.get 8 i64.add local.get 9 i64.add local.get 10 i64.add local.get 11 i64.add local.get 12 i64.add local.get 13 i64.add local.get 14 i64.add local.get 15 i64.add local.get 16 i64.add local.get 17 i64.add local.get 18 i64.add local.get 19 i64.add local.get 20 i64.add local.get 21 i64.add)
  (func (export "run") (param i32 i64) (result i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64) (local i64 i32)
    local.get 1 i64.const 0 i64.add local.set 2
    local.get 1 i64.const 1 i64.add local.set 3
    local.get 1 i64.const 2 i64.add local.set 4
    local.get 1 i64.const 3 i64.add local.set 5
    local.get 1 i64.const 4 i64.add local.set 6
    local.get 1 i64.const 5 i64.add local.set 7
    local.get 1 i64.const 6 i64.add local.set 8
    local.get 1 i64.const 7 i64.add local.set 9
    (loop $o
      local.get 11 local.get 1 call $wide
      local.get 2 i64.add
      local.get 3 i64.add
      local.get 4 i64.add
      local.get 5 i64.add
      local.get 6 i64.add
      local.get 7 i64.add
      local.get 8 i64.add
      local.get 9 i64.add
      local.get 10 i64.add local.set 10
      local.get 2 i64.const 3 i64.mul local.get 10 i64.xor local.set 2
      local.get 3 i64.const 4 i64.mul local.get 10 i64.xor local.set 3
      local.get 4 i64.const 5 i64.mul local.get 10 i64.xor local.set 4
      local.get 5 i64.const 6 i64.mul local.get 10 i64.xor local.set 5
      local.get 6 i64.const 7 i64.mul local.get 10 i64.xor local.set 6
      local.get 7 i64.const 8 i64.mul local.get 10 i64.xor local.set 7
      local.get 8 i64.const 9 i64.mul local.get 10 i64.xor local.set 8
      local.get 9 i64.const 10 i64.mul local.get 10 i64.xor local.set 9
      local.get 11 i32.const 1 i32.add local.tee 11 i32.const 30 i32.lt_u br_if $o)
    local.get 10))
