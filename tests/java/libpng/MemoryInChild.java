package libpng;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.zip.CRC32;
import java.util.zip.Deflater;

/**
 * Run in a JVM of its own whose heap is committed from the start (-Xms = -Xmx with
 * AlwaysPreTouch), so that growth of resident memory is native memory.
 *
 * <pre>
 * pool THREADS FILE [read]   every thread of a pool reads FILE and encodes it (only reads
 *                     it, with "read"), all at once; then the pool idles: prints "grew MB: N",
 *                     what stays resident
 * </pre>
 *
 * <p>The decompression bomb every load is tested against ({@link #writeBomb}) is run by
 * {@link BombInChild}.
 */
public final class MemoryInChild {
    private MemoryInChild() {}

    static long status(String field) throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith(field + ":")) return Long.parseLong(line.replaceAll("\\D", "")) * 1024;
        }
        return -1;
    }

    public static void main(String[] args) throws Exception {
        // Loaded, and the conversion compiled, before the baseline.
        Path warm = Paths.get(System.getProperty("vantrel.pngsuite"), "basn6a08.png");
        for (int i = 0; i < 200; i++) PNG.encode(PNG.read(warm));
        pool(Integer.parseInt(args[1]), Paths.get(args[2]), args.length < 4 || !args[3].equals("read"));
    }

    static void pool(int threads, Path file, boolean encode) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        CyclicBarrier started = new CyclicBarrier(threads + 1);
        for (int t = 0; t < threads; t++) pool.execute(() -> await(started));
        started.await(); // every thread exists and has run
        System.gc();
        long before = status("VmRSS");
        CyclicBarrier together = new CyclicBarrier(threads);
        List<Future<Integer>> done = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            done.add(pool.submit(() -> {
                await(together); // all read at once, so each thread holds its memory at the same time
                PNG.Image image = PNG.read(file);
                return encode ? PNG.encode(image).length : image.width;
            }));
        }
        for (Future<Integer> f : done) f.get();
        System.gc();
        Thread.sleep(200);
        long after = status("VmRSS");
        System.out.println("grew MB: " + Math.max(0, (after - before) >> 20));
        pool.shutdown();
    }

    private static void await(CyclicBarrier barrier) {
        try {
            barrier.await();
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    /**
     * A decompression bomb: a 1-bit grey PNG of side x side black pixels, about 130 KB at 32768
     * (every row a filter byte and side / 8 zero bytes, which deflate folds 1032-fold).
     */
    static void writeBomb(Path path, int side) throws IOException {
        Deflater deflater = new Deflater(9);
        ByteArrayOutputStream idat = new ByteArrayOutputStream();
        byte[] row = new byte[1 + side / 8];
        byte[] out = new byte[1 << 16];
        for (int y = 0; y < side; y++) {
            deflater.setInput(row);
            while (!deflater.needsInput()) idat.write(out, 0, deflater.deflate(out));
        }
        deflater.finish();
        while (!deflater.finished()) idat.write(out, 0, deflater.deflate(out));
        deflater.end();
        ByteArrayOutputStream png = new ByteArrayOutputStream();
        png.write(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
        ByteArrayOutputStream ihdr = new ByteArrayOutputStream();
        DataOutputStream header = new DataOutputStream(ihdr);
        header.writeInt(side);
        header.writeInt(side);
        header.write(new byte[] {1, 0, 0, 0, 0}); // 1-bit grey, not interlaced
        chunk(png, "IHDR", ihdr.toByteArray());
        chunk(png, "IDAT", idat.toByteArray());
        chunk(png, "IEND", new byte[0]);
        Files.write(path, png.toByteArray());
    }

    private static void chunk(ByteArrayOutputStream png, String type, byte[] data) throws IOException {
        DataOutputStream out = new DataOutputStream(png);
        byte[] name = type.getBytes(StandardCharsets.US_ASCII);
        out.writeInt(data.length);
        out.write(name);
        out.write(data);
        CRC32 crc = new CRC32();
        crc.update(name);
        crc.update(data);
        out.writeInt((int) crc.getValue());
    }
}
