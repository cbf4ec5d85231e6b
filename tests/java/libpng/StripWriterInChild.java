package libpng;

import java.nio.file.Paths;

/**
 * A JVM that begins a strip writer at the path given, writes half of a 64 x 40000 image, says
 * "half" and waits to be killed: what a killed strip writer leaves.
 */
public final class StripWriterInChild {
    private StripWriterInChild() {}

    public static void main(String[] args) throws Exception {
        StripWriter writer = StripWriter.begin(Paths.get(args[0]), 64, 40000, WriteOptions.DEFAULT);
        PNG.Image strip = new PNG.Image(64, 1000);
        for (int y = 0; y < 20000; y += strip.height) writer.write(strip);
        System.out.println("half");
        System.out.flush();
        Thread.sleep(600_000);
    }
}
