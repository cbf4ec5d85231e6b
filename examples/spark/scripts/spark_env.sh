# Sourced by the Spark scripts: the pinned Spark, where it is kept, and the
# options every Spark JVM here takes.
#   . examples/spark/scripts/spark_env.sh
spark_version=4.2.0          # org.apache.spark:spark-sql_2.13 on Maven Central
spark_scala=2.13
vantrel_cache=${VANTREL_CACHE:-$HOME/.cache/vantrel}
export SPARK_HOME=$vantrel_cache/spark-$spark_version
# Spark's launcher (which a worker runs to start an executor) looks for a
# source tree's build folders unless it is told the Scala version.
export SPARK_SCALA_VERSION=$spark_scala
spark_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
spark_example=$spark_root/examples/spark
spark_example_jar=$spark_example/target/vantrel-spark-example-0.1.0.jar
