package libpng;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.stream.Stream;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The natives pin the planes only under a collector that keeps collecting while an array is
 * pinned (G1 from JDK 22 on); under every other collector, and when asked to copy, they copy,
 * so threads that never call the library are never kept waiting for memory. Each row runs a
 * JVM of this JDK with one collector and prints what the library chose.
 */
class PlaneAccessTest {
    /** Prints whether the library pins: {@code true} or {@code false}. */
    public static final class Chosen {
        public static void main(String[] args) throws Exception {
            PNG.decode(PNG.encode(new PNG.Image(2, 2))); // the library loaded and in use
            System.out.println(PNG.pinsPlanes());
        }
    }

    static final int FEATURE = PNG.javaFeature();

    static Stream<Arguments> collectors() {
        return Stream.of(
                Arguments.of("-XX:+UseG1GC", "", FEATURE >= 22),
                Arguments.of("-XX:+UseG1GC", "-Dvantrel.planes=copy", false),
                Arguments.of("-XX:+UseParallelGC", "", false),
                Arguments.of("-XX:+UseSerialGC", "", false));
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("collectors")
    void planesArePinnedOnlyWhereTheCollectorGoesOn(String collector, String property, boolean pinned)
            throws Exception {
        Child child = new Child();
        child.jvmOptions.add(collector);
        if (!property.isEmpty()) child.jvmOptions.add(property);
        Child.Output output = child.run("libpng.PlaneAccessTest$Chosen");
        assertEquals(String.valueOf(pinned), output.lines().get(output.lines().size() - 1), output.out);
    }
}
