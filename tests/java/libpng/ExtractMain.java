package libpng;

import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;

/**
 * Run in a JVM of its own: extracts the jar's library into the folder given and says the
 * permissions of what the extraction made (the folder, then the file), then removes them. With
 * a second argument "hold", it says the copy's path instead and waits for its standard input to
 * end, keeping the copy: a JVM killed there leaves what a kill during the extraction leaves.
 */
public final class ExtractMain {
    private ExtractMain() {}

    public static void main(String[] args) throws Exception {
        try (InputStream in = ExtractMain.class.getClassLoader().getResourceAsStream(NativeLibrary.resourceName())) {
            Path copy = NativeLibrary.extractedCopy(in, Paths.get(args[0]));
            if (args.length > 1 && args[1].equals("hold")) {
                System.out.println(copy);
                System.out.flush();
                while (System.in.read() >= 0) continue;
            }
            System.out.println("folder " + PosixFilePermissions.toString(Files.getPosixFilePermissions(copy.getParent()))
                    + " file " + PosixFilePermissions.toString(Files.getPosixFilePermissions(copy)));
            NativeLibrary.removeCopy(copy);
        }
    }
}
