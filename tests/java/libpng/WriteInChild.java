package libpng;

import java.nio.file.Paths;

/** Run in a JVM of its own (under a file-size limit, or as another user): one PNG.write. */
public final class WriteInChild {
    private WriteInChild() {}

    /** args: the path, the side of a square of noise, the noise seed. Prints the outcome. */
    public static void main(String[] args) {
        try {
            PNG.write(Paths.get(args[0]), noise(Integer.parseInt(args[1]), Long.parseLong(args[2])));
            System.out.println("written");
        } catch (Exception e) {
            System.out.println(e);
        }
    }

    /** An opaque square of noise: it barely compresses, about 3 bytes per pixel. */
    static PNG.Image noise(int side, long seed) {
        PNG.Image image = new PNG.Image(side, side);
        java.util.Random random = new java.util.Random(seed);
        for (int i = 0; i < side * side; i++) {
            image.red[i] = random.nextInt(256) / 255f;
            image.green[i] = random.nextInt(256) / 255f;
            image.blue[i] = random.nextInt(256) / 255f;
            image.alpha[i] = 1f;
        }
        return image;
    }
}
