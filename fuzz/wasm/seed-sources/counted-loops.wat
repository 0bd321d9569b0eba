;; Counted loops whose turns are known only as they start, charged there:
;; one stepping to a constant, one going on while below one (its start may
;; wrap past it), one to a limit in a slot, and one that may divide by zero.
;; `at` from the input's words moves the rows onto the memory's end, where
;; a turn faults.
(module
  (memory (export "mem") 1)
  (func (export "rows") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $p i32) (local $r i32)
    (local.set $r (i32.add (i32.and (local.get $n) (i32.const 7)) (i32.const 3)))
    (loop $row
      (local.set $j (i32.and (i32.shr_u (local.get $n) (i32.const 3)) (i32.const 15)))
      (loop $lane
        (local.set $p (i32.add (local.get $at) (i32.shl (local.get $j) (i32.const 3))))
        (f64.store (local.get $p) (f64.add (f64.load (local.get $p)) (f64.convert_i32_u (local.get $j))))
        (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 16))))
      (local.set $at (i32.add (local.get $at) (i32.const 128)))
      (br_if $row (local.tee $r (i32.sub (local.get $r) (i32.const 1)))))
    (local.get $at))
  (func (export "below") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $p i32) (local $r i32)
    (local.set $r (i32.add (i32.and (local.get $n) (i32.const 7)) (i32.const 3)))
    (loop $row
      (local.set $j (i32.sub (i32.mul (i32.and (local.get $r) (i32.const 3)) (i32.const 42)) (i32.const 8)))
      (loop $lane
        (local.set $p (i32.add (local.get $at) (local.get $j)))
        (i64.store offset=8 (local.get $p) (i64.add (i64.load offset=8 (local.get $p)) (i64.extend_i32_u (local.get $j))))
        (br_if $lane (i32.lt_u (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 124))))
      (local.set $at (i32.add (local.get $at) (i32.const 128)))
      (br_if $row (local.tee $r (i32.sub (local.get $r) (i32.const 1)))))
    (local.get $at))
  (func (export "to_slot") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $m i32) (local $acc i32)
    (local.set $m (i32.add (i32.and (local.get $n) (i32.const 31)) (i32.const 4)))
    (loop $lane
      (local.set $acc (i32.add (local.get $acc) (i32.load (i32.add (local.get $at) (i32.shl (local.get $j) (i32.const 2))))))
      (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (local.get $m))))
    (local.get $acc))
  (func (export "divides") (param $at i32) (param $n i32) (result i32) (local $j i32) (local $acc i32)
    (local.set $j (i32.and (local.get $n) (i32.const 7)))
    (loop $lane
      (local.set $acc (i32.add (local.get $acc)
        (i32.div_u (i32.load (i32.add (local.get $at) (i32.shl (local.get $j) (i32.const 2)))) (i32.shr_u (local.get $n) (i32.const 3)))))
      (br_if $lane (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 1))) (i32.const 32))))
    (local.get $acc)))
