package org.vantrel.bench;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

import org.openjdk.jmh.annotations.Benchmark;
import org.openjdk.jmh.annotations.BenchmarkMode;
import org.openjdk.jmh.annotations.Fork;
import org.openjdk.jmh.annotations.Level;
import org.openjdk.jmh.annotations.Measurement;
import org.openjdk.jmh.annotations.Mode;
import org.openjdk.jmh.annotations.OutputTimeUnit;
import org.openjdk.jmh.annotations.Param;
import org.openjdk.jmh.annotations.Scope;
import org.openjdk.jmh.annotations.Setup;
import org.openjdk.jmh.annotations.State;
import org.openjdk.jmh.annotations.TearDown;
import org.openjdk.jmh.annotations.Warmup;

import libpng.PNG;

/**
 * Four float planes into a PNG file: PNG.write (which syncs the file and its folder before
 * and after its rename), PNG.encode (to a byte array, no file), ImageIO.write and PNGJ, each
 * with its conversion and neither syncing. Each thread writes its own file. Run at 1 and N
 * threads (JMH's -t).
 */
@BenchmarkMode(Mode.Throughput)
@OutputTimeUnit(TimeUnit.SECONDS)
@Warmup(iterations = 3, time = 2)
@Measurement(iterations = 5, time = 2)
@Fork(1)
public class WriteBench {
    @State(Scope.Benchmark)
    public static class Planes {
        @Param({"photo", "flat"})
        public String kind;

        @Param({"1024"})
        public int size;

        PNG.Image image;

        @Setup(Level.Trial)
        public void make() {
            image = Images.make(kind, size, size);
        }
    }

    /** Each thread's output file, in a folder of its own. */
    @State(Scope.Thread)
    public static class Output {
        Path dir;
        Path path;
        File file;

        @Setup(Level.Trial)
        public void create() throws IOException {
            dir = Files.createTempDirectory("vantrel-jmh-out");
            path = dir.resolve("out.png");
            file = path.toFile();
        }

        @TearDown(Level.Trial)
        public void remove() throws IOException {
            Files.deleteIfExists(path);
            Files.deleteIfExists(dir);
        }
    }

    @Benchmark
    public void vantrelWrite(Planes p, Output o) throws IOException {
        PNG.write(o.path, p.image);
    }

    @Benchmark
    public byte[] vantrelEncode(Planes p) throws IOException {
        return PNG.encode(p.image);
    }

    @Benchmark
    public void imageioWrite(Planes p, Output o) throws IOException {
        Images.imageioWrite(o.file, p.image);
    }

    @Benchmark
    public void pngjWrite(Planes p, Output o) {
        Images.pngjWrite(o.file, p.image);
    }
}
