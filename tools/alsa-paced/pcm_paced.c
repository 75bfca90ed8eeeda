/* A software sound card for tests: an ALSA external PCM whose hardware pointer advances with
 * CLOCK_MONOTONIC at the stream's rate (times "speed"), woken by a timerfd once per period.
 * Capture delivers the raw samples of "infile" (silence after its end); playback writes what is
 * played to "outfile" ("%p" in its name stands for the playing process's id, so that each
 * process that plays, the program and its web engine, has a file of its own, which holds all
 * that process played, stream after stream; beside each such file "<file>.format" says "rate
 * channels format" of what it holds). An application that
 * falls behind by more than the buffer gets -EPIPE, as on hardware. With "lockfile" the device
 * takes one opener at a time, as a sound card does: a second open gets -EBUSY while the first is
 * open (an exclusive flock on that file). */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

// Per-open device state; io comes first and its private_data points back to the struct, so every
// callback recovers it from the io it receives.
typedef struct {
    snd_pcm_ioplug_t io;
    // Periodic timer that is also the PCM's poll descriptor; it only wakes the application, and
    // position is always computed from the clock.
    int timer_fd;
    // The infile or the outfile for the current hw_params, or -1 when there is none or the open
    // failed.
    int data_fd;
    // Held open for the device's lifetime; closing it in paced_close releases the flock.
    int lock_fd;
    char* infile;
    char* outfile;
    double speed;
    int running;
    struct timespec started;
    snd_pcm_uframes_t base; /* hardware position when the stream started */
    snd_pcm_uframes_t hw;   /* last reported position */
    // Bytes per interleaved frame, e.g. S16_LE stereo = 2 * 2 = 4.
    unsigned int frame_bytes;
} paced_t;

// The sums wrap in uint64_t, so a negative nanosecond difference still nets out: 4.9 s to 5.1 s
// gives 1e9 + 1e8 - 9e8 = 2e8 ns.
static uint64_t elapsed_ns(const struct timespec* since) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)(now.tv_sec - since->tv_sec) * 1000000000ull + (uint64_t)now.tv_nsec -
           (uint64_t)since->tv_nsec;
}

// Period length in ns at the paced rate: 1024 frames at 48000 Hz, speed 1 gives 21333333 ns. An
// all-zero itimerspec disarms a timerfd, so "off" zeroes it and "on" is clamped to at least 1 ns.
static void arm_timer(paced_t* p, int on) {
    struct itimerspec spec;
    memset(&spec, 0, sizeof spec);
    if (on) {
        double seconds = (double)p->io.period_size / ((double)p->io.rate * p->speed);
        uint64_t ns = (uint64_t)(seconds * 1e9);
        if (ns == 0) ns = 1;
        spec.it_interval.tv_sec = (time_t)(ns / 1000000000ull);
        spec.it_interval.tv_nsec = (long)(ns % 1000000000ull);
        // The first expiry comes one full period after start, not immediately.
        spec.it_value = spec.it_interval;
    }
    timerfd_settime(p->timer_fd, 0, &spec, NULL);
}

// Position is base plus clock-derived frames: 0.5 s at 48000 Hz and speed 2 gives base + 48000.
// Capture overruns once the clock is more than a buffer ahead of what was read; playback underruns
// once it passes what was written. On -EPIPE, hw is left at its last good value.
static snd_pcm_sframes_t paced_pointer(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    // When stopped, the position is frozen at the last reported value.
    if (!p->running) return (snd_pcm_sframes_t)p->hw;
    uint64_t frames = (uint64_t)((double)elapsed_ns(&p->started) * io->rate * p->speed / 1e9);
    snd_pcm_uframes_t hw = p->base + (snd_pcm_uframes_t)frames;
    if (io->stream == SND_PCM_STREAM_CAPTURE) {
        if (hw > io->appl_ptr + io->buffer_size) return -EPIPE;
    } else if (hw > io->appl_ptr) {
        return -EPIPE;
    }
    p->hw = hw;
    return (snd_pcm_sframes_t)hw;
}

static int paced_start(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    clock_gettime(CLOCK_MONOTONIC, &p->started);
    // Resumes counting from the last reported position, which prepare resets to 0.
    p->base = p->hw;
    p->running = 1;
    arm_timer(p, 1);
    return 0;
}

static int paced_stop(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    p->running = 0;
    arm_timer(p, 0);
    return 0;
}

static int paced_prepare(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    // Zeroes both positions, so a restart after an xrun begins counting from frame 0 again.
    p->running = 0;
    p->hw = 0;
    p->base = 0;
    arm_timer(p, 0);
    return 0;
}

static int paced_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* params) {
    paced_t* p = io->private_data;
    (void)params;
    // Recomputed on each hw_params, because format and channels may change between calls.
    p->frame_bytes = (unsigned)(snd_pcm_format_physical_width(io->format) / 8) * io->channels;
    if (p->data_fd >= 0) close(p->data_fd);
    p->data_fd = -1;
    if (io->stream == SND_PCM_STREAM_CAPTURE) {
        // Reopened here, so each hw_params reads infile again from its start; if the open fails,
        // capture yields only silence.
        if (p->infile != NULL) p->data_fd = open(p->infile, O_RDONLY | O_CLOEXEC);
    } else if (p->outfile != NULL) {
        char path[4096];
        const char* mark = strstr(p->outfile, "%p");
        if (mark == NULL) {
            snprintf(path, sizeof path, "%s", p->outfile);
        } else {
            // "/tmp/o-%p.raw" with pid 1234 becomes "/tmp/o-1234.raw", and
            // "/tmp/o-1234.raw.format" is written beside it. Without "%p" no format file is
            // written.
            snprintf(path, sizeof path, "%.*s%ld%s", (int)(mark - p->outfile), p->outfile,
                     (long)getpid(), mark + 2);
            // Sized larger than path so the ".format" suffix still fits.
            char format_path[4200];
            snprintf(format_path, sizeof format_path, "%s.format", path);
            FILE* format = fopen(format_path, "we");
            if (format != NULL) {
                fprintf(format, "%u %u %s\n", io->rate, io->channels,
                        snd_pcm_format_name(io->format));
                fclose(format);
            }
        }
        // A process's own file holds all it played: its first stream starts the file, and a
        // stream it opens again later (a web engine resuming its sound) goes on at its end.
        int truncate = O_TRUNC;
        if (mark != NULL) {
            // Static, so it is shared by every open in this process and remembers only the last
            // path. Returning to the same path appends; a path without "%p" is always truncated.
            static char started[4096];
            if (strcmp(started, path) == 0) truncate = O_APPEND;
            snprintf(started, sizeof started, "%s", path);
        }
        p->data_fd = open(path, O_WRONLY | O_CREAT | truncate | O_CLOEXEC, 0644);
    }
    return 0;
}

static snd_pcm_sframes_t paced_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    paced_t* p = io->private_data;
    // Only areas[0] is used: the access is interleaved, so all channels sit in one area, and first
    // and step are in bits.
    char* buf = (char*)areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
    size_t bytes = size * p->frame_bytes;
    if (io->stream == SND_PCM_STREAM_CAPTURE) {
        size_t got = 0;
        while (p->data_fd >= 0 && got < bytes) {
            ssize_t n = read(p->data_fd, buf + got, bytes - got);
            // EOF or a read error ends the copy; the rest becomes silence.
            if (n <= 0) break;
            got += (size_t)n;
        }
        if (got < bytes) {
            // U8 is unsigned, so its midpoint 0x80 is silence; for S16, 0 is.
            int silence = io->format == SND_PCM_FORMAT_U8 ? 0x80 : 0;
            memset(buf + got, silence, bytes - got);
        }
    } else if (p->data_fd >= 0) {
        size_t done = 0;
        while (done < bytes) {
            ssize_t n = write(p->data_fd, buf + done, bytes - done);
            // Write failures are ignored, and size is still returned, so playback never fails on
            // the file.
            if (n <= 0) break;
            done += (size_t)n;
        }
    }
    return (snd_pcm_sframes_t)size;
}

// Decides readiness from the clock, not from the timer alone.
static int paced_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                              unsigned short* revents) {
    paced_t* p = io->private_data;
    uint64_t expirations;
    (void)nfds;
    *revents = 0;
    if (pfd[0].revents & POLLIN) {
        // Draining the expiration count lets the next poll block until the next period.
        ssize_t n = read(p->timer_fd, &expirations, sizeof expirations);
        (void)n;
    }
    snd_pcm_sframes_t hw = paced_pointer(io);
    if (hw < 0) {
        *revents = io->stream == SND_PCM_STREAM_CAPTURE ? POLLIN : POLLOUT;
        return 0;
    }
    snd_pcm_uframes_t avail = snd_pcm_ioplug_avail(io, (snd_pcm_uframes_t)hw, io->appl_ptr);
    // Wakes only once a full period can be transferred.
    if (avail >= io->period_size)
        *revents = io->stream == SND_PCM_STREAM_CAPTURE ? POLLIN : POLLOUT;
    return 0;
}

// Also serves the failure paths in the open function, where descriptors may still be -1 and names
// NULL.
static int paced_close(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    if (p->timer_fd >= 0) close(p->timer_fd);
    if (p->data_fd >= 0) close(p->data_fd);
    if (p->lock_fd >= 0) close(p->lock_fd);
    free(p->infile);
    free(p->outfile);
    free(p);
    return 0;
}

static const snd_pcm_ioplug_callback_t paced_callback = {
    .start = paced_start,
    .stop = paced_stop,
    .pointer = paced_pointer,
    .transfer = paced_transfer,
    .close = paced_close,
    .hw_params = paced_hw_params,
    .prepare = paced_prepare,
    .poll_revents = paced_poll_revents,
};

// Limits the application to interleaved S16_LE or U8, 1 to 2 channels, 4000 to 96000 Hz, and 2 to
// 64 periods of 64 bytes to 256 KiB.
static int set_constraints(snd_pcm_ioplug_t* io) {
    static const unsigned int access_list[] = {SND_PCM_ACCESS_RW_INTERLEAVED,
                                               SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned int format_list[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_U8};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access_list)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 2, format_list)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 4000, 96000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64,
                                               256 * 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0)
        return err;
    return 0;
}

// Parses the plugin's config block, then builds the device. Any unrecognised key fails the open.
SND_PCM_PLUGIN_DEFINE_FUNC(vexapaced) {
    snd_config_iterator_t i, next;
    const char* infile = NULL;
    const char* outfile = NULL;
    const char* lockfile = NULL;
    double speed = 1.0;
    (void)root;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
            continue;
        if (strcmp(id, "infile") == 0) {
            if (snd_config_get_string(n, &infile) < 0) return -EINVAL;
        } else if (strcmp(id, "outfile") == 0) {
            if (snd_config_get_string(n, &outfile) < 0) return -EINVAL;
        } else if (strcmp(id, "lockfile") == 0) {
            if (snd_config_get_string(n, &lockfile) < 0) return -EINVAL;
        } else if (strcmp(id, "speed") == 0) {
            // Speed must be positive, because arm_timer divides by it and the pointer scales by
            // it.
            if (snd_config_get_ireal(n, &speed) < 0 || speed <= 0) return -EINVAL;
        } else {
            SNDERR("Unknown field %s", id);
            return -EINVAL;
        }
    }

    // calloc leaves running, hw and base at 0, so the device starts stopped at position 0.
    paced_t* p = calloc(1, sizeof *p);
    if (p == NULL) return -ENOMEM;
    // Set before any failure path, because paced_close reads private_data.
    p->io.private_data = p;
    p->data_fd = -1;
    p->lock_fd = -1;
    p->speed = speed;
    p->infile = infile != NULL ? strdup(infile) : NULL;
    p->outfile = outfile != NULL ? strdup(outfile) : NULL;
    p->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (p->timer_fd < 0) {
        int err = -errno;
        paced_close(&p->io);
        return err;
    }
    if (lockfile != NULL) {
        p->lock_fd = open(lockfile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // LOCK_NB makes a second opener fail at once instead of waiting for the first to close.
        if (p->lock_fd < 0 || flock(p->lock_fd, LOCK_EX | LOCK_NB) < 0) {
            int err = p->lock_fd < 0 ? -errno : -EBUSY;
            paced_close(&p->io);
            return err;
        }
    }
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "Vexa paced test device";
    p->io.callback = &paced_callback;
    p->io.private_data = p;
    p->io.poll_fd = p->timer_fd;
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 0;
    // Asks ioplug for its boundary workaround flag.
    p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;

    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        paced_close(&p->io);
        return err;
    }
    err = set_constraints(&p->io);
    if (err < 0) {
        // Once the PCM exists, it is deleted through ioplug instead of being passed to
        // paced_close.
        snd_pcm_ioplug_delete(&p->io);
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

// Exports the open function under the plugin's entry-point symbol.
SND_PCM_PLUGIN_SYMBOL(vexapaced);
