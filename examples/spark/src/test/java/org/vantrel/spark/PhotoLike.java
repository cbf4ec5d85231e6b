package org.vantrel.spark;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

import libpng.PNG;

/**
 * Photo-like test images: smooth gradients and soft edges with a little sensor noise, so
 * that they compress about as a photograph does. The same seed gives the same image.
 *
 * <pre>
 * java -cp vantrel.jar:test-classes org.vantrel.spark.PhotoLike FOLDER COUNT MIN_SIDE MAX_SIDE
 * </pre>
 * writes COUNT images with sides between MIN_SIDE and MAX_SIDE (some with alpha) into ten
 * subfolders of FOLDER.
 */
public final class PhotoLike {
    private PhotoLike() {}

    public static PNG.Image make(int width, int height, long seed, boolean withAlpha) {
        PNG.Image image = new PNG.Image(width, height);
        long state = seed * 0x9E3779B97F4A7C15L + 1;
        double fx = 2 + (seed % 7), fy = 1 + (seed % 5), phase = seed % 13;
        float[][] planes = {image.red, image.green, image.blue};
        for (int y = 0; y < height; y++) {
            double v = (double) y / height;
            for (int x = 0; x < width; x++) {
                double u = (double) x / width;
                int i = y * width + x;
                double edge = u + 0.3 * Math.sin(6 * v + phase) > 0.55 ? 0.15 : 0;
                for (int c = 0; c < 3; c++) {
                    state ^= state << 13;
                    state ^= state >>> 7;
                    state ^= state << 17;
                    double noise = ((state >>> 40) & 0xFF) / 255.0 - 0.5;
                    double s = 0.45 + 0.25 * Math.sin(fx * u * (c + 1) + phase)
                            + 0.2 * Math.cos(fy * v * (3 - c)) + edge + 0.03 * noise;
                    planes[c][i] = (float) Math.max(0, Math.min(1, s));
                }
                image.alpha[i] = withAlpha ? (float) (0.25 + 0.75 * u * v) : 1f;
            }
        }
        return image;
    }

    /** Writes {@code count} images into ten subfolders of {@code folder}, on all cores. */
    public static List<Path> writeTree(Path folder, int count, int minSide, int maxSide)
            throws IOException, InterruptedException {
        ExecutorService pool = Executors.newFixedThreadPool(Math.min(8, Runtime.getRuntime().availableProcessors()));
        try {
            List<Future<Path>> saves = new ArrayList<>();
            for (int k = 0; k < count; k++) {
                final int n = k;
                saves.add(pool.submit(() -> {
                    int span = maxSide - minSide + 1;
                    int w = minSide + (int) ((n * 7919L) % span);
                    int h = minSide + (int) ((n * 104729L) % span);
                    Path dir = folder.resolve(String.format("d%02d", n % 10));
                    Files.createDirectories(dir);
                    Path file = dir.resolve(String.format("img-%05d.png", n));
                    PNG.write(file, make(w, h, n, n % 4 == 3));
                    return file;
                }));
            }
            List<Path> files = new ArrayList<>();
            for (Future<Path> save : saves) files.add(save.get());
            return files;
        } catch (java.util.concurrent.ExecutionException e) {
            throw new IOException(e.getCause());
        } finally {
            pool.shutdownNow();
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 4) {
            System.err.println("usage: PhotoLike FOLDER COUNT MIN_SIDE MAX_SIDE");
            System.exit(2);
        }
        List<Path> files = writeTree(Paths.get(args[0]), Integer.parseInt(args[1]),
                Integer.parseInt(args[2]), Integer.parseInt(args[3]));
        System.out.println("made " + files.size() + " images in " + args[0]);
    }
}
