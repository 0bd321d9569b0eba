#pragma once
// Sample documents in the shapes the avatar presets take: hand-drawn rows with
// tweens, a draw-block character with poses, and an inline palette sheet.

#include <array>
#include <string_view>

namespace mosaikon::samples {

// Each row must stay 16 characters wide to match the declared size. `hop` at 10 fps means 100 ms a
// frame, and its negative y offsets lift the slime.
inline constexpr std::string_view kSlime = R"(mosaikon 1
size 16x16
palette aurora
meta title "Green slime"

sprite slime 16x16
................
................
................
................
.....kkkkkk.....
....kGGGGGGk....
...kGGWGGGGGk...
...kGWWGGGGGk...
..kGGGGGGGGGGk..
..kGGkGGGGkGGk..
..kGGkGGGGkGGk..
..kGGGGGGGGGGk..
..kgGGGGGGGGgk..
..kggggggggggk..
...kkkkkkkkkk...
................

anim idle loop each 150ms
tween slime bob frames=8 amount=1
anim hop pingpong fps 10
step slime
step slime@0,-1
step slime@0,-3[lit]
anim hurt once
tween slime shake
tween slime flash total=400ms
)";

// One pass of `idle` takes 2000 + 150 + 800 + 120 = 3070 ms.
inline constexpr std::string_view kOwl = R"(mosaikon 1
size 32x32
palette aurora
draw owl 32x32
  ellipse 16,18 10,9 N
  ellipse 16,20 6,6 n on N
  circle 12,13 3 W
  circle 20,13 3 W
  dot 12,13 20,13 k
  poly 15,17 17,17 16,19 O
  rect 10,27 3x2 O
  rect 19,27 3x2 O
  outline k
  shade
draw blink from owl
  line 10,13 14,13 k
  line 18,13 22,13 k
  rect 10,11 5x2 N on W
  rect 18,11 5x2 N on W
anim idle loop
  step owl 2s
  step blink 150ms
  step owl 800ms
  step blink 120ms
anim look pingpong each 200ms
  step owl
  step owl[flip=h]
  tween owl sway frames=6
)";

// The bare `palette` line is followed by its own colors, so rows may use only those six keys and
// `.`. `K` appears in no row; only `outline=K` refers to it.
inline constexpr std::string_view kSheet = R"(mosaikon 1
size 12x12
palette
k #1a1c2c black
K #566c86 gray
r #b13e53 red-dark
R #ef7d57 red
W #f4f4f4 white
y #ffcd75 yellow

sprite heart 12x12
............
..kkk..kkk..
.kRRRkkRRRk.
.kRWRRRRRRk.
.kRRRRRRRrk.
.kRRRRRRRrk.
..kRRRRRrk..
...kRRRrk...
....kRrk....
.....kk.....
............
............
sprite star 12x12
.....kk.....
....kyyk....
....kyyk....
kkkkkyykkkkk
kyyyyyyyyyyk
.kyyyyyyyyk.
..kyyyyyyk..
..kyykkyyk..
.kyyk..kyyk.
.kyk....kyk.
.kk......kk.
............

anim beat loop each 120ms
  step heart
  step heart[outline=K]
  tween heart pulse frames=4
anim twinkle loop
  step star
  step star[swap=y>W] 60ms
  step star
  tween star spin
)";

// A new sample is covered by the looping tests only once it is added here and the array size
// raised.
inline constexpr std::array<std::string_view, 3> kAll = {kSlime, kOwl, kSheet};

} // namespace mosaikon::samples
