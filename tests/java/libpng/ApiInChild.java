package libpng;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Random;

/**
 * Run in a JVM of its own (under a file-size limit, as another user, in another locale):
 * PNG.read and PNG.write calls, one per argument group, each printing its outcome on a line.
 *
 * <pre>read PATH | write PATH SIDE SEED ...</pre>
 *
 * <p>The outcome is "read W x H", "written", or the exception as {@code toString} gives it.
 */
public final class ApiInChild {
    private ApiInChild() {}

    public static void main(String[] args) {
        for (int i = 0; i < args.length; ) {
            String op = args[i++];
            Path path = Paths.get(args[i++]);
            try {
                if (op.equals("read")) {
                    PNG.Image image = PNG.read(path);
                    System.out.println("read " + image.width + " x " + image.height);
                } else {
                    PNG.write(path, noise(Integer.parseInt(args[i++]), Long.parseLong(args[i++])));
                    System.out.println("written");
                }
            } catch (Exception e) {
                System.out.println(e);
            }
        }
    }

    /** An opaque square of noise: it barely compresses, about 3 bytes per pixel. */
    static PNG.Image noise(int side, long seed) {
        PNG.Image image = new PNG.Image(side, side);
        Random random = new Random(seed);
        for (int i = 0; i < side * side; i++) {
            image.red[i] = random.nextInt(256) / 255f;
            image.green[i] = random.nextInt(256) / 255f;
            image.blue[i] = random.nextInt(256) / 255f;
            image.alpha[i] = 1f;
        }
        return image;
    }
}
