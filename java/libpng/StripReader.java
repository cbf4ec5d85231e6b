package libpng;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.util.Objects;

/**
 * Reads a PNG image a strip of rows at a time, so that an image of any size PNG allows (each
 * side up to 2^31 - 1, past {@link PNG#MAX_DIMENSION}, and any number of pixels; a strip's
 * pixels must fit a Java array) is loaded with memory bounded by the strip, not the image.
 *
 * <pre>{@code
 * try (StripReader reader = StripReader.open(path, ReadOptions.DEFAULT)) {
 *     PNG.Image strip = null;
 *     while ((strip = reader.read(64, strip)) != null) {
 *         // strip.height rows (64, fewer at the end), pixel (x, y) at element y * strip.width + x
 *     }
 * }
 * }</pre>
 *
 * <p>A reader is the load of {@link PNG#load(Path, ReadOptions)} taken a strip at a time: the
 * same header checks and failures, the same {@link ReadOptions} (a region, a subsampling or a
 * reduction included), and row for row the same samples. The strips cover the result's rows in
 * order, top first; a strip's planes are indexed from its own first row.
 *
 * <p>Memory: the planes the caller gives (16 bytes a pixel of the strip), and in native memory
 * the decode (libpng's structures and two rows), the rows of one decoded batch (about 1 MiB)
 * and, with a region or subsampling, one batch of result rows (about 1 MiB), all independent
 * of the image's height. An interlaced image is the exception: its rows are complete only at
 * its last pass, so it is decoded whole into native memory at the first read (4 bytes a pixel,
 * 8 at full precision 16-bit), and refused with {@link ImageTooLargeException} when that is
 * more than {@link PNG#MAX_PIXELS} samples; the strips then come from there.
 *
 * <p>A path of the default file system is read as the strips need it; bytes are read from the
 * array given, which must not change while the reader is open; a stream is read as the strips
 * need it, through a buffer of 64 KiB. Not for use by several threads at once;
 * distinct readers are independent.
 */
public final class StripReader implements AutoCloseable {
    private final PNG.Opened opened;
    private long next;
    private boolean closed;

    private StripReader(PNG.Opened opened) {
        this.opened = opened;
    }

    /**
     * Opens a PNG file and reads its header.
     *
     * @param path the file
     * @param options how samples become floats, and which pixels are handed over
     * @return the open reader, the caller's to close
     * @throws IOException as {@link PNG#load(Path, ReadOptions)}, but for the size, which is
     *     not limited
     * @throws IllegalArgumentException if the options' region starts outside the image
     * @throws NullPointerException if an argument is null
     */
    public static StripReader open(Path path, ReadOptions options) throws IOException {
        Objects.requireNonNull(path, "path");
        Objects.requireNonNull(options, "options");
        return new StripReader(PNG.open(PNG.input(path), options, true));
    }

    /**
     * Opens PNG data held in memory, as {@link #open(Path, ReadOptions)} opens a file.
     *
     * @param png the bytes of a PNG file; they must not change while the reader is open
     * @param options how samples become floats, and which pixels are handed over
     * @return the open reader, the caller's to close
     * @throws IOException as {@link #open(Path, ReadOptions)}
     * @throws NullPointerException if an argument is null
     */
    public static StripReader open(byte[] png, ReadOptions options) throws IOException {
        Objects.requireNonNull(png, "png");
        Objects.requireNonNull(options, "options");
        return new StripReader(PNG.open(PNG.input(png), options, true));
    }

    /**
     * Opens a PNG stream, which is then read only as far as the strips need it; the stream is
     * not closed,
     * and must not be read elsewhere while the reader is open. An exception the stream throws
     * in a strip is thrown by {@link #read(int, PNG.Image)}, and every later read fails. Unlike
     * a whole load from a stream, the data's length is not known, so a header claiming more
     * rows than the data holds fails only where the data ends.
     *
     * @param in the stream of PNG data
     * @param options how samples become floats, and which pixels are handed over
     * @return the open reader, the caller's to close
     * @throws IOException if the stream fails (its own exception), or as
     *     {@link #open(Path, ReadOptions)}
     * @throws NullPointerException if an argument is null
     */
    public static StripReader open(InputStream in, ReadOptions options) throws IOException {
        Objects.requireNonNull(in, "in");
        Objects.requireNonNull(options, "options");
        return new StripReader(PNG.open(PNG.streamed(in), options, true));
    }

    /** @return the width of the result in pixels (the image's, or of what the options choose) */
    public int width() {
        return opened.width;
    }

    /** @return the height of the result in rows, which may be more than an array holds pixels */
    public long height() {
        return opened.height;
    }

    /** @return the rows read so far; the next strip starts there */
    public long nextRow() {
        return next;
    }

    /** @return the file's colour information, as {@link LoadedImage#colour} gives it */
    public ColourInfo colour() {
        return opened.colour;
    }

    /** @return what the read does to the colour samples, as {@link LoadedImage#transfer} gives it */
    public Transfer transfer() {
        return opened.colour != null ? opened.colour.applied : null;
    }

    /**
     * Reads the next strip into new planes, as {@link #read(int, PNG.Image)} with no planes to
     * reuse.
     *
     * @param rows the most rows to read, 1 or more
     * @return the strip, or null when every row has been read
     * @throws IOException if the data is damaged or cannot be read, as for
     *     {@link PNG#read(Path)}; every later read then fails
     * @throws IllegalArgumentException if {@code rows} is not positive, or the strip has more
     *     than {@link PNG#MAX_PIXELS} pixels
     * @throws IllegalStateException if the reader is closed
     */
    public PNG.Image read(int rows) throws IOException {
        return read(rows, null);
    }

    /**
     * Reads the next strip of {@code rows} rows (fewer at the end of the image) into the planes
     * of {@code reuse} when they hold it (four distinct arrays of at least
     * {@code strip height * width} samples), else into new planes. The strip's pixel (x, y) is
     * the result's pixel (x, {@link #nextRow()} + y); elements past the strip keep their values.
     * A failure may leave the planes part filled.
     *
     * @param rows the most rows to read, 1 or more
     * @param reuse an earlier strip (or any image) whose planes may be filled, or null
     * @return the strip, over the planes of {@code reuse} or new ones; null when every row has
     *     been read
     * @throws IOException if the data is damaged or cannot be read, as for
     *     {@link PNG#read(Path)}; every later read then fails
     * @throws IllegalArgumentException if {@code rows} is not positive, or the strip has more
     *     than {@link PNG#MAX_PIXELS} pixels
     * @throws IllegalStateException if the reader is closed
     */
    public PNG.Image read(int rows, PNG.Image reuse) throws IOException {
        if (closed) throw new IllegalStateException("the strip reader is closed");
        if (rows < 1) throw new IllegalArgumentException("a strip of " + rows + " rows");
        if (next == opened.height) return null;
        int count = (int) Math.min(rows, opened.height - next);
        if ((long) count * opened.width > PNG.MAX_PIXELS) {
            throw new IllegalArgumentException("a strip of " + count + " rows of " + opened.width
                    + " pixels is more than " + PNG.MAX_PIXELS + " pixels");
        }
        PNG.Image strip = PNG.imageOver(opened.width, count, reuse);
        PNG.readRows(opened, strip, count, false);
        next += count;
        return strip;
    }

    /** Ends the read, freeing its native memory and closing its file; a second close does nothing. */
    @Override
    public void close() {
        if (closed) return;
        closed = true;
        PNG.closeImage(opened.handle);
    }
}
