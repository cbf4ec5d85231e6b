import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

import javax.imageio.ImageIO;

import org.apache.spark.api.java.function.MapPartitionsFunction;
import org.apache.spark.sql.Dataset;
import org.apache.spark.sql.Encoders;
import org.apache.spark.sql.Row;
import org.apache.spark.sql.SparkSession;
import org.apache.spark.util.LongAccumulator;

import libpng.PNG;

/**
 * Decode and encode of one folder of PNGs on a Spark cluster, vantrel against what Spark
 * users do today. Each contender is a job over every file; the time of a job is the wall
 * time of the action on the driver, and the CPU time is the task threads' own, summed by an
 * accumulator over the whole work of each partition (for the image source that includes its
 * scan, which decodes the files as the rows are pulled).
 *
 * Decode, to four float planes per image, new per image as a user's code has them:
 *   binaryFile bytes only   no decode: the cost of reading the files into rows
 *   vantrel         binaryFile, PNG.read(byte[])
 *   image+convert   Spark's image source (ImageIO inside: 8-bit BGR(A) bytes), then the loop
 *                   from those bytes to planes
 *   ImageIO+convert binaryFile, ImageIO.read, then the loop from its raster to planes
 * Encode, on a fifth of the files (the first two subfolders), from the planes of each image
 * decoded by PNG.read in the same task (that decode
 * is the same for both, so the encode's own CPU time is also given apart):
 *   vantrel         PNG.encode
 *   ImageIO         the planes to a 4-byte ABGR image as vantrel rounds them, ImageIO.write
 *
 *   spark-submit --class SparkBench bench.jar FOLDER REPEATS
 */
public final class SparkBench {
    private static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();

    interface PerImage extends java.io.Serializable {
        /**
         * Handles one image; adds to {@code timed[0]} the nanoseconds of thread CPU time spent
         * in the part timed apart, and to {@code timed[1]} the bytes it encoded.
         */
        void handle(Row row, long[] timed) throws IOException;
    }

    public static void main(String[] args) throws Exception {
        String folder = args[0];
        int repeats = Integer.parseInt(args[1]);
        SparkSession spark = SparkSession.builder().appName("vantrel Spark benchmark").getOrCreate();
        Dataset<Row> files = spark.read().format("binaryFile").option("pathGlobFilter", "*.png")
                .option("recursiveFileLookup", "true").load(folder).select("content");
        Dataset<Row> images = spark.read().format("image").option("recursiveFileLookup", "true").load(folder);
        // Encoding takes ten times as long as decoding: it runs on a fifth of the images,
        // those of the first two of the ten subfolders PhotoLike makes.
        Dataset<Row> some = spark.read().format("binaryFile").option("pathGlobFilter", "*.png")
                .load(folder + "/d00", folder + "/d01").select("content");

        Map<String, Object[]> contenders = new LinkedHashMap<>();
        contenders.put("binaryFile bytes only", new Object[] {files, (PerImage) SparkBench::bytesOnly});
        contenders.put("decode vantrel", new Object[] {files, (PerImage) SparkBench::decodeVantrel});
        contenders.put("decode image+convert", new Object[] {images, (PerImage) SparkBench::convertImageRow});
        contenders.put("decode ImageIO+convert", new Object[] {files, (PerImage) SparkBench::decodeImageIO});
        contenders.put("encode vantrel", new Object[] {some, (PerImage) SparkBench::encodeVantrel});
        contenders.put("encode ImageIO", new Object[] {some, (PerImage) SparkBench::encodeImageIO});

        Map<String, List<double[]>> runs = new LinkedHashMap<>();
        Map<String, Long> counts = new LinkedHashMap<>();
        // One run of each to warm the executors' JIT and the page cache, then the repeats in turn.
        for (int r = 0; r <= repeats; r++) {
            for (Map.Entry<String, Object[]> c : contenders.entrySet()) {
                @SuppressWarnings("unchecked")
                Dataset<Row> input = (Dataset<Row>) c.getValue()[0];
                double[] m = run(spark, input, (PerImage) c.getValue()[1]);
                long count = counts.computeIfAbsent(c.getKey().startsWith("encode") ? "encode" : "decode", k -> (long) m[0]);
                if ((long) m[0] != count) throw new IllegalStateException(c.getKey() + " saw " + m[0] + " images, not " + count);
                System.err.printf("run %d %s: %.2f s, %.1f images/s%n", r, c.getKey(), m[1], m[0] / m[1]);
                if (r > 0) runs.computeIfAbsent(c.getKey(), k -> new ArrayList<>()).add(m);
            }
        }
        System.out.printf("decode: %d images, encode: %d images; medians of %d runs%n", counts.get("decode"),
                counts.get("encode"), repeats);
        System.out.println("| contender | images/s | CPU s per image (task threads) | CPU s per image (encode alone) | MB per image |");
        System.out.println("|---|---|---|---|---|");
        for (Map.Entry<String, List<double[]>> e : runs.entrySet()) {
            long count = counts.get(e.getKey().startsWith("encode") ? "encode" : "decode");
            double seconds = median(e.getValue(), 1);
            double cpu = median(e.getValue(), 2);
            double part = median(e.getValue(), 3);
            double bytes = median(e.getValue(), 4);
            System.out.printf("| %s | %.1f | %.4f | %s | %s |%n", e.getKey(), count / seconds, cpu / count,
                    part > 0 ? String.format("%.4f", part / count) : "",
                    bytes > 0 ? String.format("%.2f", bytes / count / 1e6) : "");
        }
        double vantrel = median(runs.get("decode vantrel"), 1);
        System.out.printf("decode, images/s of vantrel over image+convert: %.2fx, over ImageIO+convert: %.2fx%n",
                median(runs.get("decode image+convert"), 1) / vantrel,
                median(runs.get("decode ImageIO+convert"), 1) / vantrel);
        System.out.printf("encode, images/s of vantrel over ImageIO: %.2fx (encode alone, CPU: %.2fx)%n",
                median(runs.get("encode ImageIO"), 1) / median(runs.get("encode vantrel"), 1),
                median(runs.get("encode ImageIO"), 3) / median(runs.get("encode vantrel"), 3));
        spark.stop();
    }

    private static double median(List<double[]> runs, int field) {
        double[] v = runs.stream().mapToDouble(m -> m[field]).sorted().toArray();
        return v.length % 2 == 1 ? v[v.length / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
    }

    /** images, wall seconds, task CPU seconds, CPU seconds of the part timed apart, bytes encoded. */
    private static double[] run(SparkSession spark, Dataset<Row> input, PerImage work) {
        LongAccumulator cpu = spark.sparkContext().longAccumulator();
        LongAccumulator part = spark.sparkContext().longAccumulator();
        LongAccumulator encoded = spark.sparkContext().longAccumulator();
        long start = System.nanoTime();
        long n = input.mapPartitions((MapPartitionsFunction<Row, Long>) rows -> {
            long t0 = THREADS.getCurrentThreadCpuTime();
            long k = 0;
            long[] timed = new long[2];
            while (rows.hasNext()) {
                work.handle(rows.next(), timed);
                k++;
            }
            cpu.add(THREADS.getCurrentThreadCpuTime() - t0);
            part.add(timed[0]);
            encoded.add(timed[1]);
            return Collections.singletonList(k).iterator();
        }, Encoders.LONG()).javaRDD().reduce(Long::sum);
        double seconds = (System.nanoTime() - start) / 1e9;
        return new double[] {n, seconds, cpu.value() / 1e9, part.value() / 1e9, encoded.value()};
    }

    // A sample of each plane reaches the result, so that no work can be left out.
    static volatile float sink;

    /** What every binaryFile contender pays before decoding: the file's bytes in a row. */
    static void bytesOnly(Row row, long[] timed) {
        byte[] content = (byte[]) row.get(0);
        sink = content[content.length - 1];
    }

    static void decodeVantrel(Row row, long[] timed) throws IOException {
        PNG.Image image = PNG.read((byte[]) row.get(0));
        sink = image.red[0] + image.alpha[image.alpha.length - 1];
    }

    /** The loop a user of the image source writes: BGR(A) bytes, or grey, to float planes. */
    static void convertImageRow(Row row, long[] timed) {
        Row image = row.getStruct(0);
        int height = image.getInt(1), width = image.getInt(2), channels = image.getInt(3);
        byte[] data = (byte[]) image.get(5);
        int n = width * height;
        float[] r = new float[n], g = new float[n], b = new float[n], a = new float[n];
        if (channels == 1) {
            for (int i = 0; i < n; i++) {
                float v = (data[i] & 0xFF) / 255f;
                r[i] = v;
                g[i] = v;
                b[i] = v;
                a[i] = 1f;
            }
        } else {
            for (int i = 0, p = 0; i < n; i++, p += channels) {
                b[i] = (data[p] & 0xFF) / 255f;
                g[i] = (data[p + 1] & 0xFF) / 255f;
                r[i] = (data[p + 2] & 0xFF) / 255f;
                a[i] = channels == 4 ? (data[p + 3] & 0xFF) / 255f : 1f;
            }
        }
        sink = r[0] + a[n - 1];
    }

    /** ImageIO.read and the fastest loop from its raster: its bytes where it has them. */
    static void decodeImageIO(Row row, long[] timed) throws IOException {
        BufferedImage image = ImageIO.read(new ByteArrayInputStream((byte[]) row.get(0)));
        int width = image.getWidth(), height = image.getHeight(), n = width * height;
        float[] r = new float[n], g = new float[n], b = new float[n], a = new float[n];
        int type = image.getType();
        if (type == BufferedImage.TYPE_3BYTE_BGR || type == BufferedImage.TYPE_4BYTE_ABGR) {
            byte[] data = ((DataBufferByte) image.getRaster().getDataBuffer()).getData();
            boolean alpha = type == BufferedImage.TYPE_4BYTE_ABGR;
            int step = alpha ? 4 : 3, o = alpha ? 1 : 0;
            for (int i = 0, p = 0; i < n; i++, p += step) {
                a[i] = alpha ? (data[p] & 0xFF) / 255f : 1f;
                b[i] = (data[p + o] & 0xFF) / 255f;
                g[i] = (data[p + o + 1] & 0xFF) / 255f;
                r[i] = (data[p + o + 2] & 0xFF) / 255f;
            }
        } else {
            int[] argb = image.getRGB(0, 0, width, height, null, 0, width);
            for (int i = 0; i < n; i++) {
                int v = argb[i];
                a[i] = (v >>> 24) / 255f;
                r[i] = ((v >> 16) & 0xFF) / 255f;
                g[i] = ((v >> 8) & 0xFF) / 255f;
                b[i] = (v & 0xFF) / 255f;
            }
        }
        sink = r[0] + a[n - 1];
    }

    static void encodeVantrel(Row row, long[] timed) throws IOException {
        PNG.Image image = PNG.read((byte[]) row.get(0));
        long t0 = THREADS.getCurrentThreadCpuTime();
        byte[] png = PNG.encode(image);
        timed[0] += THREADS.getCurrentThreadCpuTime() - t0;
        timed[1] += png.length;
    }

    /** The planes as vantrel's save rounds them (trunc(min(v, 1) * 255)), then ImageIO's PNG writer. */
    static void encodeImageIO(Row row, long[] timed) throws IOException {
        PNG.Image image = PNG.read((byte[]) row.get(0));
        long t0 = THREADS.getCurrentThreadCpuTime();
        int n = image.width * image.height;
        BufferedImage out = new BufferedImage(image.width, image.height, BufferedImage.TYPE_4BYTE_ABGR);
        byte[] data = ((DataBufferByte) out.getRaster().getDataBuffer()).getData();
        for (int i = 0, p = 0; i < n; i++, p += 4) {
            data[p] = toByte(image.alpha[i]);
            data[p + 1] = toByte(image.blue[i]);
            data[p + 2] = toByte(image.green[i]);
            data[p + 3] = toByte(image.red[i]);
        }
        ByteArrayOutputStream bytes = new ByteArrayOutputStream(1 << 20);
        if (!ImageIO.write(out, "png", bytes)) throw new IOException("no PNG writer");
        timed[0] += THREADS.getCurrentThreadCpuTime() - t0;
        timed[1] += bytes.size();
    }

    private static byte toByte(float v) {
        return (byte) (int) (Math.min(v, 1f) * 255f);
    }
}
