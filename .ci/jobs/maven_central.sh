#!/usr/bin/env bash
# docs/maven.md's project, exactly as printed, the ordinary way (docs/ci.md,
# "Maven against Maven Central"): its install block puts BUILD_DIR's artifacts
# into ~/.m2, its three files make a project in a new folder, and its build
# block runs there: with Debian's Maven (3.8.7 on Debian 12), then with the
# Maven below from Maven Central. Each build's Surefire test must run and
# pass, the program must print what the doc says, and no native-access or JNI
# warning may appear.
#   .ci/jobs/maven_central.sh [BUILD_DIR]     (default build)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
. scripts/lib.sh maven_central
build=$(cd "${1:-build}" && pwd)
current_maven=3.9.12   # org.apache.maven:apache-maven on Maven Central
scripts/setup.sh maven
doc=docs/maven.md

temp_folder work vantrel-maven
install_block=$(doc_block "$doc" "the install")
build_block=$(doc_block "$doc" "the build")
files=(pom.xml src/main/java/demo/RoundTrip.java src/test/java/demo/RoundTripTest.java)

# The doc's install block names build/ of the clone: a clone whose build is
# BUILD_DIR stands in for it.
step "the install block, for $build"
if [ "$build" = "$repo/build" ]; then
  vantrel=$repo
else
  vantrel=$work/clone
  mkdir -p "$vantrel"
  ln -s "$build" "$vantrel/build"
fi
(export vantrel && bash -euo pipefail -c "$install_block") >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "maven_central: the install block failed" >&2; exit 1; }

step "Maven $current_maven from Maven Central"
maven_home=$HOME/.cache/vantrel/apache-maven-$current_maven
if [ ! -x "$maven_home/bin/mvn" ]; then
  mvn -B -q org.apache.maven.plugins:maven-dependency-plugin:3.8.1:copy \
    -Dartifact="org.apache.maven:apache-maven:$current_maven:tar.gz:bin" -DoutputDirectory="$work/dist" \
    >"$work/fetch.log" 2>&1 || { cat "$work/fetch.log"; exit 1; }
  mkdir -p "$(dirname "$maven_home")"
  tar -C "$work" -xzf "$work/dist/apache-maven-$current_maven-bin.tar.gz"
  rm -rf "$maven_home"
  mv "$work/apache-maven-$current_maven" "$maven_home"
fi

for maven in /usr/bin "$maven_home/bin"; do
  version=$("$maven/mvn" -v 2>/dev/null | sed -n 's/\x1b\[[0-9;]*m//g; s/^Apache Maven \([^ ]*\).*/\1/p')
  step "the project with Maven $version ($maven/mvn)"
  project=$work/project-$version
  for file in "${files[@]}"; do
    mkdir -p "$project/$(dirname "$file")"
    doc_block "$doc" "$file" >"$project/$file" || { echo "maven_central: $doc lacks $file" >&2; exit 1; }
  done
  status=0
  (cd "$project" && PATH=$maven:$PATH bash -euo pipefail -c "$build_block") >"$project.log" 2>&1 || status=$?
  grep -v '^\[INFO\] \(Download\|Progress\)' "$project.log" | tail -15
  [ "$status" -eq 0 ] || { echo "maven_central: the build block failed with Maven $version" >&2; exit 1; }
  grep -q "Tests run: 1, Failures: 0, Errors: 0, Skipped: 0" "$project"/target/surefire-reports/*.txt ||
    { echo "maven_central: the Surefire test did not run and pass with Maven $version" >&2; exit 1; }
  # (Debian's Maven ends its output with colour resets, even in batch mode.)
  [ "$(tail -1 "$project.log" | sed 's/\x1b\[[0-9;]*m//g')" = "3 x 2, red[5] 1.0" ] ||
    { echo "maven_central: the program did not print what $doc says" >&2; exit 1; }
  # Maven itself may warn about its own libraries on new JDKs; only warnings
  # about native code or access count here.
  if grep -E -i "WARNING.*(restricted|native)|WARNING in native method" \
       "$project.log" "$project"/target/surefire-reports/*; then
    echo "maven_central: native-access or JNI warnings with Maven $version" >&2
    exit 1
  fi
done
echo "maven_central: $doc's project built and ran with Debian's Maven and Maven $current_maven"
