;; A kestrin that asks tallowin two things and shows how far it got by the
;; colour of its 240 × 160 canvas. On its first frame it asks for the tile
;; list: magenta (230, 26, 153) while it waits; once an answer that lists at
;; least one tile arrives it turns orange (230, 153, 26) and asks to put
;; "from asker" on the clipboard; once that is done it turns blue
;; (26, 77, 230). Any refusal turns it red (204, 26, 26).
;; Memory: 0 the stage, 16 the texts, 1024 where answers are placed.
(module
  (import "host" "set_fill" (func $set_fill (param f64 f64 f64 f64)))
  (import "host" "fill_rect" (func $fill_rect (param f64 f64 f64 f64)))
  (import "host" "host_call" (func $host_call (param i32 i32 i32 i32) (result f64)))
  (memory (export "memory") 1)
  (data (i32.const 16) "tallowin:tiles.list")
  (data (i32.const 48) "{}")
  (data (i32.const 64) "tallowin:clipboard.write")
  (data (i32.const 96) "{\"text\":\"from asker\"}")
  (func (export "oa_init") (param i32 i32 f32 i32))
  (func (export "oa_alloc") (param i32) (result i32) (i32.const 1024))
  (func $stage (param $to i32) (i32.store (i32.const 0) (local.get $to)))
  (func (export "oa_event") (param $code i32) (param $id i32) (param $ok i32) (param $at i32) (param $len i32)
    (if (i32.ne (local.get $code) (i32.const 1)) (then (return)))
    (if (i32.eqz (local.get $ok)) (then (call $stage (i32.const 9)) (return)))
    (if (i32.eq (i32.load (i32.const 0)) (i32.const 1))
      (then
        ;; {"tiles":[{ : the list has a tile in it
        (if (i32.and (i32.gt_u (local.get $len) (i32.const 11))
                     (i32.eq (i32.load8_u (i32.add (local.get $at) (i32.const 10))) (i32.const 123)))
          (then
            (call $stage (i32.const 2))
            (drop (call $host_call (i32.const 64) (i32.const 24) (i32.const 96) (i32.const 21))))
          (else (call $stage (i32.const 9))))
        (return)))
    (if (i32.eq (i32.load (i32.const 0)) (i32.const 2)) (then (call $stage (i32.const 3)))))
  (func (export "oa_frame") (param f64)
    (local $s i32)
    (if (i32.eqz (i32.load (i32.const 0)))
      (then
        (call $stage (i32.const 1))
        (drop (call $host_call (i32.const 16) (i32.const 19) (i32.const 48) (i32.const 2)))))
    (local.set $s (i32.load (i32.const 0)))
    (if (i32.eq (local.get $s) (i32.const 2))
      (then (call $set_fill (f64.const 0.902) (f64.const 0.6) (f64.const 0.102) (f64.const 1)))
      (else (if (i32.eq (local.get $s) (i32.const 3))
        (then (call $set_fill (f64.const 0.102) (f64.const 0.302) (f64.const 0.902) (f64.const 1)))
        (else (if (i32.eq (local.get $s) (i32.const 9))
          (then (call $set_fill (f64.const 0.8) (f64.const 0.102) (f64.const 0.102) (f64.const 1)))
          (else (call $set_fill (f64.const 0.902) (f64.const 0.102) (f64.const 0.6) (f64.const 1))))))))
    (call $fill_rect (f64.const 0) (f64.const 0) (f64.const 240) (f64.const 160))))
