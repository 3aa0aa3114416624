#!/usr/bin/env bash
# Composes factory-panel.png, the golden of the factory panel that
# tests/editor/xvfb/factory-panel-acceptance.sh compares a screenshot of the
# installed module with: the factory skin's pictures (as the build draws
# them into build/<preset>/assets/skins/factory/) put by ImageMagick at the
# skin's places, in the state the panel opens in with the boot program and
# silence: MIX1 at 1, MIX2-8 at 0, the gain sliders at 0.5, the blend
# strip (pad 1, on MIX2) at 0, location 0 current (its button, the first of the six, on its on
# face with its lamp lit; the others on their off faces, unlit), the meters
# unlit, the bypass and load keys released. The LCD's windows show the
# background's empty paper (the test masks them).
# Usage: make-factory-panel-golden.sh <factory skin folder> <output png>
set -euo pipefail
skin=$1 out=$2
layers=()
place() { layers+=( \( "$skin/$1" +repage \) -geometry "+$2+$3" -composite ); } # picture (with [crop]), x, y
place handle.png 600 80                                                       # MIX1 at 1
for k in 1 2 3 4 5 6 7; do place handle.png $((600 + 38 * k)) 240; done      # MIX2-8 at 0
for j in 0 1; do place gainhandle.png $((67 + 58 * j)) 191; done              # GAININ, GAINOUT at 0.5
place padhandle.png 331 246                                                   # the blend strip at 0
for row in 0 1 2 3 4 5; do                                                    # PROGRAM1-6: locations 0-5
  if [ "$row" = 0 ]; then face="program1.png" lamp=0; else face="program$((row + 1))off.png" lamp=20; fi
  place "$face[48x14+0+0]" $((194 + 60 * row)) 24
  place "proglamp.png[11x10+0+$lamp]" $((212 + 60 * row)) 9
done
for k in 0 1 2 3 4 5 6 7; do
  place "slotlamp.png[11x10+0+20]" $((602 + 38 * k)) 8
  place "slotlamp.png[11x10+0+20]" $((602 + 38 * k)) 18
done
place "lamp.png[11x10+0+20]" 189 254
place "lamp.png[11x10+0+20]" 230 254
place "bypass.png[36x14+0+0]" 284 252
place "load.png[36x14+0+0]" 550 24
for m in 0 1 2 3; do
  x=$((47 + 23 * m + (m >= 2 ? 13 : 0)))
  for s in 0 1 2 3 4 5 6 7 8 9 10 11; do
    picture=metergreen.png
    [ "$s" -le 2 ] && picture=meteramber.png
    [ "$s" = 0 ] && picture=meterred.png
    place "$picture[11x8+0+16]" "$x" $((13 + 10 * s))
  done
done
convert "$skin/panel.png" -alpha off "${layers[@]}" -alpha off "$out"
