package modulepath;

import java.nio.file.Files;
import java.nio.file.Path;

import libpng.PNG;

/** Run with vantrel's jar on the module path: names the module and saves and loads through it. */
public final class ModulePathMain {
    private ModulePathMain() {}

    public static void main(String[] args) throws Exception {
        PNG.Image image = new PNG.Image(3, 2);
        image.red[5] = 1f;
        Path file = Files.createTempFile("vantrel-module", ".png");
        try {
            PNG.write(file, image);
            PNG.Image back = PNG.read(file);
            System.out.println("module " + PNG.class.getModule().getName() + ", read " + back.width
                    + " x " + back.height + ", red[5] " + back.red[5]);
        } finally {
            Files.delete(file);
        }
    }
}
