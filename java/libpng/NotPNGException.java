package libpng;

import java.io.IOException;

/**
 * Thrown when data to be read is not PNG data: its first bytes are not the PNG signature.
 * The message names the file (or "PNG bytes", "PNG stream") and says so:
 * {@code "in.png: not a PNG file (it does not start with the PNG signature)"}.
 * A subclass of {@link IOException}, so code that catches that still catches it.
 */
public class NotPNGException extends IOException {
    private static final long serialVersionUID = 1L;

    /**
     * An exception with the given message.
     *
     * @param message what failed, naming the file, bytes or stream, and why
     */
    public NotPNGException(String message) {
        super(message);
    }
}
