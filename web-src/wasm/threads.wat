;; Two workers count into one shared memory at the same time. Every add is
;; an atomic read-modify-write, so the total is exactly the sum of their
;; counts; plain loads and stores would lose some of them.
(module
  (import "env" "memory" (memory 1 1 shared))

  ;; Adds 1 to the counter at address 0, $times times; returns the
  ;; counter's value after the last add.
  (func (export "count") (param $times i32) (result i32)
    (local $i i32)
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $i) (local.get $times)))
        (drop (i32.atomic.rmw.add (i32.const 0) (i32.const 1)))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $next)))
    (i32.atomic.load (i32.const 0))))
