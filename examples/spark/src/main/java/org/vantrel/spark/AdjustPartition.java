package org.vantrel.spark;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.util.Iterator;

import org.apache.hadoop.conf.Configuration;
import org.apache.hadoop.fs.FSDataInputStream;
import org.apache.hadoop.fs.FSDataOutputStream;
import org.apache.hadoop.fs.FileSystem;
import org.apache.hadoop.fs.LocalFileSystem;
import org.apache.hadoop.fs.Path;
import org.apache.spark.TaskContext;
import org.apache.spark.api.java.function.MapPartitionsFunction;
import org.apache.spark.sql.Row;

import libpng.LoadedImage;
import libpng.PNG;
import libpng.ReadOptions;
import libpng.WriteOptions;

/**
 * The work of one partition of {@code binaryFile} rows ({@code path}, {@code length}): each
 * file is read whole, decoded with {@link PNG#read(byte[])}, adjusted by {@link Exposure},
 * measured by {@link ImageStats} and saved with {@link PNG#encode} under the images folder at
 * its path relative to the input folder. A file that does not decode becomes a row with the
 * library's message, and one that cannot be read a row with the system's reason, as
 * {@link #unreadable} words it; nothing else about either is written.
 *
 * <p>Each saved image is written whole into this task attempt's own staging folder and then
 * renamed into place, so the images folder only ever holds complete files. A retried task
 * (its executor lost) or a speculative copy saves the same bytes again under the same name,
 * so whichever rename comes last leaves the same file.
 */
public final class AdjustPartition implements MapPartitionsFunction<Row, Row> {
    private static final long serialVersionUID = 1L;

    private final String inputRoot;
    private final String imagesDir;
    private final String stagingDir;
    private final float gain;

    /**
     * @param inputRoot the input folder, qualified ({@code file:/data/in}); each file's output
     *     name is its path relative to it
     * @param imagesDir where the adjusted images go
     * @param stagingDir where task attempts write before renaming; the driver removes it
     * @param gain the exposure factor, {@link Exposure#gain}
     */
    public AdjustPartition(String inputRoot, String imagesDir, String stagingDir, float gain) {
        this.inputRoot = inputRoot.endsWith("/") ? inputRoot : inputRoot + "/";
        this.imagesDir = imagesDir;
        this.stagingDir = stagingDir;
        this.gain = gain;
    }

    @Override
    public Iterator<Row> call(Iterator<Row> rows) throws IOException {
        Path images = new Path(imagesDir);
        FileSystem fs = rawLocal(images.getFileSystem(new Configuration()));
        TaskContext task = TaskContext.get();
        Path staging = new Path(stagingDir, "attempt-" + (task == null ? 0 : task.taskAttemptId()));
        return new Iterator<Row>() {
            @Override
            public boolean hasNext() {
                return rows.hasNext();
            }

            @Override
            public Row next() {
                Row row = rows.next();
                String path = row.getString(0);
                byte[] content;
                try {
                    content = read(new Path(path), row.getLong(1));
                } catch (IOException e) {
                    return ImageStats.failure(path, unreadable(e));
                }
                try {
                    return process(fs, images, staging, path, content);
                } catch (IOException e) {
                    // A save that failed is not a fact about the file: the task fails, and
                    // Spark retries it.
                    throw new UncheckedIOException(e);
                }
            }
        };
    }

    /**
     * How the job loads: every sample in linear light, exactly, by the curve the file states
     * (sRGB's or its gamma; an untagged file as stored), 16-bit files at full precision.
     */
    static final ReadOptions LINEAR = ReadOptions.DEFAULT.withFullPrecision(true).withExactLinear(true);

    /** How the job saves what it loaded: at the file's depth, with the file's own curve and colour chunks. */
    static WriteOptions keepingColourOf(LoadedImage loaded) {
        return WriteOptions.DEFAULT.withBitDepth(loaded.colour.bitDepth() == 16 ? 16 : 8).withColourOf(loaded);
    }

    private Row process(FileSystem fs, Path images, Path staging, String path, byte[] content)
            throws IOException {
        LoadedImage loaded;
        try {
            loaded = PNG.load(content, LINEAR);
        } catch (IOException e) {
            return ImageStats.failure(path, e.getMessage());
        }
        PNG.Image image = loaded.image;
        Exposure.apply(image, gain);
        String relative = relative(path);
        save(fs, new Path(staging, relative), new Path(images, relative), PNG.encode(image, keepingColourOf(loaded)));
        return ImageStats.of(path, relative, image);
    }

    /** The path under the input folder, or the file's name if it lies elsewhere. */
    String relative(String path) {
        return path.startsWith(inputRoot) ? path.substring(inputRoot.length()) : new Path(path).getName();
    }

    private static void save(FileSystem fs, Path staged, Path target, byte[] png) throws IOException {
        try (FSDataOutputStream out = fs.create(staged, true)) {
            out.write(png);
            out.hsync();
        }
        fs.mkdirs(target.getParent());
        if (!fs.rename(staged, target)) {
            // A file system whose rename does not replace (HDFS): the file there is an
            // earlier attempt's complete save of the same bytes.
            if (!fs.exists(target)) throw new IOException("could not rename " + staged + " to " + target);
            fs.delete(staged, false);
        }
    }

    /** The file's bytes, LENGTH of them as listed. */
    private static byte[] read(Path file, long length) throws IOException {
        if (length > Integer.MAX_VALUE - 8) throw new IOException(length + " bytes, more than an array holds");
        byte[] content = new byte[(int) length];
        try (FSDataInputStream in = rawLocal(file.getFileSystem(new Configuration())).open(file)) {
            in.readFully(content);
        }
        return content;
    }

    /** The table's message for a file that could not be read: the system's reason. */
    static String unreadable(IOException e) {
        return "cannot read the file: " + e.getMessage();
    }

    /** The local file system without Hadoop's checksum files beside each image. */
    static FileSystem rawLocal(FileSystem fs) {
        return fs instanceof LocalFileSystem ? ((LocalFileSystem) fs).getRaw() : fs;
    }
}
