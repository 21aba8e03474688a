#!/bin/sh
# Regenerates the binary assets of the demo web root from the sources here
# and from Debian packages (wabt, ffmpeg, woff2, fonts-dejavu-core).
# The outputs are committed, so a checkout serves without running this.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
web="$here/../web"
font_dir=/usr/share/fonts/truetype/dejavu
ff="ffmpeg -hide_banner -loglevel error -y -threads 1 -filter_threads 1"

mkdir -p "$web/wasm" "$web/media" "$web/fonts" "$web/img"

wat2wasm "$here/wasm/room.wat" -o "$web/wasm/room.wasm"
# Shared memory and atomics are a proposal of their own to wabt 1.0.32.
wat2wasm --enable-threads "$here/wasm/threads.wat" -o "$web/wasm/threads.wasm"

# Three seconds: a blue walk-through with a sliding panel, then a final
# orange second. The browser test seeks into that last second and checks
# the colour of the frame it lands on. Short GOPs keep seeking cheap.
if ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264; then
  codec="-c:v libx264 -preset veryslow -crf 30 -profile:v baseline -g 12"
else
  codec="-c:v mpeg4 -q:v 6 -g 12"
fi
$ff -f lavfi -i "color=c=0x1d3557:s=192x108:r=24:d=3" \
  -f lavfi -i "color=c=0xa8dadc:s=48x48:r=24:d=3" \
  -filter_complex "[0][1]overlay=x='12+t*50':y=22,\
drawbox=x=0:y=0:w=iw:h=ih:color=0xe07a2f:t=fill:enable='gte(t,2)',\
drawtext=fontfile=$font_dir/DejaVuSans.ttf:text='room tour':x=8:y=h-20:fontsize=12:fontcolor=white" \
  $codec -pix_fmt yuv420p -movflags +faststart -an "$web/media/tour.mp4"

# Material swatches, each in one of the image formats the page shows.
$ff -f lavfi -i "nullsrc=s=128x128,format=rgb24" -frames:v 1 \
  -vf "geq=r='(170+14*sin(Y/2.5+5*sin(X/19)+X))*(1-0.35*lt(mod(X,32),1))':g='(118+10*sin(Y/2.5+5*sin(X/19)+X))*(1-0.35*lt(mod(X,32),1))':b='(72+6*sin(Y/2.5+5*sin(X/19)+X))*(1-0.35*lt(mod(X,32),1))'" \
  -c:v libwebp -quality 70 "$web/img/oak.webp"
$ff -f lavfi -i "nullsrc=s=128x128,format=rgb24" -frames:v 1 \
  -vf "geq=r='if(lt(mod(X,32),2)+lt(mod(Y,32),2),190,70+mod(floor(X/32)+floor(Y/32),2)*40)':g='if(lt(mod(X,32),2)+lt(mod(Y,32),2),190,120+mod(floor(X/32)+floor(Y/32),2)*40)':b='if(lt(mod(X,32),2)+lt(mod(Y,32),2),185,140+mod(floor(X/32)+floor(Y/32),2)*30)'" \
  "$web/img/tile.png"
$ff -f lavfi -i "color=c=0x8d8d88:s=128x128" -frames:v 1 \
  -vf "noise=alls=28:allf=u,boxblur=1:1" -q:v 6 "$web/img/concrete.jpg"

# The whole DejaVu Sans face; its licence travels beside it.
# woff2_compress writes beside its input, so it works on a copy.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$font_dir/DejaVuSans.ttf" "$scratch/"
woff2_compress "$scratch/DejaVuSans.ttf" >/dev/null
mv "$scratch/DejaVuSans.woff2" "$web/fonts/DejaVuSans.woff2"
cp /usr/share/doc/fonts-dejavu-core/copyright "$web/fonts/LICENSE.txt"
