#!/usr/bin/env bash
# The jar as the module vantrel: its descriptor (java/module-info.java) says
# "vantrel", as its manifest's Automatic-Module-Name does, exports libpng and
# requires java.desktop only statically; jlink makes a runtime image of
# vantrel and java.base alone (no java.desktop), and in it a class-path
# program saves and loads under -Xcheck:jni, and a modular program that
# requires vantrel does too, with native access granted by the module's name.
# Any warning fails. Skips where the JDK has no jlink or no jmods.
#   jlink_image.sh JAVA JAR
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh" jlink_image
java=$1 jar=$(readlink -f "$2")
home=$(dirname "$(dirname "$(readlink -f "$java")")")
for tool in jlink javac jar; do
  [ -x "$home/bin/$tool" ] || { echo "skipped: $home has no $tool"; exit 77; }
done
[ -d "$home/jmods" ] || { echo "skipped: $home has no jmods (Debian: openjdk-17-jdk-headless has them)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

descriptor=$("$home/bin/jar" --describe-module --file "$jar" --release 9)
echo "$descriptor"
grep -q "^vantrel jar:" <<<"$descriptor" || fail "the jar's module is not named vantrel"
grep -q -x "exports libpng" <<<"$descriptor" || fail "the module does not export libpng"
grep -q -x "requires java.desktop static" <<<"$descriptor" || fail "java.desktop is not a static requirement"
[ "$(grep -c '^requires' <<<"$descriptor")" -eq 2 ] || fail "the module requires more than java.base and java.desktop"
(cd "$work" && "$home/bin/jar" xf "$jar" META-INF/MANIFEST.MF)
manifest=$(tr -d '\r' <"$work/META-INF/MANIFEST.MF")
grep -q -x "Automatic-Module-Name: vantrel" <<<"$manifest" || fail "the manifest's Automatic-Module-Name is not vantrel"

"$home/bin/jlink" --module-path "$jar:$home/jmods" --add-modules vantrel --output "$work/image"
modules=$("$work/image/bin/java" --list-modules | sed 's/@.*//' | sort | tr '\n' ' ')
[ "$modules" = "java.base vantrel " ] || fail "the image holds $modules"

mkdir -p "$work/app/classes" "$work/modular/src/app" "$work/modular/classes"
program='
    public static void main(String[] args) throws Exception {
        libpng.PNG.Image image = new libpng.PNG.Image(3, 2);
        image.red[5] = 1f;
        image.alpha[5] = 1f;
        java.nio.file.Path file = java.nio.file.Files.createTempFile("vantrel-jlink", ".png");
        try {
            libpng.PNG.write(file, image);
            libpng.PNG.Image back = libpng.PNG.read(file);
            System.out.println(back.width + " x " + back.height + ", red[5] " + back.red[5]);
        } finally {
            java.nio.file.Files.delete(file);
        }
    }'
echo "public final class Main {$program}" >"$work/app/Main.java"
"$home/bin/javac" -Xlint:all -Werror -cp "$jar" -d "$work/app/classes" "$work/app/Main.java"
printf 'module app {\n    requires vantrel;\n}\n' >"$work/modular/src/module-info.java"
echo "package app; public final class Main {$program}" >"$work/modular/src/app/Main.java"
"$home/bin/javac" -Xlint:all -Werror --module-path "$jar" -d "$work/modular/classes" \
  "$work/modular/src/module-info.java" "$work/modular/src/app/Main.java"

feature=$(java_feature "$work/image/bin/java")
class_path_access=() module_access=()
if [ "${feature:-0}" -ge 22 ]; then
  class_path_access=(--enable-native-access=ALL-UNNAMED) module_access=(--enable-native-access=vantrel)
fi
for run in class-path module-path; do
  if [ "$run" = class-path ]; then
    out=$("$work/image/bin/java" -Xcheck:jni -XX:-UsePerfData ${class_path_access[@]+"${class_path_access[@]}"} \
      -cp "$work/app/classes" Main 2>&1) || fail "the class-path program failed in the image: $out"
  else
    # The modular program on the module path of the image's java: vantrel from the image.
    out=$("$work/image/bin/java" -Xcheck:jni -XX:-UsePerfData ${module_access[@]+"${module_access[@]}"} \
      --module-path "$work/modular/classes" -m app/app.Main 2>&1) || fail "the modular program failed in the image: $out"
  fi
  [ "$out" = "3 x 2, red[5] 1.0" ] || fail "the $run program in the image printed: $out"
  echo "$run program in the jlink image of java.base and vantrel: $out"
done
