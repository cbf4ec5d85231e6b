package libpng;

/** Run in a JVM of its own: the first load of a fresh module, of a missing file. */
public final class FreshModuleMain {
    private FreshModuleMain() {}

    public static void main(String[] args) {
        int[] w = {-1};
        int[] h = {-1};
        PNG.loadPNG(args[0], w, h);
        float[] p = {-7f};
        PNG.getLoadData(p, p, p, p);
        System.out.println(w[0] + " x " + h[0] + " " + p[0]);
    }
}
