;; The smallest kestrin that draws: every frame fills its 240 × 160 canvas
;; with one colour (230, 26, 153), so a window test can find it on screen.
(module
  (import "host" "set_fill" (func $set_fill (param f64 f64 f64 f64)))
  (import "host" "fill_rect" (func $fill_rect (param f64 f64 f64 f64)))
  (memory (export "memory") 1)
  (func (export "oa_init") (param i32 i32 f32 i32))
  (func (export "oa_frame") (param f64)
    (call $set_fill (f64.const 0.902) (f64.const 0.102) (f64.const 0.6) (f64.const 1))
    (call $fill_rect (f64.const 0) (f64.const 0) (f64.const 240) (f64.const 160))))
