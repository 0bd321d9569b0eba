;; Innermost f64 loops the compiled tier runs two lanes an instruction when
;; it is neither metered nor sliced: a five-point average from one array
;; into another at constant addresses, a multiply-add of two rows at two
;; bases unrolled twice (as clang writes it), a scale unrolled four times
;; under a limit, square roots and quotients with the counter signed below
;; zero, one to a limit the input gives, and one in place that reads what
;; the turn before wrote. `$a` and `$b` move the rows, onto each other or
;; past the memory's end where a turn traps; `$n` sets where the counters
;; start or stop, so turn counts run odd and even. The data holds NaNs of
;; several payloads; the bases are kept within the memory but for what a
;; row adds.
(module
  (memory (export "mem") 1)
  (data (i32.const 0) "\00\00\00\00\00\00\f8\3f\00\00\00\00\00\00\04\c0\9a\99\99\99\99\99\b9\3f\00\00\00\00\00\00\f0\7f\01\00\00\00\00\00\f8\7f\00\00\00\00\00\00\00\80\01\00\00\00\00\00\00\00\05\00\00\00\00\00\f0\ff\00\00\00\00\00\00\24\40")
  (func (export "five") (param $a i32) (param $b i32) (param $n i32) (result f64)
    (local $i i32) (local $x f64)
    (local.set $i (i32.and (i32.shl (local.get $n) (i32.const 3)) (i32.const 1016)))
    (loop $l
      (f64.store (i32.add (local.get $i) (i32.const 32768))
        (local.tee $x (f64.mul (f64.add (f64.add (f64.add (f64.load offset=16 (local.get $i))
          (f64.load offset=8 (local.get $i))) (f64.load offset=24 (local.get $i)))
          (f64.add (f64.load (local.get $i)) (f64.load offset=40 (local.get $i)))) (f64.const 0.2))))
      (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 8))) (i32.const 1024))))
    (f64.add (local.get $x) (f64.load (i32.const 33000))))
  (func (export "rows") (param $a i32) (param $b i32) (param $n i32) (result f64)
    (local $i i32) (local $t i32) (local $u i32) (local $s f64)
    (local.set $a (i32.and (local.get $a) (i32.const 65535)))
    (local.set $b (i32.and (local.get $b) (i32.const 65535)))
    (local.set $s (f64.load (i32.const 8)))
    (local.set $i (i32.and (i32.shl (local.get $n) (i32.const 4)) (i32.const 2032)))
    (loop $l
      (local.set $t (i32.add (local.get $a) (local.get $i)))
      (local.set $u (i32.add (local.get $b) (local.get $i)))
      (f64.store (local.get $t) (f64.add (f64.mul (local.get $s) (f64.load (local.get $u))) (f64.load (local.get $t))))
      (f64.store offset=8 (local.get $t)
        (f64.add (f64.mul (local.get $s) (f64.load offset=8 (local.get $u))) (f64.load offset=8 (local.get $t))))
      (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 16))) (i32.const 2048))))
    (f64.load (local.get $a)))
  (func (export "scale") (param $a i32) (param $b i32) (param $n i32) (result i32)
    (local $i i32) (local $t i32)
    (local.set $a (i32.and (local.get $a) (i32.const 65535)))
    (local.set $b (i32.and (local.get $b) (i32.const 65535)))
    (local.set $i (i32.and (i32.shl (local.get $n) (i32.const 5)) (i32.const 4064)))
    (loop $l
      (local.set $t (i32.add (local.get $a) (local.get $i)))
      (f64.store (local.get $t) (f64.mul (f64.load (local.get $t)) (f64.const 0.25)))
      (f64.store offset=8 (local.get $t) (f64.mul (f64.load offset=8 (local.get $t)) (f64.const 0.25)))
      (f64.store offset=16 (local.get $t) (f64.mul (f64.load offset=16 (local.get $t)) (f64.const 0.25)))
      (f64.store offset=24 (local.get $t) (f64.mul (f64.load offset=24 (local.get $t)) (f64.const 0.25)))
      (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 32))) (i32.const 4096))))
    (local.get $t))
  (func (export "roots") (param $a i32) (param $b i32) (param $n i32) (result f64)
    (local $i i32) (local $t i32) (local $u i32) (local $x f64)
    (local.set $a (i32.and (local.get $a) (i32.const 65535)))
    (local.set $b (i32.and (local.get $b) (i32.const 65535)))
    (local.set $i (i32.sub (i32.const 0) (i32.and (i32.shl (local.get $n) (i32.const 3)) (i32.const 2040))))
    (loop $l
      (local.set $t (i32.add (local.get $a) (local.get $i)))
      (local.set $u (i32.add (local.get $b) (local.get $i)))
      (f64.store (local.get $t) (local.tee $x (f64.div (f64.sqrt (f64.load (local.get $u)))
        (f64.sub (f64.load offset=8 (local.get $u)) (f64.const 0.75)))))
      (br_if $l (i32.lt_s (local.tee $i (i32.add (local.get $i) (i32.const 8))) (i32.const 0))))
    (local.get $x))
  (func (export "to_n") (param $a i32) (param $b i32) (param $n i32) (result f64)
    (local $i i32) (local $t i32) (local $u i32)
    (local.set $a (i32.and (local.get $a) (i32.const 65535)))
    (local.set $b (i32.and (local.get $b) (i32.const 65535)))
    (local.set $n (i32.and (local.get $n) (i32.const 4088)))
    (loop $l
      (local.set $t (i32.add (local.get $a) (local.get $i)))
      (local.set $u (i32.add (local.get $b) (local.get $i)))
      (f64.store (local.get $t) (f64.sub (f64.load (local.get $t)) (f64.mul (f64.const 0.7) (f64.load offset=8 (local.get $u)))))
      (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 8))) (local.get $n))))
    (f64.load (local.get $a)))
  (func (export "in_place") (param $a i32) (param $b i32) (param $n i32) (result f64)
    (local $i i32) (local $t i32)
    (local.set $a (i32.and (local.get $a) (i32.const 65535)))
    (local.set $b (i32.and (local.get $b) (i32.const 65535)))
    (local.set $i (i32.and (i32.shl (local.get $n) (i32.const 3)) (i32.const 1016)))
    (loop $l
      (local.set $t (i32.add (local.get $a) (local.get $i)))
      (f64.store (local.get $t) (f64.mul (f64.add (f64.load (i32.add (local.get $t) (i32.const -8)))
        (f64.load offset=8 (local.get $t))) (f64.const 0.5)))
      (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 8))) (i32.const 1024))))
    (f64.load (local.get $a))))
