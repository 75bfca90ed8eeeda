/*
 * Runs one ALSA PCM, capture or playback, on its own I/O thread and offers it through the
 * wave-device calls. Buffers are prepared and queued, then come back as MM_WIM_DATA or MM_WOM_DONE
 * messages posted to the notify window, with this object's serial as wParam. A caller hands a
 * command to the thread through m_command under m_lock, wakes it through the condition variable
 * and an eventfd, and waits until the thread marks it done. Capture reads into a scratch buffer,
 * keeps the data in the held ring and copies the ring into queued buffers in order. Playback
 * returns a buffer only once the device delay shows its last frame played.
 */
#include "platform/alsa/CAlsaPcmThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/alsa/CAlsaWaveDevices.h"

namespace vexa::platform {

namespace {

// Each object takes the next number when it is built, so no two objects of a process share a
// serial while the counter lasts; a receiver can tell stale notifications apart by it.
std::atomic<std::uintptr_t> g_nextSerial{1};

// Only a request: the period size ALSA grants bounds each read and is the wake-up level set with
// avail_min.
constexpr unsigned kPeriodUs = 20000;
// ALSA's own buffer covers this thread only (a loaded machine may keep it from running for a
// while); a busy UI thread is covered by the held ring.
constexpr unsigned kCaptureBufferUs = 2000000;
// The delay of a playback stream is at most its buffer, so this also bounds the wait before a
// written buffer counts as played.
constexpr unsigned kPlaybackBufferUs = 200000;
// A poll that nothing wakes still ends after this long, so a running capture is read at least this
// often.
constexpr int kPollMs = 50;

}  // namespace

CAlsaPcmThread::CAlsaPcmThread(bool input, WindowHandle notify)
    : m_input(input), m_notify(notify), m_serial(g_nextSerial++) {}

// Joins the thread before closing the PCM it uses; after Close, m_pcm is null and the thread no
// longer joinable, so nothing is done twice.
CAlsaPcmThread::~CAlsaPcmThread() {
    if (m_thread.joinable()) {
        Request(Command::Quit);
        m_thread.join();
    }
    if (m_pcm != nullptr) snd_pcm_close(m_pcm);
    if (m_wakeFd >= 0) close(m_wakeFd);
}

// Accepts only PCM with 8-bit unsigned or 16-bit little-endian samples; on every failure after
// snd_pcm_open the PCM stays open, for the destructor to close.
MMRESULT CAlsaPcmThread::Open(const std::string& name, const WAVEFORMATEX& format,
                              std::uint32_t holdMs) {
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels == 0) return WAVERR_BADFORMAT;
    snd_pcm_format_t sampleFormat;
    if (format.wBitsPerSample == 16) {
        sampleFormat = SND_PCM_FORMAT_S16_LE;
    } else if (format.wBitsPerSample == 8) {
        sampleFormat = SND_PCM_FORMAT_U8;
    } else {
        return WAVERR_BADFORMAT;
    }
    // Non-blocking, so a read or write with nothing to do returns -EAGAIN and the loop is never
    // stuck inside ALSA.
    int err =
        snd_pcm_open(&m_pcm, name.c_str(),
                     m_input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        m_pcm = nullptr;
        return CAlsaWaveDevices::FromAlsaError(err);
    }
    snd_pcm_info_t* info;
    snd_pcm_info_alloca(&info);
    if (snd_pcm_info(m_pcm, info) == 0) m_card = snd_pcm_info_get_card(info);

    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = format.nSamplesPerSec;
    unsigned periodUs = kPeriodUs;
    unsigned bufferUs = m_input ? kCaptureBufferUs : kPlaybackBufferUs;
    if (snd_pcm_hw_params_any(m_pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(m_pcm, hw, sampleFormat) < 0 ||
        snd_pcm_hw_params_set_channels(m_pcm, hw, format.nChannels) < 0 ||
        snd_pcm_hw_params_set_rate(m_pcm, hw, rate, 0) < 0) {
        return WAVERR_BADFORMAT;
    }
    // Both are only requests; the sizes ALSA actually grants are read back after
    // snd_pcm_hw_params.
    snd_pcm_hw_params_set_buffer_time_near(m_pcm, hw, &bufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(m_pcm, hw, &periodUs, nullptr);
    if ((err = snd_pcm_hw_params(m_pcm, hw)) < 0) return CAlsaWaveDevices::FromAlsaError(err);
    snd_pcm_uframes_t bufferFrames = 0;
    m_rate = rate;
    snd_pcm_hw_params_get_period_size(hw, &m_periodFrames, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames);
    m_bufferFrames = bufferFrames;
    // A period of 0 frames would give an empty scratch buffer and reads that ask for nothing, so
    // 256 frames is used instead.
    if (m_periodFrames == 0) m_periodFrames = 256;

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(m_pcm, sw) == 0) {
        // A capture threshold of twice the buffer is never reached, so reads never start the
        // stream and only Start does; playback starts by itself once two periods, or the whole
        // buffer if that is smaller, are written.
        snd_pcm_sw_params_set_avail_min(m_pcm, sw, m_periodFrames);
        snd_pcm_sw_params_set_start_threshold(
            m_pcm, sw, m_input ? bufferFrames * 2 : std::min(bufferFrames, m_periodFrames * 2));
        snd_pcm_sw_params(m_pcm, sw);
    }
    if ((err = snd_pcm_prepare(m_pcm)) < 0) return CAlsaWaveDevices::FromAlsaError(err);

    // For example, 16-bit stereo gives 4 bytes a frame; at 44100 Hz with holdMs 1000 the ring
    // holds 44100 × 4 = 176400 bytes.
    m_frameBytes = static_cast<unsigned>(format.wBitsPerSample / 8) * format.nChannels;
    m_scratch.resize(static_cast<std::size_t>(m_periodFrames) * m_frameBytes);
    // At least a period, which is what one read brings.
    if (m_input)
        m_held.resize(
            std::max<std::size_t>(static_cast<std::size_t>(rate) * holdMs / 1000, m_periodFrames) *
            m_frameBytes);
    // The eventfd is the poll's last descriptor, so Wake can end a wait on the PCM early.
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) return MMSYSERR_NOMEM;
    // A playback thread is live at once and idles only while its queue is empty; a capture waits
    // for Start.
    m_running = !m_input;
    m_thread = std::thread([this] { Run(); });
    Post(m_input ? MM_WIM_OPEN : MM_WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

// Nothing is posted without a notify window; lParam carries the header, or 0 for open and close.
void CAlsaPcmThread::Post(std::uint32_t msg, std::intptr_t lParam) {
    if (m_notify != 0) UiLoop().PostMessage(m_notify, msg, m_serial, lParam);
}

// Adds 1 to the eventfd counter; a failed write is ignored, since the poll still ends at its
// timeout.
void CAlsaPcmThread::Wake() {
    std::uint64_t one = 1;
    if (m_wakeFd >= 0) {
        ssize_t n = write(m_wakeFd, &one, sizeof one);
        (void)n;
    }
}

// A new command first waits until the previous one has been taken, then the call blocks until the
// I/O thread has run it. Called on the I/O thread itself it would wait forever, since only Run
// takes commands.
MMRESULT CAlsaPcmThread::Request(Command command) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_thread.joinable()) return MMSYSERR_INVALHANDLE;
    m_changed.wait(guard, [this] { return m_command == Command::None; });
    // From here the I/O thread reads nothing before it takes the command.
    if (command == Command::Reset) m_resetAt = std::chrono::steady_clock::now();
    m_command = command;
    m_commandDone = false;
    m_changed.notify_all();
    Wake();
    m_changed.wait(guard, [this] { return m_commandDone; });
    return MMSYSERR_NOERROR;
}

// Only the flags change: prepared is set, done cleared; the buffer memory is used as it stands.
MMRESULT CAlsaPcmThread::Prepare(WAVEHDR* header) {
    if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return MMSYSERR_INVALHANDLE;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT CAlsaPcmThread::Unprepare(WAVEHDR* header) {
    if (header == nullptr) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> guard(m_lock);
    // A header still in the queue cannot be unprepared; it has to come back first.
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// Refuses a header that is unprepared or already queued; dwBytesRecorded is set again only when
// the header comes back.
MMRESULT CAlsaPcmThread::Queue(WAVEHDR* header) {
    if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return MMSYSERR_INVALHANDLE;
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return MMSYSERR_INVALPARAM;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    header->dwBytesRecorded = 0;
    m_queue.push_back({header, 0, 0});
    // After a reset the rest of the recording is handed over at once; the I/O thread posts the
    // return, so that it follows those of the reset.
    if (m_input && m_stopped) Deliver(true);
    // Wakes an idle I/O thread, whose wait ends on a non-empty playback queue or on returned
    // headers.
    m_changed.notify_all();
    Wake();
    return MMSYSERR_NOERROR;
}

MMRESULT CAlsaPcmThread::Start() {
    if (!m_input) return Request(Command::Start);
    {
        // Started on the caller's thread, not handed to the I/O thread, which a loaded machine
        // may keep waiting: the recording begins at the call. Until a capture runs, that
        // thread does not touch the PCM.
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_thread.joinable() || m_closed) return MMSYSERR_INVALHANDLE;
        // A Start on a capture that already runs changes nothing.
        if (!m_running) RunCommand(Command::Start);
        m_changed.notify_all();
    }
    Wake();
    return MMSYSERR_NOERROR;
}

MMRESULT CAlsaPcmThread::Pause() {
    return Request(Command::Pause);
}

MMRESULT CAlsaPcmThread::Reset() {
    return Request(Command::Reset);
}

// Refuses while any buffer is queued; Reset returns them all, after which Close succeeds. The PCM
// is closed only after the thread is joined, so the thread never touches a closed PCM.
MMRESULT CAlsaPcmThread::Close() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closed) return MMSYSERR_INVALHANDLE;
        if (!m_queue.empty()) return WAVERR_STILLPLAYING;
    }
    if (m_thread.joinable()) {
        Request(Command::Quit);
        m_thread.join();
    }
    if (m_pcm != nullptr) {
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closed = true;
    }
    Post(m_input ? MM_WIM_CLOSE : MM_WOM_CLOSE, 0);
    return MMSYSERR_NOERROR;
}

// Runs with m_lock held; the header waits in m_returned until the I/O thread posts it, and a
// capture's byte count is what Deliver copied into it.
void CAlsaPcmThread::ReturnFront() {
    Entry front = m_queue.front();
    m_queue.pop_front();
    WAVEHDR* header = front.header;
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    if (m_input) header->dwBytesRecorded = front.done;
    m_returned.push_back(header);
}

void CAlsaPcmThread::ReturnAll() {
    while (!m_queue.empty()) ReturnFront();
}

// Runs with m_lock held, on the I/O thread or, for a capture's Start, on the caller's thread.
void CAlsaPcmThread::RunCommand(Command command) {
    switch (command) {
        case Command::Start:
            // A dropped stream is no longer prepared, and snd_pcm_start needs the prepared state.
            if (snd_pcm_state(m_pcm) != SND_PCM_STATE_PREPARED) snd_pcm_prepare(m_pcm);
            snd_pcm_start(m_pcm);
            m_running = true;
            m_stopped = false;
            break;
        case Command::Pause:
            // Discards what ALSA holds; m_paused then keeps the loop idle.
            snd_pcm_drop(m_pcm);
            m_paused = true;
            break;
        case Command::Reset:
            // What the device captured up to the call belongs to the recording: it is read
            // before the stream is dropped, and what came while this thread was on its way
            // goes again (it is all in the hold: nothing was read since the call).
            if (m_input && m_running) {
                ReadAvailable();
                // At 44100 Hz, arriving 30 ms late removes 1323 frames, 5292 bytes of 16-bit
                // stereo; only the count shrinks, so they go from the newest end of the hold.
                auto late = std::chrono::steady_clock::now() - m_resetAt;
                auto frames = std::chrono::duration_cast<std::chrono::microseconds>(late).count() *
                              m_rate / 1000000;
                m_heldBytes -= std::min<std::size_t>(
                    m_heldBytes,
                    static_cast<std::size_t>(std::max<long long>(frames, 0)) * m_frameBytes);
            }
            snd_pcm_drop(m_pcm);
            snd_pcm_prepare(m_pcm);
            if (m_input) {
                // Hands over what the hold still has, then returns every queued buffer, full or
                // not; while m_stopped stays set, a buffer queued later comes back at once.
                Deliver(true);
                m_running = false;
                m_stopped = true;
            } else {
                ReturnAll();
            }
            // Playback frame counting starts again with the prepared stream, so endFrame values
            // stay comparable with the new delay.
            m_streamFrames = 0;
            m_paused = false;
            break;
        case Command::Quit:
            // Drops the stream so that Close can close it once the thread has returned.
            snd_pcm_drop(m_pcm);
            m_running = false;
            break;
        case Command::None:
            break;
    }
}

// Each pass takes a pending command first; otherwise it sleeps while there is nothing to move, or
// moves data once and then polls.
void CAlsaPcmThread::Run() {
    int count = snd_pcm_poll_descriptors_count(m_pcm);
    // One slot more than the PCM has descriptors, for the eventfd.
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
    std::vector<WAVEHDR*> returned;
    for (;;) {
        bool quit = false;
        bool wait = false;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            if (m_command != Command::None) {
                Command command = m_command;
                RunCommand(command);
                m_command = Command::None;
                m_commandDone = true;
                m_changed.notify_all();
                quit = command == Command::Quit;
            } else if (!m_running || m_paused || (!m_input && m_queue.empty())) {
                m_changed.wait(guard, [this] {
                    return m_command != Command::None || !m_returned.empty() ||
                           (m_running && !m_paused && (m_input || !m_queue.empty()));
                });
            } else {
                if (m_input) {
                    Capture();
                } else {
                    Playback();
                }
                wait = true;
            }
            // Swapped under the lock, so the list being posted belongs to this thread alone.
            returned.swap(m_returned);
        }
        // Posted without the lock held: a loop that runs the handler at once on this thread
        // would otherwise deadlock in the engine's next call here.
        for (WAVEHDR* header : returned)
            Post(m_input ? MM_WIM_DATA : MM_WOM_DONE, reinterpret_cast<std::intptr_t>(header));
        returned.clear();
        if (quit) return;
        // After a command or an idle wait the loop goes round again at once, so further work is
        // seen without a poll.
        if (!wait) continue;
        int n = count > 0
                    ? snd_pcm_poll_descriptors(m_pcm, fds.data(), static_cast<unsigned>(count))
                    : 0;
        fds[static_cast<std::size_t>(n)] = pollfd{m_wakeFd, POLLIN, 0};
        if (poll(fds.data(), static_cast<nfds_t>(n) + 1, kPollMs) > 0 && n > 0) {
            // Lets the PCM (or its plugin) consume its wake-ups.
            unsigned short revents = 0;
            snd_pcm_poll_descriptors_revents(m_pcm, fds.data(), static_cast<unsigned>(n), &revents);
        }
        std::uint64_t drained;
        // Reading resets the eventfd counter, so a past Wake does not end the next poll at once.
        if (read(m_wakeFd, &drained, sizeof drained) < 0) drained = 0;
    }
}

void CAlsaPcmThread::Capture() {
    ReadAvailable();
    Deliver(false);
}

void CAlsaPcmThread::ReadAvailable() {
    for (;;) {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(m_pcm);
        snd_pcm_sframes_t got = avail;
        if (avail > 0) {
            // All that is there, even less than a period: a reset takes the last few frames.
            auto want =
                std::min<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(avail), m_periodFrames);
            got = snd_pcm_readi(m_pcm, m_scratch.data(), want);
        }
        // Nothing more is ready now; the next pass reads again after the poll.
        if (got == -EAGAIN || got == 0) return;
        if (got < 0) {
            // Overrun (or a suspend): this thread itself fell behind by ALSA's whole buffer,
            // which the recovery drops, as on hardware.
            if (got == -EPIPE)
                m_lostBytes += static_cast<std::uint64_t>(m_bufferFrames) * m_frameBytes;
            if (snd_pcm_recover(m_pcm, static_cast<int>(got), 1) < 0) snd_pcm_prepare(m_pcm);
            // Started again because the start threshold keeps reads from starting a recovered
            // capture.
            snd_pcm_start(m_pcm);
            return;
        }
        Hold(m_scratch.data(), static_cast<std::size_t>(got) * m_frameBytes);
    }
}

// For example, with capacity 100, 50 bytes held from offset 90 and 70 arriving: the 20 oldest go
// (start 10, 30 held), and the new bytes land at 40–99 and 0–9.
void CAlsaPcmThread::Hold(const std::uint8_t* data, std::size_t bytes) {
    const std::size_t capacity = m_held.size();
    if (bytes > capacity) {
        m_lostBytes += bytes - capacity;
        data += bytes - capacity;
        bytes = capacity;
    }
    // Full: the oldest goes, so the recording keeps its most recent second.
    std::size_t over = m_heldBytes + bytes > capacity ? m_heldBytes + bytes - capacity : 0;
    if (over > 0) {
        m_heldStart = (m_heldStart + over) % capacity;
        m_heldBytes -= over;
        m_lostBytes += over;
    }
    std::size_t end = (m_heldStart + m_heldBytes) % capacity;
    std::size_t first = std::min(bytes, capacity - end);
    std::memcpy(m_held.data() + end, data, first);
    std::memcpy(m_held.data(), data + first, bytes - first);
    m_heldBytes += bytes;
}

// Copies from the ring into the queued headers in queue order, each step stopping at the ring's
// wrap point, and returns a header once it is full. With returnAll the rest return as they are: a
// partly filled one with its byte count, empty ones with 0.
void CAlsaPcmThread::Deliver(bool returnAll) {
    const std::size_t capacity = m_held.size();
    while (!m_queue.empty() && m_heldBytes > 0) {
        Entry& front = m_queue.front();
        std::size_t room = front.header->dwBufferLength - front.done;
        std::size_t take = std::min({room, m_heldBytes, capacity - m_heldStart});
        std::memcpy(front.header->lpData + front.done, m_held.data() + m_heldStart, take);
        front.done += static_cast<std::uint32_t>(take);
        m_heldStart = (m_heldStart + take) % capacity;
        m_heldBytes -= take;
        if (front.done >= front.header->dwBufferLength) ReturnFront();
    }
    if (returnAll) ReturnAll();
}

// Writes each queued buffer from its done offset; once a buffer is fully handed over, endFrame
// records the stream frame count its last frame reaches.
void CAlsaPcmThread::Playback() {
    for (Entry& entry : m_queue) {
        std::uint32_t length = entry.header->dwBufferLength;
        if (entry.done >= length) continue;
        std::uint32_t frames = (length - entry.done) / m_frameBytes;
        if (frames == 0) {
            // A partial frame at the end cannot be played.
            entry.done = length;
            entry.endFrame = m_streamFrames;
            continue;
        }
        snd_pcm_sframes_t put = snd_pcm_writei(m_pcm, entry.header->lpData + entry.done, frames);
        if (put == -EAGAIN) break;
        if (put < 0) {
            // An underrun: everything handed over has been played; go on after it.
            if (snd_pcm_recover(m_pcm, static_cast<int>(put), 1) < 0) snd_pcm_prepare(m_pcm);
            break;
        }
        entry.done += static_cast<std::uint32_t>(put) * m_frameBytes;
        m_streamFrames += static_cast<std::uint64_t>(put);
        if (length - entry.done < m_frameBytes) {
            entry.done = length;
            entry.endFrame = m_streamFrames;
        }
        // A short write means ALSA's buffer is full; later buffers wait for the next pass.
        if (static_cast<std::uint32_t>(put) < frames) break;
    }
    bool allHanded = std::all_of(m_queue.begin(), m_queue.end(),
                                 [](const Entry& e) { return e.done >= e.header->dwBufferLength; });
    snd_pcm_state_t state = snd_pcm_state(m_pcm);
    // Starting by hand once every queued buffer is written lets a tail shorter than the start
    // threshold play at all.
    if (state == SND_PCM_STATE_PREPARED && allHanded) snd_pcm_start(m_pcm);

    // After an underrun everything handed over has been played (some PCMs still report the
    // delay from before it).
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_avail_update(m_pcm) < 0 || snd_pcm_state(m_pcm) == SND_PCM_STATE_XRUN) {
        snd_pcm_prepare(m_pcm);
    } else if (snd_pcm_delay(m_pcm, &delay) < 0 || delay < 0) {
        delay = 0;
        if (snd_pcm_state(m_pcm) == SND_PCM_STATE_XRUN) snd_pcm_prepare(m_pcm);
    }
    // For example, 10000 frames written with a delay of 2000 gives 8000 played; a buffer ending at
    // frame 7500 returns, one ending at 9000 waits.
    std::uint64_t played =
        m_streamFrames - std::min<std::uint64_t>(m_streamFrames, static_cast<std::uint64_t>(delay));
    // Buffers return only in queue order, so none comes back before one queued ahead of it.
    while (!m_queue.empty() && m_queue.front().done >= m_queue.front().header->dwBufferLength &&
           played >= m_queue.front().endFrame)
        ReturnFront();
}

}  // namespace vexa::platform
