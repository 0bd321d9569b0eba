;; The smallest kestrin that draws and listens: every frame fills its
;; 240 × 160 canvas with one colour, so a window test can find it on screen.
;; Magenta (230, 26, 153) at first; green (26, 204, 77) once a pointer button
;; goes down on it; blue (26, 77, 230) once the A key (65) is pressed.
(module
  (import "host" "set_fill" (func $set_fill (param f64 f64 f64 f64)))
  (import "host" "fill_rect" (func $fill_rect (param f64 f64 f64 f64)))
  (memory (export "memory") 1)
  (func (export "oa_init") (param i32 i32 f32 i32))
  (func (export "oa_pointer") (param $phase f64) (param f64 f64 f64)
    (if (f64.eq (local.get $phase) (f64.const 0)) (then (i32.store (i32.const 0) (i32.const 1)))))
  (func (export "oa_key") (param $state f64) (param $code f64)
    (if (i32.and (f64.eq (local.get $state) (f64.const 1)) (f64.eq (local.get $code) (f64.const 65)))
      (then (i32.store (i32.const 0) (i32.const 2)))))
  (func (export "oa_frame") (param f64)
    (if (i32.eq (i32.load (i32.const 0)) (i32.const 1))
      (then (call $set_fill (f64.const 0.102) (f64.const 0.8) (f64.const 0.302) (f64.const 1)))
      (else (if (i32.eq (i32.load (i32.const 0)) (i32.const 2))
        (then (call $set_fill (f64.const 0.102) (f64.const 0.302) (f64.const 0.902) (f64.const 1)))
        (else (call $set_fill (f64.const 0.902) (f64.const 0.102) (f64.const 0.6) (f64.const 1))))))
    (call $fill_rect (f64.const 0) (f64.const 0) (f64.const 240) (f64.const 160))))
