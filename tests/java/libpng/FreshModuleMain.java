package libpng;

import java.nio.file.Files;
import java.nio.file.Path;

/** Run in a JVM of its own, where the library is loaded for the first time. */
public final class FreshModuleMain {
    private FreshModuleMain() {}

    public static void main(String[] args) throws Exception {
        try {
            if (args[0].equals("first-load")) {
                // The first load of a fresh module, of a missing file.
                int[] w = {-1};
                int[] h = {-1};
                PNG.loadPNG(args[1], w, h);
                float[] p = {-7f};
                PNG.getLoadData(p, p, p, p);
                System.out.println(w[0] + " x " + h[0] + " " + p[0]);
            } else {
                // Save and read back through the Java API; say how the library was found (and
                // with "where", in which folder it was extracted).
                PNG.Image image = new PNG.Image(3, 2); // loads the library, or fails
                image.red[5] = 1f;
                Path file = Files.createTempFile("vantrel-fresh", ".png");
                PNG.Image back;
                try {
                    PNG.write(file, image);
                    back = PNG.read(file);
                } finally {
                    Files.delete(file);
                }
                System.out.println("loaded from " + NativeLibrary.loadedFrom + ", read " + back.width + " x "
                        + back.height + ", red[5] " + back.red[5]);
                if (args[0].equals("where")) System.out.println("extracted in " + NativeLibrary.extractedIn);
            }
        } catch (UnsatisfiedLinkError e) {
            System.out.println("UnsatisfiedLinkError: " + e.getMessage());
        }
    }
}
