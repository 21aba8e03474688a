;; Floor-plan geometry for the start page's status panel.
;; A plan is a closed polygon stored in linear memory as consecutive
;; (x, y) f64 pairs in metres; the last vertex joins back to the first.
(module
  (memory (export "memory") 1)

  ;; Shoelace formula; the absolute value makes the winding order irrelevant.
  (func (export "floorArea") (param $ptr i32) (param $count i32) (result f64)
    (local $i i32) (local $a i32) (local $b i32) (local $sum f64)
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $i) (local.get $count)))
        (local.set $a (i32.add (local.get $ptr) (i32.shl (local.get $i) (i32.const 4))))
        (local.set $b (i32.add (local.get $ptr)
          (i32.shl (i32.rem_u (i32.add (local.get $i) (i32.const 1)) (local.get $count))
                   (i32.const 4))))
        (local.set $sum (f64.add (local.get $sum)
          (f64.sub
            (f64.mul (f64.load (local.get $a)) (f64.load offset=8 (local.get $b)))
            (f64.mul (f64.load (local.get $b)) (f64.load offset=8 (local.get $a))))))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $next)))
    (f64.mul (f64.abs (local.get $sum)) (f64.const 0.5)))

  (func (export "wallLength") (param $ptr i32) (param $count i32) (result f64)
    (local $i i32) (local $a i32) (local $b i32) (local $dx f64) (local $dy f64) (local $sum f64)
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $i) (local.get $count)))
        (local.set $a (i32.add (local.get $ptr) (i32.shl (local.get $i) (i32.const 4))))
        (local.set $b (i32.add (local.get $ptr)
          (i32.shl (i32.rem_u (i32.add (local.get $i) (i32.const 1)) (local.get $count))
                   (i32.const 4))))
        (local.set $dx (f64.sub (f64.load (local.get $b)) (f64.load (local.get $a))))
        (local.set $dy (f64.sub (f64.load offset=8 (local.get $b)) (f64.load offset=8 (local.get $a))))
        (local.set $sum (f64.add (local.get $sum)
          (f64.sqrt (f64.add (f64.mul (local.get $dx) (local.get $dx))
                             (f64.mul (local.get $dy) (local.get $dy))))))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $next)))
    (local.get $sum))

  ;; Adler-32 (RFC 1950 section 8) over len bytes at ptr.
  (func (export "adler32") (param $ptr i32) (param $len i32) (result i32)
    (local $a i32) (local $b i32) (local $end i32)
    (local.set $a (i32.const 1))
    (local.set $end (i32.add (local.get $ptr) (local.get $len)))
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $ptr) (local.get $end)))
        (local.set $a (i32.rem_u (i32.add (local.get $a) (i32.load8_u (local.get $ptr)))
                                 (i32.const 65521)))
        (local.set $b (i32.rem_u (i32.add (local.get $b) (local.get $a)) (i32.const 65521)))
        (local.set $ptr (i32.add (local.get $ptr) (i32.const 1)))
        (br $next)))
    (i32.or (i32.shl (local.get $b) (i32.const 16)) (local.get $a))))
