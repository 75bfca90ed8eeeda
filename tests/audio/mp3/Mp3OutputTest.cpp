// The recorder's MP3 output on simulated devices, with the real encoder library and with test
// builds of it that lack entry points or fail on request.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/core/Paths.h"
#include "platform/dynlib/DynamicLibrary.h"
#include "tests/audio/engine/EngineFixture.h"
#include "tests/audio/mp3/Mp3TestSupport.h"

namespace vexa::testing {
namespace {

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor opendir
// itself holds; the result is only compared with another call's result, so that constant share
// cancels out.
int OpenFileCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n;
}

// Reads the whole of /proc/self/maps and looks for the library's path under the given folder, so a
// true result means that build of liblame_enc.so is mapped into this process right now.
bool LibraryMapped(const std::string& folder) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream all;
    all << maps.rdbuf();
    return all.str().find(folder + "/liblame_enc.so") != std::string::npos;
}

class Mp3Output : public EngineTest {
  protected:
    // Points the loader at the real encoder build, clears any fault request left in the
    // environment, and points XDG_DATA_HOME at the test's own folder, keeping the old value so the
    // destructor can restore it.
    Mp3Output() {
        UseLibrary(LAME_ENC_DIR);
        unsetenv("VEXA_TEST_LAME_FAULT");
        // The per-user library folder is the test's own, never the account's.
        if (const char* old = std::getenv("XDG_DATA_HOME")) m_oldData = old;
        setenv("XDG_DATA_HOME", m_userData.Path().c_str(), 1);
    }
    ~Mp3Output() override {
        // The engine goes first, so its teardown, including any unloading of the library, runs
        // while the test's library folder and environment still hold.
        m_engine.reset();
        platform::SetDynamicLibraryFolder("");
        unsetenv("VEXA_TEST_LAME_FAULT");
        if (m_oldData)
            setenv("XDG_DATA_HOME", m_oldData->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    void UseLibrary(const std::string& folder) { platform::SetDynamicLibraryFolder(folder); }

    // The simulated microphone hears the given interleaved samples, over and over.
    void Hear(std::vector<std::int16_t> samples) {
        m_signal = std::move(samples);
        m_devices.source = [this](std::uint64_t offset) {
            // The device reads the signal as little-endian bytes: offset / 2 picks the sample and
            // wraps around the signal, and an even offset gives its low byte; for example, offset
            // 5 gives sample 2's high byte.
            std::uint64_t sample = (offset / 2) % m_signal.size();
            auto value = static_cast<std::uint16_t>(m_signal[sample]);
            return static_cast<std::uint8_t>(offset % 2 == 0 ? value & 0xFF : value >> 8);
        };
    }

    // Records for about ms of device time with the outputs given, then stops and waits for the
    // close.
    void Record(int channelMode, const std::vector<std::pair<int, std::string>>& outputs,
                std::uint64_t ms, std::vector<bool>* opened = nullptr) {
        // Each Record call starts its own capture, so a test can record several times in a row and
        // read the files after each one.
        CreateEngine();
        ASSERT_TRUE(m_engine->StartRecording(channelMode));
        for (const auto& [track, name] : outputs) {
            bool ok = m_engine->OpenOutput(track, name);
            // Pushes one flag per output, in the order given, so callers compare the whole vector
            // against their expected results.
            if (opened != nullptr) opened->push_back(ok);
        }
        // This is simulated device time on the test loop, not wall-clock time.
        m_loop.RunFor(ms);
        m_engine->Stop();
        // RunUntilReady must succeed, meaning the close after Stop has completed before any file
        // is read.
        ASSERT_TRUE(RunUntilReady());
    }

    std::vector<std::int16_t> Decode(const std::string& mp3, int* channels) {
        std::string wav = mp3 + ".decoded.wav";
        // Decodes into a sibling ".decoded.wav" file; when decoding fails, it returns an empty
        // vector and leaves *channels as it was.
        if (!DecodeMp3(mp3, wav)) return {};
        return ReadWavSamples(wav, channels);
    }

    std::vector<std::int16_t> m_signal;
    CTempDir m_userData;
    std::optional<std::string> m_oldData;
};

TEST_F(Mp3Output, MonoCaptureGivesATaggedMp3MatchingTheWav) {
    Hear(SpeechLikeSignal(22050 * 3, 1));
    // The MP3 is opened as "Test.MP3" but read back at "test.mp3", so the test expects the output
    // name to be lowercased.
    Record(0, {{0, "test.wav"}, {0, "Test.MP3"}}, 2000);
    EXPECT_TRUE(m_boxes.Texts().empty());

    std::vector<std::uint8_t> mp3 = ReadBytes(StatePath("test.mp3"));
    std::vector<Mp3Frame> frames = ParseMp3Frames(mp3);
    ASSERT_GT(frames.size(), 10u);
    // The last frame must end exactly at the end of the file, with no trailing bytes after it.
    EXPECT_EQ(frames.back().offset + frames.back().length, mp3.size());
    for (const Mp3Frame& f : frames) {
        // 22050 Hz is an MPEG-2 sample rate, and channel mode 3 is mono in the frame header.
        EXPECT_EQ(f.mpegVersion, 2);
        EXPECT_EQ(f.sampleRate, 22050);
        EXPECT_EQ(f.channelMode, 3);
    }
    auto tag = ReadInfoTag(mp3, frames[0]);
    ASSERT_TRUE(tag.has_value());
    // The tag sits in the first frame and counts only the audio frames after it.
    EXPECT_EQ(tag->frames, frames.size() - 1);

    std::vector<std::int16_t> wav = ReadWavSamples(StatePath("test.wav"));
    int channels = 0;
    std::vector<std::int16_t> decoded = Decode(StatePath("test.mp3"), &channels);
    EXPECT_EQ(channels, 1);
    // The samples still staged at the close are encoded too: nothing of the end is lost.
    EXPECT_GE(decoded.size(), wav.size());
    // Decoding may add at most 576 samples beyond the WAV, but never drop any.
    EXPECT_LE(decoded.size(), wav.size() + 576u);
    EXPECT_GT(Correlation(decoded, wav), 0.95);
}

TEST_F(Mp3Output, AStopAnywhereInABufferKeepsWhatCameBeforeItInBothFiles) {
    Hear(SpeechLikeSignal(22050, 1));
    // Inside the first buffer, at the start of the second, in its middle.
    for (std::uint64_t ms : {30, 93, 139}) {
        SCOPED_TRACE(ms);
        Record(0, {{0, "test.wav"}, {0, "test.mp3"}}, ms);
        std::vector<std::int16_t> wav = ReadWavSamples(StatePath("test.wav"));
        EXPECT_EQ(wav.size(), ms * 22050 / 1000);
        // The WAV must be an exact prefix of the heard signal, starting at its first sample.
        std::vector<std::int16_t> expected(m_signal.begin(), m_signal.begin() + wav.size());
        EXPECT_EQ(wav, expected);
        int channels = 0;
        std::vector<std::int16_t> decoded = Decode(StatePath("test.mp3"), &channels);
        EXPECT_GE(decoded.size(), wav.size());
        EXPECT_LE(decoded.size(), wav.size() + 576u);
        EXPECT_GT(Correlation(decoded, wav), 0.9);
    }
    EXPECT_TRUE(m_boxes.Texts().empty());
}

TEST_F(Mp3Output, ChannelModesChooseJointStereoOrOneMonoFilePerSide) {
    Hear(SpeechLikeSignal(22050 * 3, 2));
    Record(1, {{0, "joint.mp3"}}, 1500);
    int channels = 0;
    std::vector<Mp3Frame> frames = ParseMp3Frames(ReadBytes(StatePath("joint.mp3")));
    ASSERT_FALSE(frames.empty());
    // Frame 0 is skipped because the other tests read it as the info tag; channel mode 1 marks
    // joint stereo.
    EXPECT_EQ(frames[1].channelMode, 1);
    std::vector<std::int16_t> joint = Decode(StatePath("joint.mp3"), &channels);
    EXPECT_EQ(channels, 2);
    // Compares one side of the decoded pair with the same side of the heard signal.
    EXPECT_GT(Correlation(Channel(joint, 2, 1), Channel(m_signal, 2, 1)), 0.95);

    // In mode 2, track 0 and track 1 each get their own pair of files.
    Record(2, {{0, "left.wav"}, {0, "left.mp3"}, {1, "right.wav"}, {1, "right.mp3"}}, 1500);
    EXPECT_TRUE(m_boxes.Texts().empty());
    for (const char* side : {"left", "right"}) {
        std::string base = StatePath(side);
        frames = ParseMp3Frames(ReadBytes(base + ".mp3"));
        ASSERT_FALSE(frames.empty()) << side;
        EXPECT_EQ(frames[1].channelMode, 3) << side;
        std::vector<std::int16_t> decoded = Decode(base + ".mp3", &channels);
        EXPECT_EQ(channels, 1);
        EXPECT_GT(Correlation(decoded, ReadWavSamples(base + ".wav")), 0.95) << side;
    }
    // The two sides differ, so each file must hold its own side.
    EXPECT_LT(
        Correlation(ReadWavSamples(StatePath("left.wav")), ReadWavSamples(StatePath("right.wav"))),
        0.9);
}

TEST_F(Mp3Output, OpeningTheSameOutputTwiceKeepsTheFirstStream) {
    Hear(SpeechLikeSignal(22050, 1));
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "test.wav"));
    ASSERT_TRUE(m_engine->OpenOutput(0, "test.mp3"));
    m_loop.RunFor(700);
    // The same output under another letter case is accepted, yet the first stream goes on: the
    // decoded file still covers all of the WAV rather than starting again at 700 ms.
    ASSERT_TRUE(m_engine->OpenOutput(0, "TEST.mp3"));
    m_loop.RunFor(700);
    m_engine->Stop();
    ASSERT_TRUE(RunUntilReady());
    int channels = 0;
    std::vector<std::int16_t> decoded = Decode(StatePath("test.mp3"), &channels);
    std::vector<std::int16_t> wav = ReadWavSamples(StatePath("test.wav"));
    EXPECT_GE(decoded.size(), wav.size());
}

TEST_F(Mp3Output, TheLibraryIsLoadedForTheCaptureOnly) {
    Hear(SpeechLikeSignal(22050, 1));
    UseLibrary(NO_INFO_TAG_DIR);
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "test.mp3"));
    // The library is mapped once the MP3 output opens, not when the engine is created.
    EXPECT_TRUE(LibraryMapped(NO_INFO_TAG_DIR));
    m_loop.RunFor(500);
    m_engine->Stop();
    ASSERT_TRUE(RunUntilReady());
    // Once the capture has closed, the library is no longer mapped.
    EXPECT_FALSE(LibraryMapped(NO_INFO_TAG_DIR));
    // Lacking beWriteInfoTag, the tag still comes through beWriteVBRHeader.
    std::vector<std::uint8_t> mp3 = ReadBytes(StatePath("test.mp3"));
    std::vector<Mp3Frame> frames = ParseMp3Frames(mp3);
    ASSERT_GT(frames.size(), 5u);
    auto tag = ReadInfoTag(mp3, frames[0]);
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->frames, frames.size() - 1);
}

TEST_F(Mp3Output, WithoutAUsableLibraryTheWavStillRecords) {
    Hear(SpeechLikeSignal(22050, 1));
    CTempDir empty;
    // Two unusable cases: a folder with no library at all, and the NO_VERSION_DIR build.
    for (const std::string& folder : {empty.Path(), std::string(NO_VERSION_DIR)}) {
        m_boxes.Clear();
        UseLibrary(folder);
        std::vector<bool> opened;
        Record(0, {{0, "test.wav"}, {0, "test.mp3"}, {1, "second.mp3"}}, 1000, &opened);
        // The WAV opens, but both MP3 outputs are refused, including the one on track 1.
        EXPECT_EQ(opened, (std::vector<bool>{true, false, false}));
        const char* expected =
            folder == empty.Path() ? "Error loading lame_enc.DLL" : "Unable to get LAME interfaces";
        // Each refused MP3 output shows its own box, so there are two identical texts.
        EXPECT_EQ(m_boxes.Texts(), (std::vector<std::string>{expected, expected}));
        EXPECT_FALSE(FileExists(StatePath("test.mp3")));
        EXPECT_FALSE(LibraryMapped(folder));
        // 22050 * 9 / 10 = 19845 samples, so at least 0.9 s of the one-second run reached the WAV.
        EXPECT_GE(ReadWavSamples(StatePath("test.wav")).size(), 22050u * 9 / 10);
    }
}

TEST_F(Mp3Output, AFetchedLibraryIsUsedOnlyWhenItIsTheOneTheProgramWasBuiltWith) {
    Hear(SpeechLikeSignal(22050, 1));
    // Nothing is in the program folder, so only a library in the per-user data folder can be
    // found.
    CTempDir program;  // installed nowhere: neither beside the program nor in its ../lib/vexa
    UseLibrary(program.Path());
    // m_userData is what XDG_DATA_HOME points at, so this "quinbery" folder lies in the per-user
    // data folder.
    const std::string user = m_userData.File("quinbery");
    std::filesystem::create_directories(user);
    // First the NO_INFO_TAG_DIR build is fetched, then the real build overwrites it.
    for (const char* build : {NO_INFO_TAG_DIR, LAME_ENC_DIR}) {
        m_boxes.Clear();
        std::filesystem::copy_file(std::string(build) + "/liblame_enc.so", user + "/liblame_enc.so",
                                   std::filesystem::copy_options::overwrite_existing);
        Record(0, {{0, "test.wav"}, {0, "test.mp3"}}, 1000);
        EXPECT_GE(ReadWavSamples(StatePath("test.wav")).size(), 22050u * 9 / 10);
        if (std::string(build) == LAME_ENC_DIR) {
            EXPECT_TRUE(m_boxes.Texts().empty()) << build;
            EXPECT_GT(ParseMp3Frames(ReadBytes(StatePath("test.mp3"))).size(), 10u);
        } else {
            // Another build's library (whoever put it there) counts as missing.
            EXPECT_EQ(m_boxes.Texts(), (std::vector<std::string>{"Error loading lame_enc.DLL"}));
            EXPECT_FALSE(FileExists(StatePath("test.mp3")));
        }
    }
}

TEST_F(Mp3Output, EightBitSamplesAreRefusedBeforeTheLibraryLoads) {
    // A playback of an 8-bit file leaves the engine's format at 8 bits.
    std::vector<std::uint8_t> body(8000, 0x80), chunks;
    PutChunk(chunks, "fmt ", FormatBody(1, 8000, 8));
    PutChunk(chunks, "data", body);
    // Called only for its side effect, so that WriteFileBytes has a folder to write into.
    platform::StateFolder();  // makes the folder
    WriteFileBytes(StatePath("test.wav"), RiffWave(chunks));
    CreateEngine();
    // On failure, the first box text explains why playback did not start.
    ASSERT_TRUE(m_engine->Play()) << (m_boxes.Texts().empty() ? "" : m_boxes.Texts()[0]);
    EXPECT_FALSE(m_engine->OpenOutput(0, "x.mp3"));
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{"Cannot record 8 bits mp3"});
    // The refusal comes before any attempt to load the encoder.
    EXPECT_FALSE(LibraryMapped(LAME_ENC_DIR));
    m_engine->Stop();
    RunUntilReady();
}

TEST_F(Mp3Output, StreamFailuresAreShownOnceAndCloseEverything) {
    Hear(SpeechLikeSignal(22050, 1));
    UseLibrary(FAULTY_DIR);
    // Baseline taken before any capture; the end of the test checks that every descriptor opened
    // since has been closed.
    int files = OpenFileCount();

    // The FAULTY_DIR build reads VEXA_TEST_LAME_FAULT to decide which call fails.
    setenv("VEXA_TEST_LAME_FAULT", "init", 1);
    std::vector<bool> opened;
    Record(0, {{0, "test.wav"}, {0, "test.mp3"}}, 500, &opened);
    EXPECT_EQ(opened, (std::vector<bool>{true, false}));
    // A failed stream open means no MP3 file is left behind.
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{"Error opening encoding stream (4660)"});
    EXPECT_FALSE(FileExists(StatePath("test.mp3")));

    // The third chunk fails: the two before it stay in the file, the capture goes on.
    m_boxes.Clear();
    setenv("VEXA_TEST_LAME_FAULT", "encode:3", 1);
    Record(0, {{0, "test.wav"}, {0, "test.mp3"}}, 1000);
    EXPECT_EQ(m_boxes.Texts(),
              std::vector<std::string>{"m_ForMp3_Proc_hEncodeChunk() failed (4660)"});
    EXPECT_GE(ReadWavSamples(StatePath("test.wav")).size(), 22050u * 9 / 10);
    // At most the two chunks encoded before the failing one appear as frames.
    EXPECT_LE(ParseMp3Frames(ReadBytes(StatePath("test.mp3"))).size(), 2u);

    m_boxes.Clear();
    setenv("VEXA_TEST_LAME_FAULT", "deinit", 1);
    // Only an MP3 output this time; the failure comes at the stream's close.
    Record(0, {{0, "test.mp3"}}, 1000);
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{"beExitStream failed (4660)"});
    // Encoded so far and kept, but without the tag of a finished file.
    std::vector<std::uint8_t> mp3 = ReadBytes(StatePath("test.mp3"));
    std::vector<Mp3Frame> frames = ParseMp3Frames(mp3);
    ASSERT_GT(frames.size(), 5u);
    auto tag = ReadInfoTag(mp3, frames[0]);
    // Either no tag was written, or the tag counts zero frames.
    EXPECT_TRUE(!tag || tag->frames == 0);

    m_boxes.Clear();
    unsetenv("VEXA_TEST_LAME_FAULT");
    // A folder that does not exist makes file creation fail before the encoder is involved.
    Record(0, {{0, "test.wav"}, {0, "/no/such/folder/test.mp3"}}, 500, &opened);
    EXPECT_EQ(m_boxes.Texts(),
              std::vector<std::string>{"Error creating file /no/such/folder/test.mp3"});

    // After all four failure cases, the library is unmapped and the descriptor count is back to
    // its baseline.
    EXPECT_FALSE(LibraryMapped(FAULTY_DIR));
    EXPECT_EQ(OpenFileCount(), files);
}

TEST_F(Mp3Output, ACaptureClosedWhileAnEncoderFailureIsShownIsLeftAlone) {
    Hear(SpeechLikeSignal(22050, 1));
    UseLibrary(FAULTY_DIR);
    setenv("VEXA_TEST_LAME_FAULT", "encode:3", 1);
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "a new capture started" : "closed");
        CreateEngine();
        ASSERT_TRUE(m_engine->StartRecording(0));
        ASSERT_TRUE(m_engine->OpenOutput(0, "test.wav"));
        ASSERT_TRUE(m_engine->OpenOutput(0, "test.mp3"));
        // The recording is stopped while the box is up, and the stop timer closes it; the
        // buffer whose chunk failed must not be queued again, least of all at a new device.
        CLoopingMessageBox box(
            [&] {
                // Runs while the box is shown: Stop is called, then the loop runs long enough for
                // the stop timer to close the capture.
                m_engine->Stop();
                m_loop.RunFor(1500);
                if (!restart) return;
                // The next recording, with an MP3 output on the same track, runs a while.
                unsetenv("VEXA_TEST_LAME_FAULT");
                // With the fault cleared, a new capture and MP3 output start while the old box is
                // still up.
                m_engine->StartRecording(0);
                m_engine->OpenOutput(0, "again.mp3");
                m_loop.RunFor(500);
            },
            &m_boxes);
        m_loop.RunFor(1000);
        // The failure is shown once, even though the box stayed up for the whole stop and restart.
        EXPECT_EQ(box.texts,
                  std::vector<std::string>{"m_ForMp3_Proc_hEncodeChunk() failed (4660)"});
        if (restart) {
            EXPECT_EQ(m_engine->GetState(), CAudioPlayRec::Recording);
            // Exactly five buffers are queued at the input device, so the failed buffer was not
            // queued again at the new capture.
            EXPECT_EQ(m_devices.InQueued(), 5);
            m_engine->Stop();
        }
        ASSERT_TRUE(RunUntilReady());
        // The input device must be closed after each round.
        EXPECT_EQ(m_devices.openIn, 0);
        auto file = ReadFileBytes(StatePath("test.wav"));
        ASSERT_GE(file.size(), 46u);
        // The WAV header is 46 bytes, and its data-size field at byte 42 must match the bytes that
        // follow, so the file was finished.
        EXPECT_EQ(U32At(file, 42), file.size() - 46);
        if (restart) {
            std::vector<std::uint8_t> mp3 = ReadBytes(StatePath("again.mp3"));
            std::vector<Mp3Frame> frames = ParseMp3Frames(mp3);
            ASSERT_GT(frames.size(), 10u);
            // The restarted capture's MP3 ends exactly at its last frame.
            EXPECT_EQ(frames.back().offset + frames.back().length, mp3.size());
        }
    }
}

TEST_F(Mp3Output, AFullDiskGetsOneBoxForEveryRecordingOfTheRun) {
    std::string disk = FullDiskFolder();
    // Without a mount namespace there is no small file system to fill, so the test is skipped.
    if (disk.empty()) GTEST_SKIP() << "no mount namespace to make a full disk in";
    // Other files have taken all but a little of it.
    WriteFileBytes(disk + "/other", std::vector<std::uint8_t>(60 * 1024, 1));
    Hear(SpeechLikeSignal(22050 * 3, 1));
    CreateEngine();
    for (int recording = 0; recording < 2; ++recording) {
        ASSERT_TRUE(m_engine->StartRecording(0));
        ASSERT_TRUE(m_engine->OpenOutput(0, disk + "/test.mp3"));
        m_loop.RunFor(3000);
        m_engine->Stop();
        ASSERT_TRUE(RunUntilReady());
    }
    // The full disk is detached before the boxes are checked.
    umount2(disk.c_str(), MNT_DETACH);
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{kDiskFullText});
}

TEST_F(Mp3Output, BuffersStagedWhileAWriteErrorIsShownAreEncodedInOrder) {
    Hear(SpeechLikeSignal(22050 * 3, 1));
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "test.mp3"));
    // The file system takes no more than 3000 bytes of the file, until room is made while the
    // box is up; meanwhile further buffers come back and are staged.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
    // process.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 3000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CLoopingMessageBox box(
        [&] {
            // While the box is up, the limit is lifted and the loop runs, so buffers come back and
            // are staged behind the failed write.
            setrlimit(RLIMIT_FSIZE, &old);
            m_loop.RunFor(500);
        },
        &m_boxes);
    m_loop.RunFor(1500);
    // Restored again here in case the box was never shown.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    m_engine->Stop();
    ASSERT_TRUE(RunUntilReady());

    ASSERT_FALSE(box.texts.empty());
    // Every box shown was for the write error, and for nothing else.
    for (const std::string& text : box.texts) EXPECT_EQ(text, "Output file write error");
    // Of the two seconds, only what the refused writes held is missing.
    int channels = 0;
    std::vector<std::int16_t> decoded = Decode(StatePath("test.mp3"), &channels);
    EXPECT_EQ(channels, 1);
    // More than 22050 samples means over a second of audio survived the refused writes.
    EXPECT_GT(decoded.size(), 22050u);
}

TEST_F(Mp3Output, DestroyingTheEngineMidCaptureFinishesTheMp3) {
    Hear(SpeechLikeSignal(22050, 1));
    CreateEngine();
    ASSERT_TRUE(m_engine->StartRecording(0));
    ASSERT_TRUE(m_engine->OpenOutput(0, "test.mp3"));
    m_loop.RunFor(800);
    // The engine is destroyed with no Stop or RunUntilReady, so finishing the MP3 and writing its
    // tag must happen in teardown.
    m_engine.reset();
    std::vector<std::uint8_t> mp3 = ReadBytes(StatePath("test.mp3"));
    std::vector<Mp3Frame> frames = ParseMp3Frames(mp3);
    ASSERT_GT(frames.size(), 10u);
    auto tag = ReadInfoTag(mp3, frames[0]);
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->frames, frames.size() - 1);
}

}  // namespace
}  // namespace vexa::testing
