;; kv-echo built against a package text whose kv.get takes a u32 key: a guest
;; the host bound from the real text must refuse to link.
(module
  (import "obrix:net/kv@0.1.0" "get" (func $get (param i32 i32)))
  (memory (export "memory") 1)
  (func (export "cabi_realloc") (param i32 i32 i32 i32) (result i32) (i32.const 4096))
  (func (export "run") (param i32 i32) (result i32)
    (call $get (i32.const 7) (i32.const 1024))
    (i32.const 1024)))
