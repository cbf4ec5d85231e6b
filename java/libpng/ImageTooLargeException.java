package libpng;

import java.io.IOException;

/**
 * Thrown when a PNG image is too large to load: more than {@link PNG#MAX_PIXELS} pixels, a
 * side over {@link PNG#MAX_DIMENSION}, or a stream of more than a byte array holds. The
 * message names the file and gives the size and the limit:
 * {@code "in.png: too large to load: 1000001 x 1 pixels, a side over libpng's limit of 1000000"}.
 * A subclass of {@link IOException}, so code that catches that still catches it.
 */
public class ImageTooLargeException extends IOException {
    private static final long serialVersionUID = 1L;

    /**
     * An exception with the given message.
     *
     * @param message what failed, naming the file, bytes or stream, and why
     */
    public ImageTooLargeException(String message) {
        super(message);
    }
}
