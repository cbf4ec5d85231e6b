package org.vantrel.spark;

import static org.apache.spark.sql.functions.col;

import java.io.IOException;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;

import org.apache.hadoop.conf.Configuration;
import org.apache.hadoop.fs.FileSystem;
import org.apache.hadoop.fs.LocatedFileStatus;
import org.apache.hadoop.fs.Path;
import org.apache.hadoop.fs.RemoteIterator;
import org.apache.spark.sql.Dataset;
import org.apache.spark.sql.Encoders;
import org.apache.spark.sql.Row;
import org.apache.spark.sql.SparkSession;

import libpng.PNG;

/**
 * Adjusts the exposure of every PNG in a folder tree on a Spark cluster:
 *
 * <pre>
 * spark-submit --jars vantrel-0.1.0.jar --class org.vantrel.spark.PngJob \
 *     vantrel-spark-example-0.1.0.jar INPUT OUTPUT [--exposure STOPS]
 * </pre>
 *
 * <p>OUTPUT must not exist yet. It receives {@code images/}, the adjusted images at their
 * paths relative to INPUT, and {@code stats/}, a CSV table with a header: one row per file,
 * its statistics, or the library's message for a file that did not decode (or the
 * system's reason for one that could not be read). The job goes on past such files and
 * prints how many there were.
 */
public final class PngJob {
    private PngJob() {}

    /** What a run did: the table's rows and those of files that did not decode. */
    public static final class Result {
        public final long files;
        public final List<Row> failures;

        Result(long files, List<Row> failures) {
            this.files = files;
            this.failures = failures;
        }
    }

    public static void main(String[] args) throws IOException {
        if (args.length != 2 && !(args.length == 4 && args[2].equals("--exposure"))) {
            System.err.println("usage: PngJob INPUT OUTPUT [--exposure STOPS]");
            System.exit(2);
        }
        double stops = args.length == 4 ? Double.parseDouble(args[3]) : 1.0;
        SparkSession spark = SparkSession.builder().appName("vantrel PNG exposure").getOrCreate();
        try {
            Result result = run(spark, args[0], args[1], stops);
            System.out.println("vantrel-spark: " + result.files + " files, "
                    + (result.files - result.failures.size()) + " saved, "
                    + result.failures.size() + " did not decode");
            for (Row failure : result.failures) {
                System.out.println("  " + failure.getString(0) + ": " + failure.getString(1));
            }
        } finally {
            spark.stop();
        }
    }

    /** Runs the job; see the class comment for what OUTPUT receives. */
    public static Result run(SparkSession spark, String input, String output, double stops) throws IOException {
        Configuration hadoop = spark.sparkContext().hadoopConfiguration();
        Path out = new Path(output);
        FileSystem fs = AdjustPartition.rawLocal(out.getFileSystem(hadoop));
        out = fs.makeQualified(out);
        if (fs.exists(out)) throw new IOException(out + " already exists: give the job a new folder");
        Path in = new Path(input);
        String inputRoot = in.getFileSystem(hadoop).makeQualified(in).toString();
        Path staging = new Path(out, "_staging");

        Dataset<Row> files = spark.read().format("binaryFile")
                .option("recursiveFileLookup", "true")
                .option("pathGlobFilter", "*.png")
                .load(input)
                // Not "content": each task reads its files itself, so that a file it
                // cannot read becomes a row rather than failing the job.
                .select("path", "length");
        AdjustPartition work = new AdjustPartition(inputRoot, new Path(out, "images").toString(),
                staging.toString(), Exposure.gain(stops));
        String stats = new Path(out, "stats").toString();
        Dataset<Row> rows = files.mapPartitions(work, Encoders.row(ImageStats.SCHEMA));
        List<Row> empty = emptyFiles(in.getFileSystem(hadoop), in);
        if (!empty.isEmpty()) rows = rows.union(spark.createDataFrame(empty, ImageStats.SCHEMA));
        rows.write().option("header", "true").csv(stats);
        fs.delete(staging, true);

        // Counted and sorted without a shuffle, so that the job runs where Spark's own
        // shuffle could not (its zstd library, like vantrel's, is extracted to java.io.tmpdir).
        Dataset<Row> table = spark.read().option("header", "true").schema(ImageStats.SCHEMA).csv(stats);
        List<Row> failures = new ArrayList<>(table.filter(col("error").isNotNull()).select("path", "error")
                .collectAsList());
        failures.sort(Comparator.comparing((Row r) -> r.getString(0)));
        return new Result(table.javaRDD().count(), failures);
    }

    /**
     * The rows of the empty files that {@code binaryFile} would read: it skips files of no
     * bytes, so they are listed here, each with the library's message for no data, and
     * nothing is dropped without a row.
     */
    static List<Row> emptyFiles(FileSystem fs, Path input) throws IOException {
        String message;
        try {
            PNG.read(new byte[0]);
            throw new IllegalStateException("no data decoded as an image");
        } catch (IOException e) {
            message = e.getMessage();
        }
        List<Row> rows = new ArrayList<>();
        RemoteIterator<LocatedFileStatus> files = fs.listFiles(fs.makeQualified(input), true);
        while (files.hasNext()) {
            LocatedFileStatus file = files.next();
            String name = file.getPath().getName();
            // binaryFile's own choice: the glob on the name; hidden names are not data.
            if (file.getLen() == 0 && name.endsWith(".png") && !name.startsWith(".") && !name.startsWith("_")) {
                rows.add(ImageStats.failure(file.getPath().toString(), message));
            }
        }
        return rows;
    }
}
