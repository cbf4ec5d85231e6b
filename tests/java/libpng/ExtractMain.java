package libpng;

import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;

/**
 * Run in a JVM of its own: extracts the jar's library into the folder given and says the
 * permissions of what the extraction made (the folder, then the file), then removes them.
 */
public final class ExtractMain {
    private ExtractMain() {}

    public static void main(String[] args) throws Exception {
        try (InputStream in = ExtractMain.class.getClassLoader().getResourceAsStream(NativeLibrary.resourceName())) {
            Path copy = NativeLibrary.extractedCopy(in, Paths.get(args[0]));
            System.out.println("folder " + PosixFilePermissions.toString(Files.getPosixFilePermissions(copy.getParent()))
                    + " file " + PosixFilePermissions.toString(Files.getPosixFilePermissions(copy)));
            NativeLibrary.removeCopy(copy);
        }
    }
}
