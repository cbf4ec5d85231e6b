package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.nio.file.Path;
import java.nio.file.Paths;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The internal natives behind PNG.read take image handles: a handle that is not live (forged,
 * closed twice, used after closing) is an IllegalArgumentException, never a crash of the JVM.
 */
class HandleTest {
    static final Path SAMPLE = Paths.get(System.getProperty("vantrel.pngsuite"), "basn6a08.png"); // 32 x 32

    static byte[] name(Path path) {
        return path.toString().getBytes(java.nio.charset.StandardCharsets.UTF_8);
    }

    /** Opens SAMPLE: its handle. */
    static long open() {
        long[] image = new long[3];
        String[] cause = new String[1];
        assertEquals(0, PNG.openImage(name(SAMPLE), null, 0, null, 4, image, cause), cause[0]);
        assertEquals(32, image[1]);
        assertEquals(32, image[2]);
        return image[0];
    }

    static int read(long handle, float[] plane) {
        return PNG.readImage(handle, null, null, plane, plane.clone(), plane.clone(), plane.clone(), 32, false, new String[1]);
    }

    /** Every native of a load refuses a handle that is not live: forged, closed twice, used after closing. */
    @ParameterizedTest
    @ValueSource(longs = {0, -1, 1, 42, Long.MIN_VALUE, Long.MAX_VALUE, 0x7f3a12345000L, 1L << 32, (1L << 32) + 1})
    void aForgedOrClosedHandleIsRefused(long forged) {
        long live = open();
        try {
            if (forged != live) {
                assertThrows(IllegalArgumentException.class, () -> read(forged, new float[1024]));
                assertThrows(IllegalArgumentException.class, () -> PNG.colourInfo(forged, new int[10], new double[9]));
                assertThrows(IllegalArgumentException.class, () -> PNG.iccProfile(forged, false));
                assertThrows(IllegalArgumentException.class, () -> PNG.closeImage(forged));
            }
        } finally {
            PNG.closeImage(live);
        }
        assertThrows(IllegalArgumentException.class, () -> PNG.closeImage(live), "closed twice");
        assertThrows(IllegalArgumentException.class, () -> PNG.colourInfo(live, new int[10], new double[9]),
                "used after closing");
    }

    /** The saves in bands hold their encoder by a handle of a table of their own. */
    @ParameterizedTest
    @ValueSource(longs = {-1, 1, 42, Long.MIN_VALUE, Long.MAX_VALUE, 0x7f3a12345000L, 1L << 32})
    void aForgedOrFreedBandHandleIsRefused(long forged) {
        long[] handle = new long[1];
        assertEquals(0, PNG.newBands(64, 64, 2, 0, WriteOptions.DEFAULT.nativeValues(), 0.0, null, null, null, null,
                null, handle, new String[1]));
        long live = handle[0];
        assertNotEquals(0, live);
        float[] plane = new float[64 * 64];
        String[] cause = new String[1];
        try {
            if (forged != live) {
                assertThrows(IllegalArgumentException.class,
                        () -> PNG.encodeBand(forged, 0, plane, plane, plane, plane, cause));
                assertThrows(IllegalArgumentException.class, () -> PNG.finishBands(forged, null, new byte[1][], cause));
                assertThrows(IllegalArgumentException.class, () -> PNG.freeBands(forged));
            }
        } finally {
            PNG.freeBands(live);
        }
        assertThrows(IllegalArgumentException.class, () -> PNG.freeBands(live), "freed twice");
        assertThrows(IllegalArgumentException.class,
                () -> PNG.encodeBand(live, 0, plane, plane, plane, plane, cause), "used after freeing");
    }

    @Test
    void aClosedHandleIsRefusedEvenWhenItsSlotServesAnotherImage() throws java.io.IOException {
        long handle = open();
        float[] plane = new float[1024];
        assertEquals(0, read(handle, plane));
        assertArrayEquals(PNG.read(SAMPLE).red, plane);
        assertNotEquals(0, read(handle, new float[1024]), "an image is read once");
        PNG.closeImage(handle);
        assertThrows(IllegalArgumentException.class, () -> PNG.closeImage(handle), "closed twice");
        assertThrows(IllegalArgumentException.class, () -> read(handle, new float[1024]), "used after closing");
        long next = open();
        try {
            assertNotEquals(handle, next);
            assertThrows(IllegalArgumentException.class, () -> read(handle, new float[1024]),
                    "the old handle of a reused slot");
            assertEquals(0, read(next, plane));
        } finally {
            PNG.closeImage(next);
        }
    }

    @Test
    void shortPlanesAreRefusedWithoutWriting() {
        long handle = open();
        try {
            float[] shortPlane = new float[1023];
            java.util.Arrays.fill(shortPlane, -7f);
            assertNotEquals(0, read(handle, shortPlane));
            for (float v : shortPlane) assertEquals(-7f, v);
        } finally {
            PNG.closeImage(handle);
        }
    }
}
