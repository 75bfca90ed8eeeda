/*
 * Tests the audio engine's capture path against a simulated wave-in device and a simulated UI loop
 * that moves forward through RunFor, RunPending and RunUntilReady. Most tests create the engine
 * through the fixture, start a recording, open track outputs, advance the loop and stop. They then
 * check the engine state, the device's counters, the message boxes shown and the WAV files
 * written. Those files have a 46-byte header, with the data size at offset 42 and the RIFF size at
 * offset 4. Counter rebuilds the bytes any slice of the recording must hold, so whole recordings
 * can be compared byte for byte. A parameterised suite makes each device call fail in turn and
 * checks the reported text and the recovery afterwards.
 */
#include <algorithm>

#include "tests/audio/engine/EngineFixture.h"

namespace vexa::testing {
namespace {

using platform::MM_WIM_CLOSE;
using platform::MM_WIM_DATA;

// One capture buffer in bytes: at 44100 bytes per second this is about 92.9 ms of sound, which is
// why stop times around 92 to 94 ms below fall on either side of the first buffer's end.
constexpr std::uint32_t kBuffer = 4096;

class CaptureTest : public EngineTest {};

TEST_F(CaptureTest, StatesThroughOneCaptureAndTheCloseByTheLastBuffer) {
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Idle);
    CreateEngine();
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Ready);
    EXPECT_EQ(m_engine->GetDeviceName(), "Sim Microphone");

    ASSERT_TRUE(m_engine->StartRecording(0));
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Recording);
    ASSERT_EQ(m_devices.inFormats.size(), 1u);
    const auto& f = m_devices.inFormats[0];
    EXPECT_EQ(+f.wFormatTag, 1);
    EXPECT_EQ(+f.nChannels, 1);
    EXPECT_EQ(+f.nSamplesPerSec, 22050u);
    EXPECT_EQ(+f.nAvgBytesPerSec, 44100u);
    EXPECT_EQ(+f.nBlockAlign, 2);
    EXPECT_EQ(+f.wBitsPerSample, 16);
    // Mono capture queues a ring of five buffers at start; BufferCountFollowsTheCaptureFormat
    // shows stereo gets six.
    EXPECT_EQ(m_devices.InQueued(), 5);

    // A second start changes nothing.
    EXPECT_TRUE(m_engine->StartRecording(0));
    // The second StartRecording returns true but must not reopen the device, so the open count
    // stays at one.
    EXPECT_EQ(m_devices.calls["in.open"], 1);
    EXPECT_TRUE(m_boxes.Texts().empty());

    m_loop.RunFor(500);
    EXPECT_GT(m_messages[MM_WIM_DATA], 3);
    m_engine->Stop();
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Stopping);
    // Stop does not close at once: it waits for the queued buffers to return and sets a stop timer
    // as a fallback.
    EXPECT_TRUE(m_loop.HasTimer(m_engine->GetWindow(), CAudioPlayRec::TIMER_CAPTURE_STOP));

    // At the device's pace the ring is back well before the stop timer.
    m_loop.RunFor(600);
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Ready);
    EXPECT_EQ(m_messages[MM_WIM_CLOSE], 1);
    EXPECT_EQ(m_devices.openIn, 0);
    EXPECT_FALSE(m_loop.HasTimer(m_engine->GetWindow(), CAudioPlayRec::TIMER_CAPTURE_STOP));
    EXPECT_TRUE(m_boxes.Texts().empty());
}

// The simulated microphone's stream from its first byte: sample i has the value i.
std::vector<std::uint8_t> Counter(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t at = from; at < to; ++at)
        bytes.push_back(static_cast<std::uint8_t>(at % 2 == 0 ? at / 2 : (at / 2) >> 8));
    return bytes;
}

// Returns the bytes after the 46-byte header, or nothing for a file too short to hold one, so the
// comparisons below fail instead of reading out of range.
std::vector<std::uint8_t> WaveData(const std::vector<std::uint8_t>& file) {
    return file.size() < 46 ? std::vector<std::uint8_t>{}
                            : std::vector<std::uint8_t>(file.begin() + 46, file.end());
}

std::vector<std::string> g_runLog;
// Keeps each run-log line with its operation and code so the test can match the exact text; the
// return value 1 is what the engine receives back.
int LogLine(const char* message, const char* operation, int code) {
    g_runLog.push_back(std::string(message) + " [" + operation + "] " + std::to_string(code));
    return 1;
}

TEST_F(CaptureTest, TheRecordingHoldsEverySampleUpToTheStopWhereverItFalls) {
    // Nothing yet, the first samples, the last frames of the first buffer and the first of the
    // second, the middle of a buffer, whole seconds.
    for (std::uint64_t ms : {0, 1, 30, 92, 93, 94, 139, 185, 500, 1000}) {
        SCOPED_TRACE(ms);
        m_devices.captured.clear();
        CreateEngine();
        ASSERT_TRUE(m_engine->StartRecording(0));
        ASSERT_TRUE(m_engine->OpenOutput(0, "test.wav"));
        m_loop.RunFor(ms);
        m_engine->Stop();
        // The device gives everything back at once: the capture closes without the clock moving.
        m_loop.RunPending();
        ASSERT_EQ(m_engine->GetState(), CAudioPlayRec::Ready);
        EXPECT_EQ(m_devices.openIn, 0);
        // Bytes due up to the stop, rounded down to whole 2-byte samples. For example, 30 ms gives
        // 1323 bytes, rounded to 1322; 93 ms gives 4101, rounded to 4100, just past the first
        // 4096-byte buffer.
        std::uint64_t due = ms * 44100 / 1000 / 2 * 2;
        auto file = ReadFileBytes(StatePath("test.wav"));
        EXPECT_EQ(file.size(), 46 + due);
        EXPECT_EQ(U32At(file, 42), due);
        EXPECT_TRUE(WaveData(file) == Counter(0, due));
        // The device's own record must match the file, so no samples were produced and dropped
        // after Stop.
        EXPECT_EQ(m_devices.captured.size(), due) << "the device went on after the stop";
        EXPECT_TRUE(m_boxes.Texts().empty());
    }
}

TEST_F(CaptureTest, ABusyWindowLosesNothingItsHoldCoversAndTheOldestOfALongerWait) {
    g_runLog.clear();
    CreateEngine();
    m_engine->SetRunLog(&LogLine);
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "test.wav"));
    m_loop.RunFor(300);
    // Shorter than the hold: every sample arrives, and no line in the run log.
    m_devices.StallUi(400);
    m_loop.RunFor(300);
    EXPECT_EQ(m_devices.droppedBytes, 0u);
    EXPECT_TRUE(g_runLog.empty());
    // Two seconds: the queued buffers and the hold's second keep the newest, the oldest goes.
    m_devices.StallUi(2000);
    m_loop.RunFor(300);
    m_engine->Stop();
    ASSERT_TRUE(RunUntilReady());

    // Total loop time of the five runs and stalls, 3300 ms, is 145530 bytes streamed by the
    // device.
    std::uint64_t streamed = (300 + 400 + 300 + 2000 + 300) * 44100 / 1000;
    std::uint64_t lost = m_devices.droppedBytes;
    // The 2000 ms stall is 88200 bytes; one second of hold (44100) and the five queued buffers
    // (20480) absorb part of it, leaving 23620 bytes expected lost, with one buffer of slack
    // either way.
    std::uint64_t expectLost = 2000 * 44100 / 1000 - 44100 - 5 * kBuffer;
    EXPECT_GE(lost, expectLost - kBuffer);
    EXPECT_LE(lost, expectLost + kBuffer);
    auto data = WaveData(ReadFileBytes(StatePath("test.wav")));
    ASSERT_EQ(data.size(), streamed - lost);
    // One gap, after what the buffers took: before it and after it the stream is whole.
    std::size_t gap = 0;
    auto stream = Counter(0, streamed);
    while (gap < data.size() && data[gap] == stream[gap]) ++gap;
    // Everything from the first 1000 ms plus the five buffers that were queued when the long stall
    // began precedes the gap, minus one buffer of slack.
    EXPECT_GE(gap, (300 + 400 + 300) * 44100 / 1000 + 5 * kBuffer - kBuffer);
    // After the gap the data resumes exactly `lost` bytes further on in the stream, so only one
    // contiguous stretch, the oldest part of the wait, is missing.
    EXPECT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(gap), data.end(),
                           stream.begin() + static_cast<std::ptrdiff_t>(gap + lost)));
    ASSERT_EQ(g_runLog.size(), 1u);
    // The lost time is reported in whole milliseconds, rounded down: 23620 bytes is 535 ms.
    EXPECT_EQ(g_runLog[0], "Recording lost " + std::to_string(lost * 1000 / 44100) +
                               " ms of sound: the program was busy for longer than the capture "
                               "holds [Recorder] " +
                               std::to_string(lost * 1000 / 44100));
}

TEST_F(CaptureTest, AStopAmongTheBuffersABusyWindowLetPileUpKeepsThemAndTheHold) {
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "test.wav"));
    m_loop.RunFor(200);
    // The stop comes right after the first of the buffers that piled up: the others and what
    // the device holds beyond them are from before it.
    static std::uint64_t stoppedAt;
    stoppedAt = 0;
    m_engine->SetNotify(
        [](std::uint32_t msg, void* context) {
            auto* engine = static_cast<CAudioPlayRec*>(context);
            // Only the first data message handled while still recording triggers the stop; later
            // ones see Stopping and return.
            if (msg != MM_WIM_DATA || engine->GetState() != CAudioPlayRec::Recording) return;
            stoppedAt = platform::UiLoop().NowMs();
            engine->Stop();
        },
        m_engine.get());
    m_devices.StallUi(800);
    ASSERT_TRUE(RunUntilReady(100));
    ASSERT_GT(stoppedAt, 200u);
    // The expected length adds the 800 ms stall to the loop time the hook saw, because the device
    // had already produced those samples before the stop was handled, rounded down to whole
    // samples.
    std::uint64_t due = (stoppedAt + 800) * 44100 / 1000 / 2 * 2;
    auto data = WaveData(ReadFileBytes(StatePath("test.wav")));
    EXPECT_EQ(data.size(), due);
    EXPECT_TRUE(data == Counter(0, due));
    EXPECT_EQ(m_devices.droppedBytes, 0u);
}

TEST_F(CaptureTest, StartWhileStoppingFailsAndKeepsThePendingClose) {
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "test.wav"));
    m_loop.RunFor(300);
    m_engine->Stop();
    // In the Stopping state both a new start and Play are refused with a status box, and the
    // pending close still finishes normally.
    EXPECT_FALSE(m_engine->StartRecording(0));
    EXPECT_TRUE(HasBox("Class status error"));
    EXPECT_FALSE(m_engine->Play());
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Stopping);
    ASSERT_TRUE(RunUntilReady());
    auto file = ReadFileBytes(StatePath("test.wav"));
    ASSERT_GE(file.size(), 46u);
    // The header's data size must equal the bytes actually written, and the device was opened only
    // once.
    EXPECT_EQ(U32At(file, 42), file.size() - 46);
    EXPECT_EQ(m_devices.calls["in.open"], 1);
}

TEST_F(CaptureTest, PlayDuringCaptureAndStartDuringPlaybackFail) {
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "test.wav"));
    m_loop.RunFor(300);
    EXPECT_FALSE(m_engine->Play());
    EXPECT_TRUE(HasBox("Class status error"));
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Recording);
    m_engine->Stop();
    ASSERT_TRUE(RunUntilReady());

    m_boxes.Clear();
    ASSERT_TRUE(m_engine->Play());
    EXPECT_FALSE(m_engine->StartRecording(0));
    // During playback a start is refused with exactly one box, and playback is not disturbed.
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{"Class status error"});
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Playing);
}

TEST_F(CaptureTest, TheStopTimerClosesWhenBuffersDoNotComeBack) {
    CreateEngine();
    // Every re-queue fails: the ring drains and the buffers stay counted as queued.
    m_devices.Fail("in.prepare", platform::MMSYSERR_NOMEM, 5, -1);
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "test.wav"));
    m_loop.RunFor(1000);
    EXPECT_TRUE(HasBoxEndingWith(" waveInPrepareHeader() failed"));
    EXPECT_EQ(m_devices.InQueued(), 0);
    m_engine->Stop();
    // With no buffers coming back, only the stop timer can close: the state is still Stopping at
    // 990 ms and Ready by 1010 ms.
    m_loop.RunFor(990);
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Stopping);
    m_loop.RunFor(20);
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Ready);
    EXPECT_EQ(m_devices.openIn, 0);
    auto file = ReadFileBytes(StatePath("test.wav"));
    // Only the five buffers of the initial ring reached the file.
    EXPECT_EQ(file.size(), 46u + 5 * kBuffer);
}

TEST_F(CaptureTest, AnEarlierStopTimerDoesNotCloseTheNextCapture) {
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    m_loop.RunFor(200);
    m_engine->Stop();
    // The first capture closes on its own before its stop timer would fire; the new capture then
    // runs past the moment that timer was due.
    ASSERT_TRUE(RunUntilReady(900));
    ASSERT_TRUE(m_engine->StartRecording(0));
    m_loop.RunFor(1500);
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Recording);
    EXPECT_EQ(m_devices.openIn, 1);
}

TEST_F(CaptureTest, ChannelModesFeedTheTracks) {
    struct Case {
        int mode;
        std::uint16_t channels;
    };
    // Mode 0 captures mono and copies it to both tracks; mode 1 captures stereo and copies it to
    // both; mode 2 captures stereo and gives each track one channel as a mono file.
    for (Case c : {Case{0, 1}, Case{1, 2}, Case{2, 1}}) {
        SCOPED_TRACE(c.mode);
        m_devices.captured.clear();
        m_messages.clear();
        CreateEngine();
        ASSERT_TRUE(m_engine->StartRecording(c.mode));
        ASSERT_TRUE(m_engine->OpenOutput(0, "left.wav"));
        ASSERT_TRUE(m_engine->OpenOutput(1, "right.wav"));
        m_loop.RunFor(700);
        m_engine->Stop();
        ASSERT_TRUE(RunUntilReady());

        std::uint16_t captureChannels = c.mode == 0 ? 1 : 2;
        EXPECT_EQ(+m_devices.inFormats.back().nChannels, captureChannels);
        auto left = ReadFileBytes(StatePath("left.wav"));
        auto right = ReadFileBytes(StatePath("right.wav"));
        // 700 ms at 22050 frames per second is 15435 frames, which is 30870 bytes mono or 61740
        // bytes stereo.
        std::uint32_t n = 700 * 22050 / 1000 * captureChannels * 2;
        ASSERT_EQ(m_devices.captured.size(), n);
        std::uint32_t perTrack = c.mode == 2 ? n / 2 : n;
        auto header = ExpectedWaveHeader(c.channels, perTrack);
        ASSERT_EQ(left.size(), 46u + perTrack);
        ASSERT_EQ(right.size(), 46u + perTrack);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), left.begin()));
        EXPECT_TRUE(std::equal(header.begin(), header.end(), right.begin()));
        const auto& cap = m_devices.captured;
        for (std::uint32_t i = 0; i < perTrack; ++i) {
            // In mode 2 each 4-byte stereo frame holds the left sample in bytes 0 to 1 and the
            // right in bytes 2 to 3. For example, track byte i = 5 is frame 2, byte 1: cap[9] on
            // the left and cap[11] on the right.
            std::uint8_t l = c.mode == 2 ? cap[(i / 2) * 4 + i % 2] : cap[i];
            std::uint8_t r = c.mode == 2 ? cap[(i / 2) * 4 + 2 + i % 2] : cap[i];
            ASSERT_EQ(left[46 + i], l) << i;
            ASSERT_EQ(right[46 + i], r) << i;
        }
    }
}

TEST_F(CaptureTest, BufferCountFollowsTheCaptureFormat) {
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(1));
    // Stereo capture uses six buffers; after a stop, a mono capture goes back to five, so the
    // count is recomputed for each start.
    EXPECT_EQ(m_devices.InQueued(), 6);
    m_engine->Stop();
    ASSERT_TRUE(RunUntilReady());
    ASSERT_TRUE(m_engine->StartRecording(0));
    EXPECT_EQ(m_devices.InQueued(), 5);
}

TEST_F(CaptureTest, DeviceNumbersOutsideEitherDirectionAreRefused) {
    m_devices.inCount = 2;
    m_devices.outCount = 1;
    // One device number must be valid for input and for output: 2 is past both lists, and 1 is
    // past the single output, so both are refused and the engine stays Idle.
    EXPECT_FALSE(m_engine->Create(2, 0, nullptr));
    EXPECT_FALSE(m_engine->Create(1, 0, nullptr));
    EXPECT_EQ(m_boxes.Texts(),
              (std::vector<std::string>{"Error audio device", "Error audio device"}));
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Idle);
    m_devices.inCount = 0;
    m_devices.outCount = 0;
    // WAVE_MAPPER is accepted even when both lists are empty.
    EXPECT_TRUE(m_engine->Create(platform::WAVE_MAPPER, 0, nullptr));
    EXPECT_EQ(m_engine->GetDeviceName(), "Sim Sound Mapper");
}

struct FailureCase {
    const char* op;
    int skip;
    const char* text;
    bool startSucceeds;
};

class CaptureFailureTest : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CaptureFailureTest, ShowsTheDriverMessageAndEndsCleanly) {
    const FailureCase& c = GetParam();
    CreateEngine();
    // The chosen call fails with MMSYSERR_ALLOCATED after `skip` successful calls, so later
    // entries hit re-queues during the run instead of the start.
    m_devices.Fail(c.op, platform::MMSYSERR_ALLOCATED, c.skip);
    bool started = m_engine->StartRecording(0);
    EXPECT_EQ(started, c.startSucceeds);
    if (started) {
        ASSERT_TRUE(m_engine->OpenOutput(0, "test.wav"));
        m_loop.RunFor(600);
        m_engine->Stop();
    }
    EXPECT_TRUE(RunUntilReady(2000));
    // The box joins a fixed prefix, the driver's standard text for the error and the case's own
    // text.
    std::string expected = std::string("WAVEIN:4:in: ") +
                           platform::StandardWaveErrorText(platform::MMSYSERR_ALLOCATED) + " " +
                           c.text;
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{expected});
    EXPECT_EQ(m_devices.openIn, 0);
    if (started) {
        auto file = ReadFileBytes(StatePath("test.wav"));
        ASSERT_GE(file.size(), 46u);
        EXPECT_EQ(U32At(file, 42), file.size() - 46);
    }
    // The engine can record again afterwards.
    m_boxes.Clear();
    EXPECT_TRUE(m_engine->StartRecording(0));
    EXPECT_TRUE(m_boxes.Texts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    DeviceCalls, CaptureFailureTest,
    ::testing::Values(FailureCase{"in.open", 0, "waveInOpen()", false},
                      FailureCase{"in.prepare", 0, "AddInputBufferToQueue Failed", true},
                      FailureCase{"in.add", 2, "waveInAddBuffer() failed", true},
                      FailureCase{"in.start", 0, "waveInStart() failed", false},
                      FailureCase{"in.unprepare", 1, "waveInUnprepareHeader() failed", true},
                      FailureCase{"in.prepare", 6, "waveInPrepareHeader() failed", true},
                      FailureCase{"in.add", 7, "waveInAddBuffer() failed", true},
                      FailureCase{"in.reset", 0, "waveInReset() failed", true},
                      FailureCase{"in.close", 0, "waveInClose() failed", true}));

TEST_F(CaptureTest, NotificationsOfAClosedDeviceDoNotDisturbTheNextCapture) {
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "old.wav"));
    m_loop.RunFor(300);
    // Binding the device again closes the capture at once; its notifications are still queued
    // when the next capture starts.
    ASSERT_TRUE(m_engine->Create(0, 0, this));
    m_engine->SetNotify(&EngineTest::Hook, this);
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "new.wav"));
    m_loop.RunFor(500);
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Recording);
    // A full ring of five queued buffers shows that the old device's late notifications neither
    // took nor re-queued buffers of the new capture.
    EXPECT_EQ(m_devices.InQueued(), 5);
    m_engine->Stop();
    ASSERT_TRUE(RunUntilReady());
    auto old = ReadFileBytes(StatePath("old.wav"));
    EXPECT_EQ(U32At(old, 42), old.size() - 46);
    auto fresh = ReadFileBytes(StatePath("new.wav"));
    EXPECT_EQ(U32At(fresh, 42), fresh.size() - 46);
    EXPECT_GE(fresh.size(), 46u + 4 * kBuffer);
    EXPECT_TRUE(m_boxes.Texts().empty());
}

TEST_F(CaptureTest, DestroyingTheEngineFinishesTheCaptureFiles) {
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "test.wav"));
    m_loop.RunFor(450);
    m_engine.reset();
    auto file = ReadFileBytes(StatePath("test.wav"));
    // Everything, the buffers still on their way and the one being filled included.
    ASSERT_EQ(file.size(), 46u + 450 * 44100 / 1000 / 2 * 2);
    EXPECT_EQ(U32At(file, 4), file.size() - 8);
    EXPECT_EQ(U32At(file, 42), file.size() - 46);
    EXPECT_EQ(m_devices.openIn, 0);
}

TEST_F(CaptureTest, OutputNamesAreTakenInLowerCaseAndOnlyATrailingMp3IsMp3) {
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    EXPECT_TRUE(m_engine->OpenOutput(0, "Take.WAV"));
    EXPECT_TRUE(m_engine->OpenOutput(1, "A.mp3.MP3x.mp3"));
    // Only tracks 0 and 1 exist: track 2 is refused and creates no file.
    EXPECT_FALSE(m_engine->OpenOutput(2, "bad.wav"));
    m_loop.RunFor(300);
    m_engine->Stop();
    ASSERT_TRUE(RunUntilReady());
    EXPECT_TRUE(FileExists(StatePath("take.wav")));
    EXPECT_FALSE(FileExists(StatePath("Take.WAV")));
    // ".mp3" first occurs before the end: a WAV file under that name.
    auto file = ReadFileBytes(StatePath("a.mp3.mp3x.mp3"));
    ASSERT_GE(file.size(), 46u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_FALSE(FileExists(StatePath("bad.wav")));
}

TEST_F(CaptureTest, OutputsOpenOnlyWhileACaptureRuns) {
    CreateEngine();
    // Nothing would ever finish these, and the next capture would write into them.
    EXPECT_FALSE(m_engine->OpenOutput(0, "early.wav"));
    EXPECT_FALSE(m_engine->OpenOutput(1, "early.mp3"));
    EXPECT_FALSE(FileExists(StatePath("early.wav")));
    EXPECT_FALSE(FileExists(StatePath("early.mp3")));
    EXPECT_EQ(m_boxes.Texts(),
              (std::vector<std::string>{"Class status error", "Class status error"}));

    // Track 1 is free during a playback, but the format there is the played file's.
    std::vector<std::uint8_t> chunks;
    PutChunk(chunks, "fmt ", FormatBody(2, 44100, 16));
    // One second of stereo 16-bit sound at 44100 Hz, 176400 bytes, so the playback is still
    // running when track 1 is tried.
    PutChunk(chunks, "data", std::vector<std::uint8_t>(44100 * 4, 1));
    WriteFileBytes(StatePath("test.wav"), RiffWave(chunks));
    ASSERT_TRUE(m_engine->Play());
    EXPECT_FALSE(m_engine->OpenOutput(1, "during.wav"));
    EXPECT_FALSE(FileExists(StatePath("during.wav")));
    m_engine->Stop();
    ASSERT_TRUE(RunUntilReady());

    m_boxes.Clear();
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "take.wav"));
    m_loop.RunFor(300);
    m_engine->Stop();
    ASSERT_TRUE(RunUntilReady());
    auto file = ReadFileBytes(StatePath("take.wav"));
    ASSERT_GE(file.size(), 46u + kBuffer);
    auto header = ExpectedWaveHeader(1, static_cast<std::uint32_t>(file.size() - 46));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
    EXPECT_TRUE(m_boxes.Texts().empty());
}

TEST_F(CaptureTest, TheHookSeesEveryWaveMessageAfterItIsHandled) {
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    m_loop.RunFor(300);
    m_engine->Stop();
    ASSERT_TRUE(RunUntilReady());
    ASSERT_FALSE(m_order.empty());
    EXPECT_EQ(m_order.front(), platform::MM_WIM_OPEN);
    EXPECT_EQ(m_order.back(), MM_WIM_CLOSE);
    // Messages outside the wave range reach neither the engine nor the hook.
    m_order.clear();
    platform::UiLoop().PostMessage(m_engine->GetWindow(), platform::MM_MIXM_CONTROL_CHANGE, 0, 0);
    // A data message with a parameter that is none of the engine's buffers still reaches the hook
    // but leaves the engine Ready; the mixer message reaches neither.
    platform::UiLoop().PostMessage(m_engine->GetWindow(), platform::MM_WIM_DATA, 999, 0);
    m_loop.RunPending();
    EXPECT_EQ(m_order, std::vector<std::uint32_t>{MM_WIM_DATA});
    EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Ready);
}

}  // namespace
}  // namespace vexa::testing
