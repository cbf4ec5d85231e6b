#!/usr/bin/env bash
# What a new user of the jar meets: in a bare Debian root (no libpng, no JDK)
# a copied-in JDK 22 or later runs a tiny class-path program that saves and
# loads through the jar, with the documented flag and under
# --illegal-native-access=deny. Any warning or error fails. Needs root (chroot);
# everything copied in, and the /proc mount, is removed afterwards.
#   tests/bare_root_jvm.sh ROOT [JAR [JDK]]
# JAR defaults to build/vantrel.jar; JDK to the newest JDK 22+ in JAVA_HOME or
# /usr/lib/jvm. Exits 77 when there is no such JDK.
set -euo pipefail
root=$(cd "$1" && pwd)
jar=${2:-$(dirname "$0")/../build/vantrel.jar}
jdk=${3:-}

. "$(dirname "$0")/../scripts/lib.sh" bare_root_jvm
if [ -z "$jdk" ]; then
  best=0
  for candidate in ${JAVA_HOME:+"$JAVA_HOME"} /usr/lib/jvm/*/; do
    candidate=${candidate%/}
    [ -x "$candidate/bin/java" ] && [ -x "$candidate/bin/javac" ] || continue
    feature=$(java_feature "$candidate/bin/java")
    if [ -n "$feature" ] && [ "$feature" -ge 22 ] && [ "$feature" -gt "$best" ]; then
      best=$feature jdk=$candidate
    fi
  done
fi
[ -n "$jdk" ] || { echo "bare_root_jvm.sh: no JDK 22 or later found (give one as the third argument)"; exit 77; }
[ -f "$jar" ] || { echo "bare_root_jvm.sh: no jar at $jar"; exit 1; }
if ls "$root"/usr/lib/*/libpng16.so* "$root"/usr/lib/libpng16.so* >/dev/null 2>&1; then
  echo "bare_root_jvm.sh: $root has libpng installed, so this run would not show the jar needs none"
  exit 1
fi

# Everything goes into one new folder of the root, removed at the end.
inside=$(mktemp -d "$root/tmp/vantrel-bare.XXXXXX")
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$root/proc"
  rm -rf "$inside"
}
trap cleanup EXIT
cp -a "$jdk" "$inside/jdk"
cp "$jar" "$inside/vantrel.jar"
mkdir "$inside/app"
cat >"$inside/app/Main.java" <<'EOF'
import java.io.File;
import libpng.PNG;

public final class Main {
    public static void main(String[] args) throws Exception {
        PNG.Image image = new PNG.Image(3, 2);
        image.red[5] = 1f;
        image.alpha[5] = 1f;
        File file = File.createTempFile("vantrel-bare", ".png");
        try {
            PNG.write(file.toPath(), image);
            PNG.Image back = PNG.read(file.toPath());
            System.out.println(back.width + " x " + back.height + ", red[5] " + back.red[5]);
        } finally {
            file.delete();
        }
    }
}
EOF
"$jdk/bin/javac" --release 8 -Xlint:-options -cp "$jar" -d "$inside/app" "$inside/app/Main.java"

if ! mountpoint -q "$root/proc"; then
  mount -t proc proc "$root/proc"
  mounted=yes
fi
at=${inside#"$root"}
status=0
for mode in warn deny; do
  out=$(chroot "$root" env -i PATH=/usr/bin:/bin "$at/jdk/bin/java" --illegal-native-access=$mode \
        --enable-native-access=ALL-UNNAMED -XX:-UsePerfData -Xcheck:jni -cp "$at/vantrel.jar:$at/app" Main 2>&1) || status=1
  echo "$mode: $out"
  if [ "$out" != "3 x 2, red[5] 1.0" ]; then
    echo "bare_root_jvm.sh: the program did not run cleanly in $root under --illegal-native-access=$mode"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "bare root: saved and loaded with $(basename "$jdk") and only the jar, no warning"
exit "$status"
