import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import javax.imageio.ImageIO;

import libpng.AwtImages;
import libpng.PNG;
import libpng.WriteOptions;

/**
 * PNG.encode at every compression level against ImageIO's default PNG writer (to memory, from
 * a BufferedImage made beforehand, so ImageIO is not charged for the conversion), side by side
 * in one JVM: each round runs every contender once, in an order that rotates from round to
 * round; each row is the median of the rounds; "none N" is level N with every row unfiltered
 * (WriteOptions.RowFilter.NONE, as ImageIO writes). The images: "sepia-2048x1536", photo-like and
 * toned sepia (its three channels move together), made here; every real-*.png and the
 * photo-1024 and flat-1024 of the folder, each named as its file.
 *   java -cp vantrel.jar:vantrel-level-bench.jar LevelBench IMAGES_DIR [ROUNDS]
 */
public final class LevelBench {
    interface Save {
        byte[] run() throws Exception;
    }

    static final class Contender {
        final String name;
        final Save save;
        final List<Double> millis = new ArrayList<>();
        long bytes;

        Contender(String name, Save save) {
            this.name = name;
            this.save = save;
        }

        double median() {
            double[] m = millis.stream().mapToDouble(Double::doubleValue).sorted().toArray();
            return m.length % 2 == 1 ? m[m.length / 2] : (m[m.length / 2 - 1] + m[m.length / 2]) / 2;
        }
    }

    static String load() throws Exception {
        String[] f = new String(Files.readAllBytes(Paths.get("/proc/loadavg"))).trim().split(" ");
        return f[0] + " " + f[1] + " " + f[2];
    }

    /**
     * bench_images.cpp's photo-like image (smooth gradients, noise, alpha 195 to 255) at its
     * look for 4096 square, toned with the usual sepia matrix.
     */
    static PNG.Image sepia(int width, int height) {
        PNG.Image image = new PNG.Image(width, height);
        Random random = new Random(12345);
        double scale = 4096.0 / width;
        for (int y = 0, i = 0; y < height; y++) {
            for (int x = 0; x < width; x++, i++) {
                double fx = x * scale, fy = y * scale;
                double r = 128 + 90 * Math.sin(fx / 700 + fy / 1100) + 30 * Math.sin(fy / 130);
                double g = 128 + 80 * Math.sin(fx / 500 - fy / 900 + 1) + 25 * Math.cos(fx / 170);
                double b = 128 + 100 * Math.cos(fx / 900 + fy / 600);
                double a = 255 - 60 * (0.5 + 0.5 * Math.sin(fx / 1500));
                r += random.nextGaussian() * 4.6;
                g += random.nextGaussian() * 4.6;
                b += random.nextGaussian() * 4.6;
                a += random.nextGaussian() * 4.6;
                image.red[i] = tone(0.393 * r + 0.769 * g + 0.189 * b);
                image.green[i] = tone(0.349 * r + 0.686 * g + 0.168 * b);
                image.blue[i] = tone(0.272 * r + 0.534 * g + 0.131 * b);
                image.alpha[i] = tone(a);
            }
        }
        return image;
    }

    static float tone(double v) {
        return (float) (Math.min(255.0, Math.max(0.0, v)) / 255.0);
    }

    public static void main(String[] args) throws Exception {
        Path images = Paths.get(args[0]);
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 5;
        List<String> names = new ArrayList<>(Arrays.asList("sepia-2048x1536"));
        try (Stream<Path> files = Files.list(images)) {
            names.addAll(files.map(p -> p.getFileName().toString())
                    .filter(n -> n.startsWith("real-") && n.endsWith(".png")).sorted()
                    .map(n -> n.substring(0, n.length() - 4)).collect(Collectors.toList()));
        }
        for (String n : new String[] {"photo-1024", "flat-1024"}) {
            if (Files.exists(images.resolve(n + ".png"))) names.add(n);
        }
        String only = System.getProperty("only");
        if (only != null) names.removeIf(n -> !n.contains(only));
        System.out.println("machine: " + Runtime.getRuntime().availableProcessors() + " processors; " + rounds
                + " rounds per image, the order rotating; PNG.encode on the calling thread");
        for (String name : names) {
            PNG.Image image = name.startsWith("sepia-") ? sepia(2048, 1536) : PNG.read(images.resolve(name + ".png"));
            BufferedImage awt = AwtImages.toBufferedImage(image);
            List<Contender> contenders = new ArrayList<>();
            contenders.add(new Contender("ImageIO", () -> {
                ByteArrayOutputStream out = new ByteArrayOutputStream();
                if (!ImageIO.write(awt, "png", out)) throw new IllegalStateException("no PNG writer");
                return out.toByteArray();
            }));
            contenders.add(new Contender("default", () -> PNG.encode(image)));
            for (int level = 1; level <= 9; level++) {
                WriteOptions options = WriteOptions.DEFAULT.withCompressionLevel(level);
                contenders.add(new Contender("level " + level, () -> PNG.encode(image, options)));
            }
            // Unfiltered rows, as ImageIO writes them, at the fast levels.
            for (int level = 1; level <= 4; level++) {
                WriteOptions options = WriteOptions.DEFAULT.withCompressionLevel(level)
                        .withRowFilter(WriteOptions.RowFilter.NONE);
                contenders.add(new Contender("none " + level, () -> PNG.encode(image, options)));
            }
            for (Contender c : contenders) c.save.run(); // warm-up
            String before = load();
            for (int round = 0; round < rounds; round++) {
                for (int k = 0; k < contenders.size(); k++) {
                    Contender c = contenders.get((k + round) % contenders.size());
                    long start = System.nanoTime();
                    c.bytes = c.save.run().length;
                    c.millis.add((System.nanoTime() - start) / 1e6);
                }
            }
            System.out.printf("%n%s (%dx%d; load before %s, after %s)%n", name, image.width, image.height, before,
                    load());
            System.out.printf("  %-10s %10s %8s %8s %11s %11s %9s%n", "contender", "median ms", "min", "max",
                    "vs ImageIO", "bytes", "size");
            Contender imageIO = contenders.get(0);
            for (Contender c : contenders) {
                System.out.printf("  %-10s %10.1f %8.1f %8.1f %10.2fx %11d %+8.2f%%%n", c.name, c.median(),
                        c.millis.stream().mapToDouble(Double::doubleValue).min().getAsDouble(),
                        c.millis.stream().mapToDouble(Double::doubleValue).max().getAsDouble(),
                        c.median() / imageIO.median(), c.bytes, 100.0 * ((double) c.bytes / imageIO.bytes - 1));
            }
        }
    }
}
