;; f64 ops whose right operand a load just before gives, which the compiled
;; tier makes read memory itself: sums, differences, products and quotients
;; of a running value and an array's elements, one into the slot it loaded
;; into, one whose loaded value is read again after (which keeps its load),
;; and a loaded left operand; a column loop turned around as clang writes
;; it (the test at its head leaves at the limit, a block after it steps and
;; branches back), whose accesses add their constants in the instruction;
;; and shortest paths through a row, its row offsets kept in registers for
;; the inner loop. `$base` moves the arrays, past the memory's end where a
;; turn traps, and `$n` is added into the data.
(module
  (memory (export "mem") 1)
  (data (i32.const 0) "\00\00\00\00\00\00\f8\3f\00\00\00\00\00\00\04\c0\9a\99\99\99\99\99\b9\3f\00\00\00\00\00\00\f0\7f\00\00\00\00\00\00\f8\7f\00\00\00\00\00\00\00\80\01\00\00\00\00\00\00\00\00\00\00\00\00\00\24\40")
  (func (export "ops") (param $base i32) (param $n i32) (result f64)
    (local $j i32) (local $s f64) (local $t f64)
    (f64.store (i32.const 64) (f64.convert_i32_s (local.get $n)))
    (loop $l
      (local.set $s (f64.add (local.get $s) (f64.load (i32.add (local.get $j) (i32.const 8)))))
      (local.set $s (f64.sub (local.get $s) (f64.load offset=16 (local.get $j))))
      (local.set $t (f64.mul (local.get $s) (f64.load (i32.add (local.get $j) (i32.const 24)))))
      (local.set $s (f64.div (local.get $t) (f64.load offset=32 (local.get $j))))
      (local.set $t (f64.load (i32.add (local.get $j) (i32.const 40))))
      (local.set $s (f64.add (local.get $s) (f64.mul (local.get $t) (local.get $t))))
      (local.set $s (f64.sub (f64.load (i32.add (local.get $j) (i32.const 48))) (local.get $s)))
      (f64.store (i32.add (local.get $j) (i32.const 128)) (local.get $s))
      (br_if $l (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 512))))
    (f64.add (local.get $s) (f64.load (i32.add (local.get $base) (i32.const 8)))))
  (func (export "turned") (param $base i32) (param $n i32) (result i32)
    (local $i i32) (local $row i32) (local $j i32) (local $at i32) (local $f f64)
    (local.set $i (i32.const 1))
    (loop $rows (local.set $j (i32.const 0))
      (loop $cols (local.set $at (i32.add (local.get $row) (local.get $j)))
        (f64.store (i32.add (local.get $at) (i32.const 4096))
          (f64.sub (f64.load (i32.add (local.get $at) (i32.const 4096)))
            (f64.mul (f64.const 0.7)
              (f64.sub (f64.load (i32.add (local.get $at) (i32.const 8)))
                       (f64.load (i32.add (local.get $at) (i32.const 16)))))))
        (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 24)))))
        (block $more (br_if $more (i32.ne (local.get $j) (i32.const 120)))
          (local.set $row (i32.add (local.get $row) (i32.const 128)))
          (br_if $rows (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n)))
          (return (i32.add (i32.trunc_sat_f64_s (local.get $f)) (i32.load (local.get $base)))))
        (f64.store (i32.add (local.get $at) (i32.const 4104))
          (f64.add (f64.load (i32.add (local.get $at) (i32.const 4104))) (f64.load (i32.add (local.get $at) (i32.const 32)))))
        (local.set $j (i32.add (local.get $j) (i32.const 8)))
        (br $cols)))
    (i32.const 0))
  (func (export "paths") (param $base i32) (param $n i32) (result i32)
    (local $k i32) (local $i i32) (local $j i32) (local $rowk i32) (local $rowi i32) (local $dik i32) (local $d i32) (local $t i32)
    (loop $via
      (local.set $i (i32.const 0)) (local.set $rowi (i32.const 2048))
      (loop $from
        (local.set $dik (i32.load (i32.add (local.get $rowi) (i32.shl (local.get $k) (i32.const 2)))))
        (local.set $j (i32.const 0))
        (loop $to
          (local.set $t (i32.add (local.get $dik) (i32.load (i32.add (local.get $rowk) (local.get $j)))))
          (local.set $d (i32.load (i32.add (local.get $rowi) (local.get $j))))
          (i32.store (i32.add (local.get $rowi) (local.get $j)) (select (local.get $t) (local.get $d) (i32.lt_s (local.get $t) (local.get $d))))
          (local.set $t (i32.add (local.get $dik) (i32.load offset=4 (i32.add (local.get $rowk) (local.get $j)))))
          (local.set $d (i32.load offset=4 (i32.add (local.get $rowi) (local.get $j))))
          (i32.store offset=4 (i32.add (local.get $rowi) (local.get $j)) (select (local.get $t) (local.get $d) (i32.lt_s (local.get $t) (local.get $d))))
          (br_if $to (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 64))))
        (local.set $rowi (i32.add (local.get $rowi) (i32.const 64)))
        (br_if $from (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 16))))
      (local.set $rowk (i32.add (local.get $rowk) (i32.const 64)))
      (br_if $via (i32.ne (local.tee $k (i32.add (local.get $k) (i32.const 1))) (i32.and (local.get $n) (i32.const 15)))))
    (i32.add (i32.load (i32.add (local.get $base) (i32.const 2048))) (i32.load (i32.const 2100)))))
