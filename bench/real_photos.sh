#!/usr/bin/env bash
# Makes the benchmarks' real photos: photographs from Debian's
# plasma-workspace-wallpapers package (fetched with apt-get download, only
# unpacked, never installed), decoded from JPEG and saved as 8-bit RGB PNG
# with python3-pil (installed from apt when missing), plus a sepia-toned copy
# of one of them, whose channels move together as in an old print.
#   bench/real_photos.sh DIR
# Each image gets one name, used by every table: real-NAME-WxH.png, and
# real-sepia-NAME-WxH.png for the toned one. A file already in DIR is kept.
set -euo pipefail
out=${1:?usage: bench/real_photos.sh DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
package=plasma-workspace-wallpapers
# The photographs (the package's other wallpapers are renders).
photos=(Path ColorfulCups Autumn)
sepia=Path
python=/usr/bin/python3

want=()
for name in "${photos[@]}"; do
  [ -e "$out/real-${name,,}-2560x1600.png" ] || want+=("$name")
done
[ -e "$out/real-sepia-${sepia,,}-2560x1600.png" ] || want+=("$sepia")
[ ${#want[@]} -gt 0 ] || { echo "real_photos.sh: the photos are in $out"; exit 0; }

if ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "real_photos.sh: installing python3-pil (decodes the JPEGs)"
  apt-get install -y -q python3-pil >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -q "$package" >/dev/null 2>&1) ||
  { echo "real_photos.sh: apt-get download $package failed (run apt-get update first?)" >&2; exit 1; }
dpkg-deb -x "$work"/"$package"_*.deb "$work/root"

for name in "${want[@]}"; do
  jpeg=$work/root/usr/share/wallpapers/$name/contents/images/2560x1600.jpg
  "$python" - "$jpeg" "$out" "${name,,}" "$([ "$name" = "$sepia" ] && echo sepia)" <<'EOF'
import os, sys
from PIL import Image
jpeg, out, name, sepia = sys.argv[1:5]
photo = Image.open(jpeg).convert("RGB")
# Without the JPEG's ICC profile (an sRGB one that libpng warns about).
photo.info.pop("icc_profile", None)
w, h = photo.size
plain = os.path.join(out, f"real-{name}-{w}x{h}.png")
if not os.path.exists(plain):
    photo.save(plain, compress_level=6)
    print("real_photos.sh: made", plain)
if sepia:
    # The usual sepia matrix: every channel a mix of the same three.
    toned = photo.convert("RGB", (0.393, 0.769, 0.189, 0,
                                  0.349, 0.686, 0.168, 0,
                                  0.272, 0.534, 0.131, 0))
    path = os.path.join(out, f"real-sepia-{name}-{w}x{h}.png")
    if not os.path.exists(path):
        toned.save(path, compress_level=6)
        print("real_photos.sh: made", path)
EOF
done
