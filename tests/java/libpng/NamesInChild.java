package libpng;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * Run in a JVM of its own under some locale: for each name, PNG.write into an empty folder
 * and PNG.read back, then PNG.read of a copy java.nio made under that name. Prints one line
 * per name: "ok", "unnamable" (java.nio itself cannot name it in this locale's file-name
 * encoding) or what went wrong.
 *
 * <pre>FOLDER SAMPLE_PNG</pre>
 *
 * <p>With {@code listed FOLDER}: for each file java.nio lists in the folder (each a copy of
 * the 32 x 32 sample, under a name another program made from bytes), PNG.read of the listed
 * path, then PNG.write of a 3 x 2 image to it and PNG.read back; prints "ok" for each that
 * read the sample and then its own image, with the folder's names unchanged.
 */
public final class NamesInChild {
    private NamesInChild() {}

    static final String[] NAMES = {"plain.png", "caf\u00e9.png", "\u65e5\u672c\u8a9e.png", "smile\uD83D\uDE00.png"};

    public static void main(String[] args) throws IOException {
        if (args[0].equals("listed")) {
            listed(Paths.get(args[1]));
            return;
        }
        Path root = Paths.get(args[0]);
        Path sample = Paths.get(args[1]);
        for (int i = 0; i < NAMES.length; i++) {
            String name = NAMES[i];
            Path folder = Files.createDirectory(root.resolve("n" + i));
            Path file;
            try {
                file = folder.resolve(name);
            } catch (InvalidPathException e) {
                System.out.println("unnamable");
                continue;
            }
            try {
                PNG.write(file, new PNG.Image(3, 2));
                List<String> names = list(folder);
                if (!names.equals(java.util.Collections.singletonList(name))) {
                    System.out.println("written as " + names);
                    continue;
                }
                PNG.Image back = PNG.read(file);
                Files.delete(file);
                Files.copy(sample, file);
                System.out.println(back.width == 3 && PNG.read(file).width == 32 ? "ok" : "wrong image");
            } catch (IOException e) {
                System.out.println(e);
            }
        }
    }

    static void listed(Path folder) throws IOException {
        List<Path> files;
        try (Stream<Path> listed = Files.list(folder)) {
            files = listed.sorted().collect(Collectors.toList());
        }
        List<String> before = list(folder);
        for (Path file : files) {
            List<String> wrong = new ArrayList<>();
            try {
                int read = PNG.read(file).width;
                if (read != 32) wrong.add("read another image: " + read);
            } catch (IOException e) {
                wrong.add("read: " + e);
            }
            try {
                PNG.write(file, new PNG.Image(3, 2));
                List<String> after = list(folder);
                if (!after.equals(before)) wrong.add("wrote as " + after);
                if (PNG.read(file).width != 3) wrong.add("wrote another file");
            } catch (IOException e) {
                wrong.add("write: " + e);
            }
            System.out.println(wrong.isEmpty() ? "ok" : String.join("; ", wrong));
        }
    }

    static List<String> list(Path folder) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            return files.map(f -> f.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }
}
