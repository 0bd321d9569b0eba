;; Loops over arrays at constant addresses, each access a slot plus a
;; constant, in the shapes numeric programs have: a five-point stencil from
;; one array into another, coupled updates over three arrays, shortest paths
;; through each row (a compare and a select), and a multiply-add along rows.
;; Their counters and row offsets are bounded, so the compiled tier adds the
;; constants in the float accesses; `$base` from the input's words moves the
;; arrays, past the memory's end where a turn traps, and `$n` picks how many
;; rows run. The last two step a counter up to zero from below (a sum that
;; wraps at 4 GiB on every access) and add 2 GiB less a little to a
;; bounded counter, which traps past the memory.
(module
  (memory (export "mem") 1)
  (func (export "stencil") (param $base i32) (param $n i32) (result i32)
    (local $i i32) (local $row i32) (local $j i32) (local $at i32)
    (local.set $i (i32.const 1))
    (loop $rows
      (local.set $j (i32.const 0))
      (loop $cols
        (local.set $at (i32.add (local.get $row) (local.get $j)))
        (f64.store (i32.add (local.get $at) (i32.const 16456))
          (f64.mul (f64.const 0.2)
            (f64.add (f64.add (f64.load (i32.add (local.get $at) (i32.const 136)))
                              (f64.load (i32.add (local.get $at) (i32.const 128))))
                     (f64.add (f64.load (i32.add (local.get $at) (i32.const 144)))
                              (f64.add (f64.load (i32.add (local.get $at) (i32.const 8)))
                                       (f64.load (i32.add (local.get $at) (i32.const 264))))))))
        (br_if $cols (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 112))))
      (local.set $row (i32.add (local.get $row) (i32.const 128)))
      (br_if $rows (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 15))))
    (i32.trunc_sat_f64_s (f64.mul (f64.load (i32.add (local.get $base) (i32.const 16600))) (f64.const 1e6))))
  (func (export "coupled") (param $base i32) (param $n i32) (result i32)
    (local $i i32) (local $row i32) (local $j i32) (local $at i32)
    (loop $rows
      (local.set $j (i32.const 0))
      (loop $cols
        (local.set $at (i32.add (local.get $row) (local.get $j)))
        (f64.store (i32.add (local.get $at) (i32.const 4096))
          (f64.sub (f64.load (i32.add (local.get $at) (i32.const 4096)))
            (f64.mul (f64.const 0.5)
              (f64.sub (f64.load (i32.add (local.get $at) (i32.const 8200)))
                       (f64.load (i32.add (local.get $at) (i32.const 8192)))))))
        (f64.store (i32.add (local.get $at) (i32.const 8192))
          (f64.sub (f64.load (i32.add (local.get $at) (i32.const 8192)))
            (f64.mul (f64.const 0.7)
              (f64.add (f64.sub (f64.load (i32.add (local.get $at) (i32.const 4104)))
                                (f64.load (i32.add (local.get $at) (i32.const 4096))))
                       (f64.load (i32.add (local.get $at) (i32.const 12)))))))
        (br_if $cols (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 120))))
      (local.set $row (i32.add (local.get $row) (i32.const 128)))
      (br_if $rows (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 30))))
    (i32.load (i32.add (local.get $base) (i32.const 8192))))
  (func (export "paths") (param $base i32) (param $n i32) (result i32)
    (local $k i32) (local $i i32) (local $j i32) (local $through i32) (local $d i32) (local $dik i32)
    (loop $via
      (local.set $i (i32.const 0))
      (loop $from
        (local.set $dik (i32.load (i32.add (i32.add (i32.shl (local.get $i) (i32.const 6)) (i32.shl (local.get $k) (i32.const 2))) (i32.const 2048))))
        (local.set $j (i32.const 0))
        (loop $to
          (local.set $through (i32.add (local.get $dik) (i32.load (i32.add (i32.add (i32.shl (local.get $k) (i32.const 6)) (local.get $j)) (i32.const 2048)))))
          (local.set $d (i32.load (i32.add (i32.add (i32.shl (local.get $i) (i32.const 6)) (local.get $j)) (i32.const 2048))))
          (i32.store (i32.add (i32.add (i32.shl (local.get $i) (i32.const 6)) (local.get $j)) (i32.const 2048))
            (select (local.get $through) (local.get $d) (i32.lt_s (local.get $through) (local.get $d))))
          (br_if $to (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 4))) (i32.const 64))))
        (br_if $from (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 16))))
      (br_if $via (i32.ne (local.tee $k (i32.add (local.get $k) (i32.const 1))) (i32.const 16))))
    (i32.add (i32.load offset=2048 (local.get $base)) (local.get $n)))
  (func (export "multiply_add") (param $base i32) (param $n i32) (result i32)
    (local $k i32) (local $brow i32) (local $j i32) (local $s f64)
    (loop $ks
      (local.set $s (f64.mul (f64.const 1.5) (f64.load (i32.add (i32.shl (local.get $k) (i32.const 3)) (i32.const 24576)))))
      (local.set $j (i32.const 0))
      (loop $js
        (f64.store (i32.add (local.get $j) (i32.const 28672))
          (f64.add (f64.load (i32.add (local.get $j) (i32.const 28672)))
                   (f64.mul (local.get $s) (f64.load (i32.add (i32.add (local.get $brow) (local.get $j)) (i32.const 32768))))))
        (br_if $js (i32.lt_u (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 256))))
      (local.set $brow (i32.add (local.get $brow) (i32.const 256)))
      (br_if $ks (i32.ne (local.tee $k (i32.add (local.get $k) (i32.const 1))) (i32.const 32))))
    (i32.wrap_i64 (i64.load (i32.add (local.get $base) (i32.const 28672)))))
  (func (export "wrapping") (param $base i32) (param $n i32) (result i32) (local $j i32) (local $acc i32)
    (local.set $j (i32.const -256))
    (loop $l
      (local.set $acc (i32.xor (local.get $acc) (i32.load8_u (i32.add (local.get $j) (i32.const 1024)))))
      (i32.store16 (i32.add (local.get $j) (i32.const 2048)) (local.get $acc))
      (br_if $l (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 2))) (i32.const 0))))
    (i32.add (local.get $acc) (i32.load16_s (i32.add (local.get $base) (i32.const 1792)))))
  (func (export "far") (param $base i32) (param $n i32) (result i32) (local $j i32) (local $acc f64)
    (loop $l
      (local.set $acc (f64.add (local.get $acc) (f64.load (i32.add (local.get $j) (i32.const 2147483000)))))
      (br_if $l (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 4))) (i32.const 64))))
    (i32.trunc_sat_f64_s (local.get $acc))))
