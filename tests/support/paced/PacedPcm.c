/*
 * A test playback device for ALSA that consumes samples at N times real time
 * by a clock of its own, so that a test can hear a long run in a short time:
 * a 10 s tone takes 10 s at speed 1 and 0.5 s at speed 20. Programs open it
 * as any other PCM (through PortAudio, the engine and the cart wall do).
 *
 * Configuration (all optional):
 *   pcm.name {
 *       type quillon_paced
 *       speed 20          # consumption rate as a multiple of real time
 *       file "/path"      # raw interleaved samples as played; "" for none
 *       stats "/path"     # measurements, rewritten as the device plays
 *       gap_ms 25         # silence runs longer than this between sounds count as gaps
 *       numbered 1        # each stream to a file of its own: "/path", then
 *                         # "/path.0001", "/path.0002", ... (0: all appended to "/path")
 *       max_file_mb 512   # what a file takes at most; the rest is measured, not written
 *   }
 *
 * The file gets each frame as the clock plays it: frames still queued when
 * the stream is dropped (snd_pcm_drop) were never heard and never reach it.
 *
 * The measurements are in play order: frames played, frames the clock wanted
 * while nothing was queued (underrun frames, heard as silence), the peak, and
 * silence runs between sounds (with where the latest gap ended, in frames
 * played). A frame is silent when every channel's sample
 * is below 1e-4 of full scale. The stats file is written by a thread of
 * the device's own (at most every 50 ms, and at once on stop and close):
 * whoever feeds the device never waits on the file system. With
 * QLN_PACED_STACKS=1 in the environment, that thread also watches the
 * thread that feeds the device: when it has not written for 20 ms while the
 * device runs, its call stack is taken (a signal to it) and written to the
 * stats file as feeder_stack (frames innermost first, " | " between them),
 * with feeder_stack_at, the frames played when it was taken.
 */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <execinfo.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
    snd_pcm_ioplug_t io;
    double speed;
    char* file_path;
    char* stats_path;
    double gap_ms;
    int numbered;
    double max_file_mb;
    FILE* file;
    uint64_t file_bytes;

    /* per frame of the ring: 1 when the frame written there is silent */
    unsigned char* silent;
    snd_pcm_uframes_t ring_frames;
    /* the frames written, kept until played (for the file) */
    unsigned char* audio;
    size_t frame_bytes;

    struct timespec started;
    int running;
    uint64_t consumed;  /* frames played since prepare */
    uint64_t accounted; /* device time since prepare, in frames: played or missing */
    uint64_t base;      /* `accounted` when the clock last started */
    int xrun_pending;   /* stopped by an underrun: the time until the restart is silence */
    uint64_t written;   /* frames written since prepare, less those a stop dropped */
    struct timespec xrun_at;

    /* totals over the device's life */
    uint64_t frames_played;
    uint64_t frames_written;
    uint64_t underrun_frames;
    uint64_t xruns;
    int64_t first_underrun_at; /* frames played when the clock first found the queue short; -1: never */
    uint64_t starts;
    double peak;
    uint64_t silence_run; /* silent frames since the last sound */
    int heard_sound;      /* a sound has been played: silence after it can be a gap */
    uint64_t gaps;
    uint64_t longest_gap;
    uint64_t last_gap;        /* the latest gap's length, in frames */
    uint64_t last_gap_end_at; /* frames played when it ended */

    /* The callbacks and the stats writer share the measurements under
     * `lock`; `version` counts their changes. `store_lock` keeps one
     * writer of the file at a time, and `stored` the version it holds,
     * changed under both locks: either one reads it. */
    pthread_mutex_t lock;
    pthread_cond_t wake;
    pthread_mutex_t store_lock;
    pthread_t writer;
    int writer_started;
    int writer_quit;
    uint64_t version;
    uint64_t stored;

    /* the feeder's stack while it is late (QLN_PACED_STACKS=1) */
    int watch_feeder;
    pthread_t feeder;
    int have_feeder;
    struct timespec last_transfer;
    struct timespec stack_for; /* last_transfer of the stall already taken */
    char feeder_stack[3072];
    uint64_t feeder_stack_at;
} paced_t;

/* PortAudio ends an aborted stream by cancelling its callback thread, which
 * waits in poll(), and stops the device from the cancellation's cleanup. That
 * runs inside ThreadSanitizer's poll interceptor, where the sanitizer does
 * not see a mutex taken: the locks announce their order to it themselves. */
#if defined(__SANITIZE_THREAD__)
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
#define TSAN_ACQUIRE(m) __tsan_acquire(m)
#define TSAN_RELEASE(m) __tsan_release(m)
#else
#define TSAN_ACQUIRE(m) ((void)(m))
#define TSAN_RELEASE(m) ((void)(m))
#endif

static void lock_mutex(pthread_mutex_t* m) {
    pthread_mutex_lock(m);
    TSAN_ACQUIRE(m);
}

static void unlock_mutex(pthread_mutex_t* m) {
    TSAN_RELEASE(m);
    pthread_mutex_unlock(m);
}

/* One stack at a time, for the thread the signal was sent to. */
static void* g_stack_frames[40];
static volatile sig_atomic_t g_stack_depth;
static volatile sig_atomic_t g_stack_taken;
#define FEEDER_STACK_SIGNAL (SIGRTMIN + 4)

static void take_stack(int sig) {
    (void)sig;
    g_stack_depth = backtrace(g_stack_frames, 40);
    g_stack_taken = 1;
}

static double seconds_between(const struct timespec* a, const struct timespec* b) {
    return (double)(b->tv_sec - a->tv_sec) + (double)(b->tv_nsec - a->tv_nsec) / 1e9;
}

/* Under `lock`: the measurements as the stats file's text. */
static void format_stats(const paced_t* p, char* text, size_t size) {
    const double rate = p->io.rate ? (double)p->io.rate : 1.0;
    snprintf(text, size,
             "rate=%u\nchannels=%u\nbuffer_frames=%lu\nspeed=%g\nframes_played=%llu\nframes_written=%llu\nunderrun_frames=%llu\n"
             "xruns=%llu\nfirst_underrun_at=%lld\nstarts=%llu\npeak=%.6f\ngaps=%llu\nlongest_gap_ms=%.3f\nlast_gap_ms=%.3f\nlast_gap_end_at=%llu\n"
             "trailing_silence_ms=%.3f\nfeeder_stack_at=%llu\nfeeder_stack=%s\n",
             p->io.rate, p->io.channels, (unsigned long)p->io.buffer_size, p->speed, (unsigned long long)p->frames_played,
             (unsigned long long)p->frames_written, (unsigned long long)p->underrun_frames,
             (unsigned long long)p->xruns, (long long)p->first_underrun_at, (unsigned long long)p->starts, p->peak, (unsigned long long)p->gaps,
             (double)p->longest_gap * 1000.0 / rate, (double)p->last_gap * 1000.0 / rate,
             (unsigned long long)p->last_gap_end_at, (double)p->silence_run * 1000.0 / rate,
             (unsigned long long)p->feeder_stack_at, p->feeder_stack);
}

/* Without `lock`: replaces the file (through a temporary one, so a reader
 * never sees half of it), unless a later version is already there. */
static void store_stats(paced_t* p, const char* text, uint64_t version) {
    lock_mutex(&p->store_lock);
    if (version >= p->stored) {
        char tmp[4096];
        snprintf(tmp, sizeof tmp, "%s.tmp", p->stats_path);
        FILE* f = fopen(tmp, "w");
        if (f) {
            fputs(text, f);
            fclose(f);
            rename(tmp, p->stats_path);
            lock_mutex(&p->lock);
            p->stored = version;
            unlock_mutex(&p->lock);
        }
    }
    unlock_mutex(&p->store_lock);
}

/* Under `lock`: the file brought up to date before returning. */
static void flush_stats(paced_t* p) {
    if (!p->stats_path) return;
    char text[4096];
    format_stats(p, text, sizeof text);
    const uint64_t version = p->version;
    unlock_mutex(&p->lock);
    store_stats(p, text, version);
    lock_mutex(&p->lock);
}

/* Under `lock`, from the stats writer: the feeder's stack when it has not
 * written for 20 ms while the device runs, once per stall. */
static void watch_feeder(paced_t* p) {
    if (!p->watch_feeder || !p->running || !p->have_feeder) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (seconds_between(&p->last_transfer, &now) < 0.020) return;
    if (p->stack_for.tv_sec == p->last_transfer.tv_sec && p->stack_for.tv_nsec == p->last_transfer.tv_nsec) return;
    p->stack_for = p->last_transfer;
    const pthread_t feeder = p->feeder;
    g_stack_taken = 0;
    if (pthread_kill(feeder, FEEDER_STACK_SIGNAL) != 0) return;
    unlock_mutex(&p->lock);
    for (int i = 0; i < 200 && !g_stack_taken; ++i) usleep(100);
    char** symbols = g_stack_taken ? backtrace_symbols(g_stack_frames, g_stack_depth) : NULL;
    lock_mutex(&p->lock);
    if (!symbols) return;
    size_t used = 0;
    p->feeder_stack[0] = 0;
    /* The first two are the handler and the signal trampoline. */
    for (int i = 2; i < g_stack_depth && used + 2 < sizeof p->feeder_stack; ++i) {
        const int n = snprintf(p->feeder_stack + used, sizeof p->feeder_stack - used, "%s%s", i > 2 ? " | " : "",
                               symbols[i]);
        if (n < 0) break;
        used += (size_t)n;
    }
    p->feeder_stack[sizeof p->feeder_stack - 1] = 0;
    free(symbols);
    p->feeder_stack_at = p->frames_played;
    ++p->version;
}

static void* stats_writer(void* arg) {
    paced_t* p = arg;
    char text[4096];
    struct timespec last_write = {0, 0};
    lock_mutex(&p->lock);
    while (!p->writer_quit) {
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += (p->watch_feeder ? 5 : 50) * 1000 * 1000;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
        TSAN_RELEASE(&p->lock);
        pthread_cond_timedwait(&p->wake, &p->lock, &until);
        TSAN_ACQUIRE(&p->lock);
        if (p->writer_quit) continue;
        watch_feeder(p);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (p->version == p->stored || seconds_between(&last_write, &now) < 0.045) continue;
        last_write = now;
        format_stats(p, text, sizeof text);
        const uint64_t version = p->version;
        unlock_mutex(&p->lock);
        store_stats(p, text, version);
        lock_mutex(&p->lock);
    }
    unlock_mutex(&p->lock);
    return NULL;
}

static int init_sync(paced_t* p) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return -1;
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const int failed = pthread_mutex_init(&p->lock, NULL) != 0 || pthread_mutex_init(&p->store_lock, NULL) != 0 ||
                       pthread_cond_init(&p->wake, &attr) != 0;
    pthread_condattr_destroy(&attr);
    return failed ? -1 : 0;
}

static void destroy_sync(paced_t* p) {
    pthread_cond_destroy(&p->wake);
    pthread_mutex_destroy(&p->store_lock);
    pthread_mutex_destroy(&p->lock);
}

static void hear_silence(paced_t* p, uint64_t frames) {
    p->silence_run += frames;
}

/* One frame reaches the listener: silent or not. */
static void hear(paced_t* p, int silent) {
    if (silent) {
        ++p->silence_run;
        return;
    }
    if (p->heard_sound && p->silence_run > 0) {
        const double ms = (double)p->silence_run * 1000.0 / (double)p->io.rate;
        if (ms > p->gap_ms) {
            ++p->gaps;
            p->last_gap = p->silence_run;
            p->last_gap_end_at = p->frames_played;
        }
        if (p->silence_run > p->longest_gap) p->longest_gap = p->silence_run;
    }
    p->silence_run = 0;
    p->heard_sound = 1;
}

/* Under `lock`: `count` frames from `first` (frames since prepare) have been
 * played; they go to the file. */
static void store_played(paced_t* p, uint64_t first, uint64_t count) {
    if (!p->file || !p->audio || p->frame_bytes == 0) return;
    const uint64_t bytes = (uint64_t)p->frame_bytes * count;
    if (p->max_file_mb > 0 && (double)(p->file_bytes + bytes) > p->max_file_mb * 1048576.0) return;
    for (uint64_t done = 0; done < count;) {
        const uint64_t at = (first + done) % p->ring_frames;
        uint64_t n = count - done;
        if (n > p->ring_frames - at) n = p->ring_frames - at;
        fwrite(p->audio + at * p->frame_bytes, p->frame_bytes, n, p->file);
        done += n;
    }
    fflush(p->file);
    p->file_bytes += bytes;
}

static uint64_t queued(const paced_t* p) {
    return (uint64_t)p->io.appl_ptr >= p->consumed ? (uint64_t)p->io.appl_ptr - p->consumed : 0;
}

/* Plays what the clock asks for since the last call. Returns -EPIPE when it
 * asked for more than was queued. */
static int advance(paced_t* p) {
    if (!p->running || p->io.rate == 0) return 0;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t due = p->base + (uint64_t)(seconds_between(&p->started, &now) * (double)p->io.rate * p->speed);
    if (due <= p->accounted) return 0;
    const uint64_t want = due - p->accounted;
    const uint64_t have = queued(p);
    const uint64_t take = want < have ? want : have;
    if (p->io.state == SND_PCM_STATE_DRAINING && take == have) {
        /* The last queued frame has been heard: a drain ends here. */
        for (uint64_t i = 0; i < take; ++i) hear(p, p->silent[(p->consumed + i) % p->ring_frames]);
        store_played(p, p->consumed, take);
        p->consumed += take;
        p->accounted = due;
        p->frames_played += take;
        ++p->version;
        return 0;
    }
    for (uint64_t i = 0; i < take; ++i) hear(p, p->silent[(p->consumed + i) % p->ring_frames]);
    store_played(p, p->consumed, take);
    p->consumed += take;
    p->accounted += take;
    p->frames_played += take;
    if (want > take) {
        const uint64_t missing = want - take;
        hear_silence(p, missing);
        p->accounted += missing;
        if (p->first_underrun_at < 0) p->first_underrun_at = (int64_t)p->frames_played;
        p->underrun_frames += missing;
        ++p->xruns;
        p->xrun_pending = 1;
        p->xrun_at = now;
        ++p->version;
        return -EPIPE;
    }
    if (take > 0) ++p->version;
    return 0;
}

static int arm_timer(paced_t* p, int on) {
    struct itimerspec spec;
    memset(&spec, 0, sizeof spec);
    if (on && p->io.rate) {
        double period = (double)p->io.period_size / ((double)p->io.rate * p->speed);
        if (period < 0.0005) period = 0.0005;
        spec.it_interval.tv_sec = (time_t)period;
        spec.it_interval.tv_nsec = (long)((period - (double)spec.it_interval.tv_sec) * 1e9);
        spec.it_value.tv_nsec = 1000; /* at once */
    }
    return timerfd_settime(p->io.poll_fd, 0, &spec, NULL);
}

static int paced_start(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    lock_mutex(&p->lock);
    clock_gettime(CLOCK_MONOTONIC, &p->started);
    if (p->xrun_pending && io->rate) {
        /* The listener heard nothing from the underrun until now. */
        const double missing = seconds_between(&p->xrun_at, &p->started) * (double)io->rate * p->speed;
        hear_silence(p, (uint64_t)missing);
        p->underrun_frames += (uint64_t)missing;
    }
    p->xrun_pending = 0;
    /* The clock counts from here. */
    p->base = p->accounted;
    p->running = 1;
    ++p->starts;
    ++p->version;
    unlock_mutex(&p->lock);
    return arm_timer(p, 1);
}

static int paced_stop(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    lock_mutex(&p->lock);
    advance(p);
    /* What is still queued was never heard: a stop drops it. */
    p->written = p->consumed;
    p->running = 0;
    ++p->version;
    flush_stats(p);
    unlock_mutex(&p->lock);
    return arm_timer(p, 1); /* poll keeps answering while stopped */
}

static snd_pcm_sframes_t paced_pointer(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    lock_mutex(&p->lock);
    const int short_of_frames = advance(p) < 0;
    const uint64_t consumed = p->consumed;
    unlock_mutex(&p->lock);
    if (short_of_frames && io->state == SND_PCM_STATE_RUNNING) return -EPIPE;
    return (snd_pcm_sframes_t)(consumed % io->buffer_size);
}

static double sample_at(const snd_pcm_channel_area_t* area, snd_pcm_uframes_t frame, snd_pcm_format_t format) {
    const char* addr = (const char*)area->addr + (area->first + frame * area->step) / 8;
    switch (format) {
    case SND_PCM_FORMAT_FLOAT_LE: {
        float v;
        memcpy(&v, addr, sizeof v);
        return isfinite(v) ? v : 1.0;
    }
    case SND_PCM_FORMAT_S32_LE: {
        int32_t v;
        memcpy(&v, addr, sizeof v);
        return (double)v / 2147483648.0;
    }
    default: {
        int16_t v;
        memcpy(&v, addr, sizeof v);
        return (double)v / 32768.0;
    }
    }
}

static snd_pcm_sframes_t paced_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    paced_t* p = io->private_data;
    const size_t frame_bytes = (size_t)snd_pcm_format_physical_width(io->format) / 8 * io->channels;
    lock_mutex(&p->lock);
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        int silent = 1;
        for (unsigned c = 0; c < io->channels; ++c) {
            const double v = fabs(sample_at(&areas[c], offset + i, io->format));
            if (v > p->peak) p->peak = v;
            if (v >= 1e-4) silent = 0;
        }
        p->silent[((uint64_t)io->appl_ptr + i) % p->ring_frames] = (unsigned char)silent;
    }
    if (p->audio && frame_bytes == p->frame_bytes && io->access == SND_PCM_ACCESS_RW_INTERLEAVED) {
        const char* first = (const char*)areas[0].addr + (areas[0].first + offset * areas[0].step) / 8;
        for (snd_pcm_uframes_t done = 0; done < size;) {
            const uint64_t at = ((uint64_t)io->appl_ptr + done) % p->ring_frames;
            uint64_t n = size - done;
            if (n > p->ring_frames - at) n = p->ring_frames - at;
            memcpy(p->audio + at * frame_bytes, first + done * frame_bytes, n * frame_bytes);
            done += (snd_pcm_uframes_t)n;
        }
    }
    p->frames_written += size;
    p->written += size;
    ++p->version;
    p->feeder = pthread_self();
    p->have_feeder = 1;
    clock_gettime(CLOCK_MONOTONIC, &p->last_transfer);
    unlock_mutex(&p->lock);
    return (snd_pcm_sframes_t)size;
}

static int paced_prepare(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    lock_mutex(&p->lock);
    /* After an underrun the host prepares the stream again, which drops what
     * it had queued behind the gap. That loss belongs to the underrun, which
     * the measurements count; the file keeps those frames, so a test compares
     * whole what the program gave. */
    if (p->xrun_pending && p->written > p->consumed) store_played(p, p->consumed, p->written - p->consumed);
    p->written = 0;
    p->running = 0;
    p->consumed = 0;
    p->accounted = 0;
    p->base = 0;
    const size_t frame_bytes = (size_t)snd_pcm_format_physical_width(io->format) / 8 * io->channels;
    if (p->ring_frames != io->buffer_size || p->frame_bytes != frame_bytes) {
        free(p->silent);
        free(p->audio);
        p->ring_frames = io->buffer_size;
        p->frame_bytes = frame_bytes;
        p->silent = calloc(p->ring_frames, 1);
        p->audio = p->file ? malloc(p->ring_frames * frame_bytes) : NULL;
        if (!p->silent || (p->file && !p->audio)) {
            unlock_mutex(&p->lock);
            return -ENOMEM;
        }
    }
    unlock_mutex(&p->lock);
    return arm_timer(p, 1);
}

static int paced_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
    paced_t* p = io->private_data;
    (void)nfds;
    uint64_t ticks;
    if (pfd[0].revents & POLLIN) {
        ssize_t ignored = read(io->poll_fd, &ticks, sizeof ticks);
        (void)ignored;
    }
    lock_mutex(&p->lock);
    advance(p);
    const uint64_t in_ring = queued(p);
    unlock_mutex(&p->lock);
    *revents = in_ring < io->buffer_size ? POLLOUT : 0;
    return 0;
}

static int paced_close(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    lock_mutex(&p->lock);
    if (p->writer_started) {
        p->writer_quit = 1;
        pthread_cond_signal(&p->wake);
        unlock_mutex(&p->lock);
        pthread_join(p->writer, NULL);
        lock_mutex(&p->lock);
    }
    flush_stats(p);
    unlock_mutex(&p->lock);
    destroy_sync(p);
    if (p->file) fclose(p->file);
    close(io->poll_fd);
    free(p->silent);
    free(p->audio);
    free(p->file_path);
    free(p->stats_path);
    free(p);
    return 0;
}

/* A drain plays out what is queued, as a sound card does, also when the
 * stream was never started (a blocking writer that queued less than the start
 * threshold, then drained): the clock starts here. */
static int paced_drain(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    lock_mutex(&p->lock);
    const int idle = !p->running && queued(p) > 0;
    unlock_mutex(&p->lock);
    return idle ? paced_start(io) : 0;
}

static const snd_pcm_ioplug_callback_t paced_callbacks = {
    .start = paced_start,
    .stop = paced_stop,
    .drain = paced_drain,
    .pointer = paced_pointer,
    .transfer = paced_transfer,
    .close = paced_close,
    .prepare = paced_prepare,
    .poll_revents = paced_poll_revents,
};

static int config_text(snd_config_t* n, char** out) {
    const char* text = NULL;
    if (snd_config_get_string(n, &text) < 0) return -EINVAL;
    *out = text && *text ? strdup(text) : NULL;
    return 0;
}

static int config_real(snd_config_t* n, double* out) {
    double real;
    long integer;
    const char* text;
    if (snd_config_get_real(n, &real) == 0) *out = real;
    else if (snd_config_get_integer(n, &integer) == 0) *out = (double)integer;
    else if (snd_config_get_string(n, &text) == 0) *out = atof(text);
    else return -EINVAL;
    return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(quillon_paced) {
    (void)root;
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
    paced_t* p = calloc(1, sizeof *p);
    if (!p) return -ENOMEM;
    p->speed = 1.0;
    p->gap_ms = 25.0;
    p->first_underrun_at = -1;
    if (init_sync(p) != 0) {
        free(p);
        return -ENOMEM;
    }
    snd_config_iterator_t i, next;
    int err = 0;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        if (!strcmp(id, "speed")) err = config_real(n, &p->speed);
        else if (!strcmp(id, "gap_ms")) err = config_real(n, &p->gap_ms);
        else if (!strcmp(id, "file")) err = config_text(n, &p->file_path);
        else if (!strcmp(id, "stats")) err = config_text(n, &p->stats_path);
        else if (!strcmp(id, "max_file_mb")) err = config_real(n, &p->max_file_mb);
        else if (!strcmp(id, "numbered")) {
            double on = 0;
            err = config_real(n, &on);
            p->numbered = on != 0;
        }
        else {
            SNDERR("Unknown field %s", id);
            err = -EINVAL;
        }
        if (err < 0) goto fail;
    }
    if (!(p->speed > 0)) p->speed = 1.0;
    if (p->file_path && p->numbered) {
        /* The first free name of "/path", "/path.0001", ... */
        char* name = strdup(p->file_path);
        for (int k = 1; name && access(name, F_OK) == 0 && k < 10000; ++k) {
            free(name);
            name = NULL;
            if (asprintf(&name, "%s.%04d", p->file_path, k) < 0) name = NULL;
        }
        if (!name) {
            err = -ENOMEM;
            goto fail;
        }
        free(p->file_path);
        p->file_path = name;
    }
    if (p->file_path) {
        p->file = fopen(p->file_path, "ab");
        if (!p->file) {
            err = -errno;
            goto fail;
        }
    }
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "Quillon paced test device";
    p->io.callback = &paced_callbacks;
    p->io.private_data = p;
    p->io.poll_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 0;
    if (p->io.poll_fd < 0) {
        err = -errno;
        goto fail;
    }
    err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        close(p->io.poll_fd);
        goto fail;
    }
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE};
    /* The buffer is kept long enough in wall-clock time (40 ms, reckoned for
     * 48 kHz stereo float) for a loaded test machine to keep it fed. */
    const double min_bytes = p->speed * 0.040 * 48000.0 * 8.0;
    const unsigned int max_buffer = 64u << 20;
    if ((err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES,
                                               min_bytes < max_buffer ? (unsigned int)min_bytes : max_buffer,
                                               max_buffer)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_FORMAT, 3, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 8u << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        snd_pcm_ioplug_delete(&p->io);
        return err;
    }
    const char* stacks = getenv("QLN_PACED_STACKS");
    if (p->stats_path && stacks && !strcmp(stacks, "1")) {
        void* warm[2];
        backtrace(warm, 2); /* loads what backtrace needs before any signal */
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = take_stack;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(FEEDER_STACK_SIGNAL, &action, NULL);
        p->watch_feeder = 1;
    }
    if (p->stats_path && pthread_create(&p->writer, NULL, stats_writer, p) == 0) p->writer_started = 1;
    *pcmp = p->io.pcm;
    return 0;
fail:
    destroy_sync(p);
    if (p->file) fclose(p->file);
    free(p->file_path);
    free(p->stats_path);
    free(p);
    return err;
}

SND_PCM_PLUGIN_SYMBOL(quillon_paced);
