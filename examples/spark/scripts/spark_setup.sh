#!/usr/bin/env bash
# Makes what the Spark job, its tests and its benchmark need, each only when
# missing, so that a second run fetches nothing:
#  - the Debian packages (scripts/setup.sh spark: the demo's, and Maven), and
#    vantrel built in build/ (the folder the README's commands use);
#  - vantrel's Maven artifacts (jar, POM, sources, javadoc) installed in
#    ~/.m2, as a user's `mvn install` puts them there;
#  - Spark (spark-sql_2.13 and spark-mllib_2.13 at the version of
#    spark_env.sh beside it, with all they depend on: spark-distribution.pom)
#    from Maven Central: Maven resolves them into ~/.m2, and the jars
#    are copied to ~/.cache/vantrel/spark-VERSION/jars with bin/spark-submit and
#    bin/spark-class, which run Spark's classes on those jars as a Spark
#    distribution's scripts of those names do;
#  - the example job's jar and test classes (examples/spark/target).
#   examples/spark/scripts/spark_setup.sh
set -euo pipefail
. "$(dirname "$0")/spark_env.sh"
cd "$spark_root"

"$spark_root/scripts/setup.sh" spark
if [ -f build/CMakeCache.txt ]; then
  cmake --build build -j 4 >/dev/null
else
  "$spark_root/scripts/setup.sh" spark build -DBUILD_TESTING=OFF >/dev/null
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
mvn_quiet() {  # ARG...: Maven's output only when it fails
  if ! mvn -B "$@" >"$log" 2>&1; then
    tail -40 "$log"
    echo "spark_setup: mvn $* failed (its last lines above)" >&2
    exit 1
  fi
}

pom=$(ls build/vantrel-*.pom)
version=${pom#build/vantrel-}
version=${version%.pom}
mvn_quiet org.apache.maven.plugins:maven-install-plugin:3.1.3:install-file -Dfile=build/vantrel.jar \
  -DpomFile="$pom" -Dsources="build/vantrel-$version-sources.jar" -Djavadoc="build/vantrel-$version-javadoc.jar"
echo "spark_setup: vantrel $version (build/vantrel.jar) installed in ~/.m2"

# The folder is made anew when the version or the list of modules changes.
distribution=$spark_version-$(sha256sum examples/spark/scripts/spark-distribution.pom | cut -c1-16)
if [ "$(cat "$SPARK_HOME/.complete" 2>/dev/null)" != "$distribution" ]; then
  echo "spark_setup: fetching Spark $spark_version (spark-sql_$spark_scala, spark-mllib_$spark_scala and what they depend on) from Maven Central through Maven"
  rm -rf "$SPARK_HOME.new"
  mkdir -p "$SPARK_HOME.new/bin" "$SPARK_HOME.new/conf"
  mvn_quiet -f "$spark_root/examples/spark/scripts/spark-distribution.pom" -Dspark.version="$spark_version" \
    -Dscala.binary.version="$spark_scala" \
    org.apache.maven.plugins:maven-dependency-plugin:3.8.1:copy-dependencies -DoutputDirectory="$SPARK_HOME.new/jars"
  # What Spark's own launcher adds on Java 17: its code reaches into these JDK packages.
  modules=$(sed -n 's:.*<spark.java.options>\(.*\)</spark.java.options>.*:\1:p' "$spark_example/pom.xml")
  for tool in spark-submit:org.apache.spark.deploy.SparkSubmit spark-class:; do
    name=${tool%%:*} class=${tool#*:}
    cat >"$SPARK_HOME.new/bin/$name" <<SCRIPT
#!/bin/sh
# $name of Spark $spark_version made from Maven Central's jars: $( [ -n "$class" ] && echo "runs $class" || echo "runs the class it is given") on
# the jars, with the options Spark needs on Java 17 and SPARK_SUBMIT_OPTS.
home=\$(cd "\$(dirname "\$0")/.." && pwd)
java=java
[ -n "\${JAVA_HOME:-}" ] && java=\$JAVA_HOME/bin/java
exec "\$java" \${SPARK_SUBMIT_OPTS:-} $modules -cp "\$home/conf:\$home/jars/*" $class "\$@"
SCRIPT
    chmod +x "$SPARK_HOME.new/bin/$name"
  done
  # Warnings and errors only, on standard error.
  cat >"$SPARK_HOME.new/conf/log4j2.properties" <<'PROPS'
rootLogger.level = warn
rootLogger.appenderRef.stderr.ref = console
appender.console.type = Console
appender.console.name = console
appender.console.target = SYSTEM_ERR
appender.console.layout.type = PatternLayout
appender.console.layout.pattern = %d{HH:mm:ss.SSS} %p %c{1}: %m%n%ex
PROPS
  # Spark's launcher takes a home with a RELEASE file for a distribution, whose
  # classes are in jars/ (and not a source tree's build folders).
  echo "Spark $spark_version (Scala $spark_scala) from Maven Central's jars" >"$SPARK_HOME.new/RELEASE"
  echo "$distribution" >"$SPARK_HOME.new/.complete"
  rm -rf "$SPARK_HOME"
  mv "$SPARK_HOME.new" "$SPARK_HOME"
fi
echo "spark_setup: Spark $spark_version in $SPARK_HOME ($(ls "$SPARK_HOME/jars" | wc -l) jars)"

mvn_quiet -f "$spark_example/pom.xml" -Dspark.version="$spark_version" -DskipTests package
echo "spark_setup: $spark_example_jar"
