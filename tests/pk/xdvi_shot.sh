#!/bin/sh
# xdvi_shot.sh DPI DVI PICTURE: shows the first page of DVI in xdvi on a
# virtual X screen of its own (Xvfb picks a free display) and writes the
# screen as the grey PNG picture PICTURE.  xdvi runs unshrunk at DPI with
# no buttons, its window over the whole screen, the page's top-left
# corner in it.  The screen is taken once three shots half a second apart
# are the same and mostly white (the page drawn), or after a minute.
set -u
dpi="$1" dvi="$2" picture="$3"
rm -f xvfb.display xdvi.xwd shot.xwd
Xvfb -displayfd 3 -screen 0 2400x1600x24 -nolisten tcp 3>xvfb.display 2>xvfb.log &
xvfb=$!
n=0
while [ ! -s xvfb.display ] && [ $n -lt 120 ]; do sleep 0.5; n=$((n + 1)); done
[ -s xvfb.display ] || { echo "Xvfb did not start:" >&2; cat xvfb.log >&2; kill $xvfb; exit 1; }
DISPLAY=":$(head -n 1 xvfb.display)"
export DISPLAY
xdvi -s 1 -p "$dpi" -geometry 2400x1600+0+0 -expertmode 0 -hush -nofork "$dvi" &
xdvi=$!
n=0 same=0
while [ $n -lt 120 ] && [ $same -lt 2 ]; do
  sleep 0.5
  n=$((n + 1))
  xwd -root -silent >shot.xwd || continue
  if cmp -s shot.xwd xdvi.xwd &&
     xwdtopnm xdvi.xwd 2>/dev/null | ppmtopgm | pamsumm -mean -brief | awk '{ exit !($1 > 200) }'; then
    same=$((same + 1))
  else
    same=0
    mv shot.xwd xdvi.xwd
  fi
done
kill $xdvi $xvfb 2>/dev/null
wait $xdvi $xvfb 2>/dev/null
rm -f shot.xwd xvfb.display
xwdtopnm xdvi.xwd 2>/dev/null | ppmtopgm | pnmtopng >"$picture"
