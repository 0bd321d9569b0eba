;; Direct calls of small functions (no loop, no call, every charge made sure
;; of by their first test) from loops, which the caller's test makes sure
;; of and which enter the callee past its own test: a byte's class through
;; branches, one that loads and may fault past the memory's end, one that
;; may divide by zero, and a call in a loop's way on to a join. `at` and
;; `n` from the input's words move the scans onto the memory's end.
(module
  (memory (export "mem") 1)
  (func $class (param $c i32) (result i32)
    (if (result i32) (i32.lt_u (i32.sub (local.get $c) (i32.const 48)) (i32.const 10))
      (then (i32.const 1))
      (else
        (if (result i32) (i32.lt_u (i32.sub (i32.or (local.get $c) (i32.const 32)) (i32.const 97)) (i32.const 26))
          (then (i32.const 2))
          (else (select (i32.const 0) (i32.const 3) (i32.eq (local.get $c) (i32.const 32))))))))
  (func $peek (param $p i32) (result i32)
    (i32.add (i32.load8_u (local.get $p)) (i32.load8_u offset=1 (local.get $p))))
  (func $ratio (param $a i32) (param $b i32) (result i32)
    (if (result i32) (i32.gt_u (local.get $a) (i32.const 100))
      (then (i32.div_u (local.get $a) (local.get $b)))
      (else (i32.rem_u (local.get $b) (i32.add (local.get $a) (i32.const 1))))))
  (func (export "scan") (param $at i32) (param $n i32) (result i32) (local $i i32) (local $h i32) (local $s i32)
    (block $done
      (loop $byte
        (br_if $done (i32.ge_u (local.get $i) (i32.and (local.get $n) (i32.const 255))))
        (local.set $s (call $class (i32.load8_u (i32.add (local.get $at) (local.get $i)))))
        (if (i32.eq (local.get $s) (i32.const 3)) (then (br $done)))
        (local.set $h (i32.add (i32.mul (local.get $h) (i32.const 33)) (local.get $s)))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $byte)))
    (i32.add (local.get $h) (local.get $i)))
  (func (export "walk") (param $at i32) (param $n i32) (result i32) (local $i i32) (local $h i32)
    (loop $next
      (local.set $h (i32.xor (local.get $h) (call $peek (i32.add (local.get $at) (i32.shl (local.get $i) (i32.const 4))))))
      (if (i32.and (local.get $h) (i32.const 1)) (then (local.set $h (i32.add (local.get $h) (call $class (local.get $h))))))
      (br_if $next (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.and (local.get $n) (i32.const 63)))))
    (local.get $h))
  (func (export "divide") (param $a i32) (param $b i32) (result i32) (local $i i32) (local $h i32)
    (loop $next
      (local.set $h (i32.add (local.get $h) (call $ratio (i32.add (local.get $a) (local.get $i)) (i32.sub (local.get $b) (local.get $i)))))
      (br_if $next (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 40))))
    (local.get $h))
  (func (export "fill") (param $at i32) (param $n i32)
    (local $i i32)
    (loop $next
      (i32.store8 (i32.add (local.get $at) (local.get $i)) (i32.add (i32.const 32) (i32.and (i32.mul (local.get $i) (local.get $n)) (i32.const 95))))
      (br_if $next (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 300))))))
