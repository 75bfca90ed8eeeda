/*
 * Simulates a machine's waveIn and waveOut devices on the test UI loop, in time with that loop's
 * clock. Opening creates a CDevice, which the CSimWaveIn or CSimWaveOut wrapper owns, and the
 * owner's device list tracks it. Each device runs a timer: output takes bytes from queued buffers
 * into played, and input makes samples into a hold and then into queued buffers. Returned buffers
 * go back as posted messages. The owner records every call in calls, can fail chosen operations
 * through Fail, and counts open, queued, played, captured and dropped bytes for tests to check.
 */
#include "tests/fakes/CSimWaveDevice.h"

#include <algorithm>

namespace vexa::testing {

using namespace platform;

// One open device of either direction, with its own message window on the UI loop. Its timer
// messages drive playback and capture, and it registers itself in the owner's list and open counts
// for as long as it exists.
class CSimWaveDevices::CDevice : public IMessageTarget {
  public:
    CDevice(CSimWaveDevices& owner, bool input, const WAVEFORMATEX& format, WindowHandle notify)
        : m_owner(owner),
          m_input(input),
          m_format(format),
          m_notify(notify),
          m_serial(owner.m_nextSerial++) {
        m_window = UiLoop().AddTarget(this);
        owner.m_devices.push_back(this);
        (input ? owner.openIn : owner.openOut)++;
        Post(input ? MM_WIM_OPEN : MM_WOM_OPEN, 0);
    }
    // Decrements the open count only if Close did not already do so, so a closed device that is
    // later destroyed is not counted twice.
    ~CDevice() override {
        UiLoop().RemoveTarget(m_window);
        auto& list = m_owner.m_devices;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        if (!m_closed) (m_input ? m_owner.openIn : m_owner.openOut)--;
    }

    std::uintptr_t Serial() const { return m_serial; }
    int Queued() const { return static_cast<int>(m_queue.size()); }
    bool Input() const { return m_input; }

    // Counts every call, even one on a closed device. A closed device returns INVALHANDLE before
    // failure injection, so a rule's skip and times are not used up by such calls.
    MMRESULT Call(const char* op) {
        std::string name = std::string(m_input ? "in." : "out.") + op;
        m_owner.calls[name]++;
        MMRESULT code = MMSYSERR_NOERROR;
        if (m_closed) return MMSYSERR_INVALHANDLE;
        m_owner.ShouldFail(name, code);
        return code;
    }

    MMRESULT Prepare(WAVEHDR* header) {
        MMRESULT rc = Call("prepare");
        if (rc != MMSYSERR_NOERROR) return rc;
        if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Unprepare(WAVEHDR* header) {
        MMRESULT rc = Call("unprepare");
        if (rc != MMSYSERR_NOERROR) return rc;
        // A header still queued cannot be unprepared; Reset or a full buffer must return it first.
        if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        header->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Queue(WAVEHDR* header, const char* op) {
        MMRESULT rc = Call(op);
        if (rc != MMSYSERR_NOERROR) return rc;
        if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (header->dwFlags & WHDR_INQUEUE) return MMSYSERR_INVALPARAM;
        // dwBytesRecorded is reset here, and Return later sets it to the bytes actually filled.
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        header->dwBytesRecorded = 0;
        m_queue.push_back({header, 0});
        // After a capture Reset and before the next Start, a new buffer takes whatever bytes are
        // held and comes straight back, even if it is empty.
        if (m_input && m_stopped) {
            Deliver(true);
            PostReturned();
        }
        if (!m_input) {
            m_owner.maxOutQueued = std::max(m_owner.maxOutQueued, Queued());
            // Playback starts on the first write, but not while paused; Run is the only thing that
            // clears m_paused.
            if (!m_running && !m_paused) Run();
        }
        return MMSYSERR_NOERROR;
    }
    MMRESULT Start() {
        MMRESULT rc = Call("start");
        if (rc != MMSYSERR_NOERROR) return rc;
        m_stopped = false;
        if (!m_running) Run();
        return MMSYSERR_NOERROR;
    }
    MMRESULT Pause() {
        MMRESULT rc = Call("pause");
        if (rc != MMSYSERR_NOERROR) return rc;
        Halt();
        m_paused = true;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Reset() {
        MMRESULT rc = Call("reset");
        if (rc != MMSYSERR_NOERROR) return rc;
        if (m_input) {
            // Captures up to the moment of the reset, so bytes due before the reset still reach
            // the buffers.
            if (m_running) CatchUp();
            m_stopped = true;
            Deliver(true);
        }
        Halt();
        while (!m_queue.empty()) Return();
        PostReturned();
        return MMSYSERR_NOERROR;
    }
    MMRESULT Close() {
        MMRESULT rc = Call("close");
        if (rc != MMSYSERR_NOERROR) return rc;
        // Closing with buffers still queued fails; callers must Reset first.
        if (!m_queue.empty()) return WAVERR_STILLPLAYING;
        Halt();
        m_closed = true;
        (m_input ? m_owner.openIn : m_owner.openOut)--;
        Post(m_input ? MM_WIM_CLOSE : MM_WOM_CLOSE, 0);
        return MMSYSERR_NOERROR;
    }

    void OnMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t) override {
        if (msg != WM_TIMER || !m_running) return;
        if (m_input) {
            CatchUp();
            PostReturned();
            return;
        }
        std::uint64_t due = Due();
        // Plays only bytes whose time has come. For example, at 4410 bytes a second with 3000 due
        // and a 2000-byte front buffer, that buffer is played and returned, and the next one gets
        // the other 1000.
        while (m_doneBytes < due) {
            std::uint64_t step = due - m_doneBytes;
            if (m_queue.empty()) {
                // Ran dry: playing resumes when the next buffer arrives.
                m_doneBytes = due;
                Halt();
                break;
            }
            Entry& front = m_queue.front();
            WAVEHDR* header = front.header;
            std::uint64_t take = std::min<std::uint64_t>(step, header->dwBufferLength - front.done);
            m_owner.played.insert(m_owner.played.end(), header->lpData + front.done,
                                  header->lpData + front.done + take);
            front.done += static_cast<std::uint32_t>(take);
            m_doneBytes += take;
            if (front.done >= header->dwBufferLength) Return();
        }
        PostReturned();
    }

    // Moves a running device's clock ahead, as if the device had kept going while the UI loop
    // could not run; Due then owes the stalled time as well.
    void Stall(std::uint32_t ms) {
        if (m_running) m_stalledMs += ms;
    }
    std::uint64_t Lost() const { return m_lost; }

  private:
    struct Entry {
        WAVEHDR* header;
        std::uint32_t done;
    };
    // Gives the byte at offset as part of a 16-bit little-endian ramp of the sample index. Offset
    // 512 gives 0 and offset 513 gives 1, which together make sample 256 = 0x0100, and the ramp
    // wraps every 65536 samples.
    static std::uint8_t DefaultSample(std::uint64_t offset) {
        std::uint64_t value = offset / 2;
        return static_cast<std::uint8_t>(offset % 2 == 0 ? value : value >> 8);
    }
    std::uint64_t Due() const {
        // A nested run of the test loop can leave its clock behind where a device started.
        std::uint64_t now = std::max(UiLoop().NowMs(), m_startMs);
        // Rounds down to whole blocks. For example, 33 ms at 44100 bytes a second gives 1455, and
        // with nBlockAlign 2 that becomes 1454. A block alignment of zero is treated as one.
        std::uint64_t due = (now - m_startMs + m_stalledMs) * m_format.nAvgBytesPerSec / 1000;
        return due - due % std::max<std::uint32_t>(m_format.nBlockAlign, 1);
    }
    // Captures everything up to now into the hold, then into the queued buffers.
    void CatchUp() {
        std::uint64_t due = Due();
        // The hold is holdMs worth of bytes, aligned to blocks. With holdMs 0, any byte that no
        // buffer takes right away is lost.
        std::uint64_t hold = std::uint64_t{m_format.nAvgBytesPerSec} * m_owner.holdMs / 1000;
        hold -= hold % std::max<std::uint32_t>(m_format.nBlockAlign, 1);
        for (; m_doneBytes < due; ++m_doneBytes, ++m_streamBytes) {
            // m_streamBytes is never reset by Run, so the source's offsets keep counting from the
            // open across stops and restarts.
            m_held.push_back(m_owner.source ? m_owner.source(m_streamBytes)
                                            : DefaultSample(m_streamBytes));
            // The queued buffers take what comes first; the hold keeps the newest.
            if (m_held.size() > hold) Deliver(false);
            if (m_held.size() > hold) {
                m_held.pop_front();
                ++m_lost;
                ++m_owner.droppedBytes;
            }
        }
        Deliver(false);
    }
    // Fills queued buffers in order from the oldest held bytes and copies what they take into
    // captured. With returnAll set, it also returns partly filled and empty buffers.
    void Deliver(bool returnAll) {
        while (!m_queue.empty() && !m_held.empty()) {
            Entry& front = m_queue.front();
            std::size_t take =
                std::min<std::size_t>(front.header->dwBufferLength - front.done, m_held.size());
            auto end = m_held.begin() + static_cast<std::ptrdiff_t>(take);
            std::copy(m_held.begin(), end, front.header->lpData + front.done);
            m_owner.captured.insert(m_owner.captured.end(), m_held.begin(), end);
            m_held.erase(m_held.begin(), end);
            front.done += static_cast<std::uint32_t>(take);
            if (front.done >= front.header->dwBufferLength) Return();
        }
        while (returnAll && !m_queue.empty()) Return();
    }
    // Restarts the device clock and the count of bytes owed from now. Timer id 1 is the one Halt
    // kills.
    void Run() {
        m_running = true;
        m_paused = false;
        m_startMs = UiLoop().NowMs();
        m_stalledMs = 0;
        m_doneBytes = 0;
        UiLoop().SetTimer(m_window, 1, m_owner.tickMs);
    }
    void Halt() {
        m_running = false;
        UiLoop().KillTimer(m_window, 1);
    }
    // Only marks the buffer and collects it; PostReturned sends the messages afterwards, so each
    // call sends them in one batch in queue order.
    void Return() {
        Entry front = m_queue.front();
        m_queue.pop_front();
        front.header->dwFlags = (front.header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        if (m_input) front.header->dwBytesRecorded = front.done;
        m_returned.push_back(front.header);
    }
    // The last thing a call does: a loop that runs the owner's handler at once lets the owner
    // close and release this device before the posts return.
    void PostReturned() {
        // The list and every member the loop needs are copied to locals first, because this object
        // may be gone once the first post returns. Without a notify window, the returned headers
        // are dropped without any message.
        std::vector<WAVEHDR*> returned;
        returned.swap(m_returned);
        WindowHandle notify = m_notify;
        std::uint32_t msg = m_input ? MM_WIM_DATA : MM_WOM_DONE;
        std::uintptr_t serial = m_serial;
        if (notify == 0) return;
        for (WAVEHDR* header : returned)
            UiLoop().PostMessage(notify, msg, serial, reinterpret_cast<std::intptr_t>(header));
    }
    void Post(std::uint32_t msg, std::intptr_t lParam) {
        if (m_notify != 0) UiLoop().PostMessage(m_notify, msg, m_serial, lParam);
    }

    CSimWaveDevices& m_owner;
    bool m_input;
    WAVEFORMATEX m_format;
    WindowHandle m_notify;
    // Comes from the owner's counter, so each device opened by one owner has its own value; it
    // goes with every posted message as wParam.
    std::uintptr_t m_serial;
    WindowHandle m_window = 0;
    std::deque<Entry> m_queue;
    std::vector<WAVEHDR*> m_returned;
    bool m_running = false;
    bool m_paused = false;
    bool m_closed = false;
    bool m_stopped = false;  // capture reset: buffers added now come back at once
    std::uint64_t m_startMs = 0;
    std::uint64_t m_stalledMs = 0;
    // Bytes played or captured since the last Run, measured against Due.
    std::uint64_t m_doneBytes = 0;
    std::uint64_t m_streamBytes = 0;
    // Captured bytes that no buffer has taken yet, oldest first.
    std::deque<std::uint8_t> m_held;
    std::uint64_t m_lost = 0;
};

namespace {

class CSimWaveIn : public IWaveIn {
  public:
    explicit CSimWaveIn(std::unique_ptr<CSimWaveDevices::CDevice> device, std::uint32_t mixer,
                        bool hasMixer)
        : m_device(std::move(device)), m_mixer(mixer), m_hasMixer(hasMixer) {}
    std::uintptr_t Serial() const override { return m_device->Serial(); }
    MMRESULT PrepareHeader(WAVEHDR* h) override { return m_device->Prepare(h); }
    MMRESULT UnprepareHeader(WAVEHDR* h) override { return m_device->Unprepare(h); }
    MMRESULT AddBuffer(WAVEHDR* h) override { return m_device->Queue(h, "add"); }
    MMRESULT Start() override { return m_device->Start(); }
    MMRESULT Reset() override { return m_device->Reset(); }
    MMRESULT Close() override { return m_device->Close(); }
    // Devices listed in noMixer report no driver. Others report the id mapped in mixerOf, or else
    // their own device id.
    MMRESULT GetMixerId(std::uint32_t& id) override {
        if (!m_hasMixer) return MMSYSERR_NODRIVER;
        id = m_mixer;
        return MMSYSERR_NOERROR;
    }
    std::uint64_t LostBytes() const override { return m_device->Lost(); }

  private:
    std::unique_ptr<CSimWaveDevices::CDevice> m_device;
    std::uint32_t m_mixer;
    bool m_hasMixer;
};

class CSimWaveOut : public IWaveOut {
  public:
    explicit CSimWaveOut(std::unique_ptr<CSimWaveDevices::CDevice> device)
        : m_device(std::move(device)) {}
    std::uintptr_t Serial() const override { return m_device->Serial(); }
    MMRESULT PrepareHeader(WAVEHDR* h) override { return m_device->Prepare(h); }
    MMRESULT UnprepareHeader(WAVEHDR* h) override { return m_device->Unprepare(h); }
    MMRESULT Write(WAVEHDR* h) override { return m_device->Queue(h, "write"); }
    MMRESULT Pause() override { return m_device->Pause(); }
    MMRESULT Reset() override { return m_device->Reset(); }
    MMRESULT Close() override { return m_device->Close(); }

  private:
    std::unique_ptr<CSimWaveDevices::CDevice> m_device;
};

}  // namespace

// Installs this object as the process's wave devices for as long as it lives.
CSimWaveDevices::CSimWaveDevices() {
    SetWaveDevices(this);
}

CSimWaveDevices::~CSimWaveDevices() {
    SetWaveDevices(nullptr);
}

void CSimWaveDevices::StallUi(std::uint32_t ms) {
    for (CDevice* device : m_devices)
        if (device->Input()) device->Stall(ms);
}

void CSimWaveDevices::Fail(const std::string& op, MMRESULT code, int skip, int times) {
    m_failures[op] = FailRule{code, skip, times};
}

// Skips the first skip calls, then fails times calls; a negative times fails every call after
// that. For example, with skip 1 and times 2, call 1 succeeds, calls 2 and 3 fail, and later calls
// succeed. Fail replaces any earlier rule for the same operation.
bool CSimWaveDevices::ShouldFail(const std::string& op, MMRESULT& code) {
    auto it = m_failures.find(op);
    if (it == m_failures.end()) return false;
    FailRule& rule = it->second;
    if (rule.skip > 0) {
        --rule.skip;
        return false;
    }
    if (rule.times == 0) return false;
    if (rule.times > 0) --rule.times;
    code = rule.code;
    return true;
}

int CSimWaveDevices::InQueued() const {
    int n = 0;
    for (const CDevice* d : m_devices)
        if (d->Input()) n += d->Queued();
    return n;
}

int CSimWaveDevices::OutQueued() const {
    int n = 0;
    for (const CDevice* d : m_devices)
        if (!d->Input()) n += d->Queued();
    return n;
}

MMRESULT CSimWaveDevices::WaveInName(std::uint32_t deviceId, std::string& name) {
    if (deviceId == WAVE_MAPPER) {
        name = "Sim Sound Mapper";
        return MMSYSERR_NOERROR;
    }
    if (deviceId >= inCount) return MMSYSERR_BADDEVICEID;
    // Ids below inCount that have no name in inNames get a generated one.
    name = deviceId < inNames.size() ? inNames[deviceId] : "Sim Input " + std::to_string(deviceId);
    return MMSYSERR_NOERROR;
}

MMRESULT CSimWaveDevices::OpenWaveIn(std::uint32_t deviceId, const WAVEFORMATEX& format,
                                     WindowHandle notify, std::unique_ptr<IWaveIn>& device) {
    // Clears device first, so any failure leaves the caller holding no device.
    device.reset();
    calls["in.open"]++;
    MMRESULT code = MMSYSERR_NOERROR;
    // An injected failure comes before the id and format checks, so it applies even to requests
    // that would otherwise be refused.
    if (ShouldFail("in.open", code)) return code;
    if (deviceId != WAVE_MAPPER && deviceId >= inCount) return MMSYSERR_BADDEVICEID;
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels == 0) return WAVERR_BADFORMAT;
    // Records the format and the requested id only for opens that succeed.
    inFormats.push_back(format);
    inDeviceIds.push_back(deviceId);
    // The mapper is looked up as device 0 for the mixer rules.
    std::uint32_t id = deviceId == WAVE_MAPPER ? 0 : deviceId;
    bool hasMixer = std::find(noMixer.begin(), noMixer.end(), id) == noMixer.end();
    auto it = mixerOf.find(id);
    device = std::make_unique<CSimWaveIn>(std::make_unique<CDevice>(*this, true, format, notify),
                                          it == mixerOf.end() ? id : it->second, hasMixer);
    return MMSYSERR_NOERROR;
}

MMRESULT CSimWaveDevices::OpenWaveOut(std::uint32_t deviceId, const WAVEFORMATEX& format,
                                      WindowHandle notify, std::unique_ptr<IWaveOut>& device) {
    device.reset();
    calls["out.open"]++;
    MMRESULT code = MMSYSERR_NOERROR;
    if (ShouldFail("out.open", code)) return code;
    // Checks the same rules as OpenWaveIn, but against outCount; output devices have no mixer.
    if (deviceId != WAVE_MAPPER && deviceId >= outCount) return MMSYSERR_BADDEVICEID;
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels == 0) return WAVERR_BADFORMAT;
    outFormats.push_back(format);
    outDeviceIds.push_back(deviceId);
    device = std::make_unique<CSimWaveOut>(std::make_unique<CDevice>(*this, false, format, notify));
    return MMSYSERR_NOERROR;
}

// The prefix shows which direction produced the text.
std::string CSimWaveDevices::WaveInErrorText(MMRESULT code) {
    return "in: " + StandardWaveErrorText(code);
}

std::string CSimWaveDevices::WaveOutErrorText(MMRESULT code) {
    return "out: " + StandardWaveErrorText(code);
}

}  // namespace vexa::testing
