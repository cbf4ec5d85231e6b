#!/usr/bin/env bash
# Builds and runs a tiny Maven project offline against vantrel's artifacts in a
# Debian Maven repository, with Debian's Maven and plugins (`scripts/setup.sh
# maven` installs them when missing): `central` is REPO, checksums are
# ignored, nothing leaves the machine. Its JUnit test runs through Surefire
# with the native-access flag, then its program runs with only the vantrel jar
# on the class path. Any native-access or JNI warning fails the run. Maven and
# the program use the JDK of JAVA_HOME when it is set. (The ordinary way,
# against Maven Central, is docs/maven.md's project: .ci/jobs/maven_central.sh.)
#   .ci/maven_offline.sh [REPO]                  (default /usr/share/maven-repo)
# For a staged install: DESTDIR=$(mktemp -d) cmake --install build, then
# .ci/maven_offline.sh "$DESTDIR/usr/local/share/maven-repo" (with the
# prefix you installed to).
set -euo pipefail
group_path=org/vantrel/vantrel

"$(dirname "$0")/../scripts/setup.sh" maven

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$(cd "${1:-/usr/share/maven-repo}" && pwd)
version=$(ls "$repo/$group_path" 2>/dev/null | sort -V | tail -1)
if [ -z "$version" ] || [ ! -e "$repo/$group_path/$version/vantrel-$version.pom" ]; then
  echo "no vantrel artifacts in $repo/$group_path"
  exit 1
fi
jar=$repo/$group_path/$version/vantrel-$version.jar
echo "vantrel $version from $repo"
junit_version=debian
plugins='
  <plugin><artifactId>maven-resources-plugin</artifactId><version>3.3.0</version></plugin>
  <plugin><artifactId>maven-compiler-plugin</artifactId><version>3.10.1</version></plugin>
  <plugin><artifactId>maven-jar-plugin</artifactId><version>3.3.0</version></plugin>
  <plugin><artifactId>maven-install-plugin</artifactId><version>3.1.0</version></plugin>
  <plugin><artifactId>maven-surefire-plugin</artifactId><version>2.22.3</version>'
# Debian's own plugins and JUnit live in /usr/share/maven-repo; vantrel's in
# REPO, which may be a staged copy: a second repository for those. Both are
# folders, and no other repository is named, so nothing leaves the machine.
cat >"$work/settings.xml" <<EOF
<settings>
<localRepository>$work/local</localRepository>
<profiles><profile><id>debian</id>
  <repositories>
    <repository><id>central</id><url>file:///usr/share/maven-repo</url>
      <releases><checksumPolicy>ignore</checksumPolicy></releases></repository>
    <repository><id>vantrel</id><url>file://$repo</url>
      <releases><checksumPolicy>ignore</checksumPolicy></releases></repository>
  </repositories>
  <pluginRepositories>
    <pluginRepository><id>central</id><url>file:///usr/share/maven-repo</url>
      <releases><checksumPolicy>ignore</checksumPolicy></releases></pluginRepository>
  </pluginRepositories>
</profile></profiles>
<activeProfiles><activeProfile>debian</activeProfile></activeProfiles>
</settings>
EOF
mkdir -p "$work/project/src/main/java/demo" "$work/project/src/test/java/demo"
cat >"$work/project/pom.xml" <<EOF
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>demo</groupId>
  <artifactId>vantrel-user</artifactId>
  <version>1</version>
  <properties>
    <maven.compiler.release>8</maven.compiler.release>
    <project.build.sourceEncoding>UTF-8</project.build.sourceEncoding>
  </properties>
  <dependencies>
    <dependency><groupId>org.vantrel</groupId><artifactId>vantrel</artifactId><version>$version</version></dependency>
    <dependency><groupId>org.junit.jupiter</groupId><artifactId>junit-jupiter-api</artifactId>
      <version>$junit_version</version><scope>test</scope></dependency>
    <dependency><groupId>org.junit.jupiter</groupId><artifactId>junit-jupiter-engine</artifactId>
      <version>$junit_version</version><scope>test</scope></dependency>
  </dependencies>
  <build><plugins>$plugins
      <configuration><argLine>--enable-native-access=ALL-UNNAMED</argLine></configuration></plugin>
  </plugins></build>
</project>
EOF
cat >"$work/project/src/main/java/demo/RoundTrip.java" <<'EOF'
package demo;

import java.io.File;
import java.io.IOException;
import libpng.PNG;

public final class RoundTrip {
    /** Saves a 3 x 2 image with one red pixel to a temporary file and reads it back. */
    public static String run() throws IOException {
        PNG.Image image = new PNG.Image(3, 2);
        image.red[5] = 1f;
        image.alpha[5] = 1f;
        File file = File.createTempFile("vantrel-maven", ".png");
        try {
            PNG.write(file.toPath(), image);
            PNG.Image back = PNG.read(file.toPath());
            return back.width + " x " + back.height + ", red[5] " + back.red[5];
        } finally {
            file.delete();
        }
    }

    public static void main(String[] args) throws IOException {
        System.out.println(run());
    }
}
EOF
cat >"$work/project/src/test/java/demo/RoundTripTest.java" <<'EOF'
package demo;

import static org.junit.jupiter.api.Assertions.assertEquals;
import org.junit.jupiter.api.Test;

class RoundTripTest {
    @Test
    void savesAndLoads() throws Exception {
        assertEquals("3 x 2, red[5] 1.0", RoundTrip.run());
    }
}
EOF
log=$work/log
status=0
(cd "$work/project" && mvn -B -q -s "$work/settings.xml" install) >"$log" 2>&1 || status=$?
cat "$log"
report=$(cat "$work"/project/target/surefire-reports/*.txt 2>/dev/null || true)
echo "$report"
[ "$status" -eq 0 ] || { echo "maven build failed"; exit 1; }
echo "$report" | grep -q "Tests run: 1, Failures: 0, Errors: 0, Skipped: 0" ||
  { echo "the Surefire test did not run and pass"; exit 1; }
# (Maven itself may warn about its own libraries on new JDKs; only warnings
# about native code or access count here.)
if grep -E -i "WARNING.*(restricted|native)|WARNING in native method" \
     "$log" "$work"/project/target/surefire-reports/* 2>/dev/null; then
  echo "native-access or JNI warnings in the Surefire run"
  exit 1
fi
# The installed artifact of the project, run with what a user would type.
java=java
[ -n "${JAVA_HOME:-}" ] && java=$JAVA_HOME/bin/java
out=$("$java" --enable-native-access=ALL-UNNAMED -cp "$work/project/target/vantrel-user-1.jar:$jar" demo.RoundTrip 2>&1)
echo "$out"
[ "$out" = "3 x 2, red[5] 1.0" ] || { echo "the program did not run cleanly"; exit 1; }
echo "maven: built offline against vantrel $version and ran"
