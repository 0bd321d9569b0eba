;; session-drop: `run` opens an infer session with its input as the model
;; digest and drops the handle at once; the host's drop ends the session.
(module
  (import "obrix:net/infer@0.1.0" "[constructor]session" (func $open (param i32 i32) (result i32)))
  (import "obrix:net/infer@0.1.0" "[resource-drop]session" (func $drop (param i32)))
  (memory (export "memory") 1)
  (global $heap (mut i32) (i32.const 1024))
  (func (export "cabi_realloc") (param i32 i32 i32 i32) (result i32)
    (local $at i32)
    (local.set $at (global.get $heap))
    (global.set $heap (i32.add (global.get $heap) (local.get 3)))
    (local.get $at))
  ;; the answer: ok with an empty list, at 16
  (func (export "run") (param i32 i32) (result i32)
    (call $drop (call $open (local.get 0) (local.get 1)))
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.store (i32.const 20) (i32.const 0))
    (i32.store (i32.const 24) (i32.const 0))
    (i32.const 16)))
