package libpng;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.util.concurrent.Executor;
import java.util.concurrent.ForkJoinPool;
import java.util.concurrent.ThreadPoolExecutor;

/**
 * The work of a save in bands: each band is encoded once, by the calling thread or by a task
 * of the caller's executor, and the call returns only when no band is being encoded any more.
 *
 * <p>The calling thread encodes bands too, taking the next one not yet taken, so the save
 * never waits for a task that has not started: an executor that is busy, or runs its tasks
 * late or never, only leaves more bands to the caller. A task that starts after the save has
 * ended finds nothing left to take and returns at once.
 *
 * <p>A failure ends the save: no band starts after it, the bands already started finish, and
 * the first failure is thrown: a band's {@link IOException}, the executor's
 * {@link java.util.concurrent.RejectedExecutionException} (or whatever else its
 * {@code execute} threw), or an
 * {@link InterruptedIOException} when the calling thread is interrupted (its interrupt status
 * stays set).
 */
final class BandedSave {
    /** Encodes one band; any thread may call it, each band once. */
    interface BandCoder {
        void encode(int band) throws IOException;
    }

    private final int bands;
    private final BandCoder coder;
    // Guarded by this: the next band to take, how many taken bands are being encoded, and the
    // first failure.
    private int next;
    private int running;
    private Throwable failure;

    private BandedSave(int bands, BandCoder coder) {
        this.bands = bands;
        this.coder = coder;
    }

    /** Encodes bands 0 .. bands - 1 with the caller's thread and tasks given to {@code executor}. */
    static void run(int bands, BandCoder coder, Executor executor) throws IOException {
        new BandedSave(bands, coder).run(executor);
    }

    /**
     * How many threads {@code executor} offers: a fork-join pool's parallelism, a thread pool's
     * largest size, at most the processors there are; otherwise the processors there are.
     */
    static int parallelismOf(Executor executor) {
        int processors = Runtime.getRuntime().availableProcessors();
        if (executor instanceof ForkJoinPool) return ((ForkJoinPool) executor).getParallelism();
        if (executor instanceof ThreadPoolExecutor) {
            return Math.max(1, Math.min(processors, ((ThreadPoolExecutor) executor).getMaximumPoolSize()));
        }
        return processors;
    }

    private void run(Executor executor) throws IOException {
        try {
            for (int i = 1; i < bands && !stopped(); i++) executor.execute(this::work);
        } catch (Throwable e) { // RejectedExecutionException, or an Error such as no thread to be had:
            stop(e);            // thrown once the bands already given out have finished
        }
        Thread caller = Thread.currentThread();
        for (int band; !caller.isInterrupted() && (band = take()) >= 0; ) encode(band);
        if (caller.isInterrupted()) stop(new InterruptedIOException("the save was interrupted"));
        awaitRunning();
        Throwable thrown;
        synchronized (this) {
            thrown = failure;
        }
        if (thrown == null) return;
        if (thrown instanceof IOException) throw (IOException) thrown;
        if (thrown instanceof RuntimeException) throw (RuntimeException) thrown;
        if (thrown instanceof Error) throw (Error) thrown;
        throw new IOException("a band could not be encoded", thrown);
    }

    /** A task's work: bands until none is left or the save has failed. */
    private void work() {
        for (int band; (band = take()) >= 0; ) encode(band);
    }

    private void encode(int band) {
        Throwable thrown = null;
        try {
            coder.encode(band);
        } catch (Throwable t) { // ends the save, thrown by its caller
            thrown = t;
        }
        finished(thrown);
    }

    /** The next band to encode, now counted as running; -1 when none is left or the save failed. */
    private synchronized int take() {
        if (failure != null || next >= bands) return -1;
        running++;
        return next++;
    }

    private synchronized void finished(Throwable thrown) {
        running--;
        if (thrown != null && failure == null) failure = thrown;
        notifyAll();
    }

    private synchronized void stop(Throwable why) {
        if (failure == null) failure = why;
    }

    private synchronized boolean stopped() {
        return failure != null;
    }

    /**
     * Waits until no band is being encoded, since the bands' native memory is freed after this
     * returns. An interrupt ends the save but not the wait; the interrupt status is set again.
     */
    private synchronized void awaitRunning() {
        boolean interrupted = false;
        while (running > 0) {
            try {
                wait();
            } catch (InterruptedException e) {
                interrupted = true;
                stop(new InterruptedIOException("the save was interrupted"));
            }
        }
        if (interrupted) Thread.currentThread().interrupt();
    }
}
