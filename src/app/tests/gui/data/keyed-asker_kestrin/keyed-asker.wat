;; A kestrin that listens to the keyboard and, on its first frame, asks to put
;; "from keyed asker" on the clipboard; its 240 × 160 canvas shows how far it
;; got. Orange (230, 153, 26) while the ask waits, green (26, 204, 77) once the
;; copy was done, red (204, 26, 26) once it was refused; blue (26, 77, 230)
;; from the first key that reached it, whatever else happened.
;; Memory: 0 the stage, 4 whether a key came, 16 the texts, 1024 answers.
(module
  (import "host" "set_fill" (func $set_fill (param f64 f64 f64 f64)))
  (import "host" "fill_rect" (func $fill_rect (param f64 f64 f64 f64)))
  (import "host" "host_call" (func $host_call (param i32 i32 i32 i32) (result f64)))
  (memory (export "memory") 1)
  (data (i32.const 16) "tallowin:clipboard.write")
  (data (i32.const 48) "{\"text\":\"from keyed asker\"}")
  (func (export "oa_init") (param i32 i32 f32 i32))
  (func (export "oa_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "oa_key") (param $state f64) (param $code f64)
    (if (f64.eq (local.get $state) (f64.const 1)) (then (i32.store (i32.const 4) (i32.const 1)))))
  (func (export "oa_event") (param $code i32) (param $id i32) (param $ok i32) (param $at i32) (param $len i32)
    (if (i32.ne (local.get $code) (i32.const 1)) (then (return)))
    (if (i32.eqz (local.get $ok))
      (then (i32.store (i32.const 0) (i32.const 9)))
      (else (i32.store (i32.const 0) (i32.const 3)))))
  (func (export "oa_frame") (param f64)
    (local $s i32)
    (if (i32.eqz (i32.load (i32.const 0)))
      (then
        (i32.store (i32.const 0) (i32.const 1))
        (drop (call $host_call (i32.const 16) (i32.const 24) (i32.const 48) (i32.const 27)))))
    (local.set $s (i32.load (i32.const 0)))
    (if (i32.load (i32.const 4))
      (then (call $set_fill (f64.const 0.102) (f64.const 0.302) (f64.const 0.902) (f64.const 1)))
      (else (if (i32.eq (local.get $s) (i32.const 3))
        (then (call $set_fill (f64.const 0.102) (f64.const 0.8) (f64.const 0.302) (f64.const 1)))
        (else (if (i32.eq (local.get $s) (i32.const 9))
          (then (call $set_fill (f64.const 0.8) (f64.const 0.102) (f64.const 0.102) (f64.const 1)))
          (else (call $set_fill (f64.const 0.902) (f64.const 0.6) (f64.const 0.102) (f64.const 1))))))))
    (call $fill_rect (f64.const 0) (f64.const 0) (f64.const 240) (f64.const 160))))
