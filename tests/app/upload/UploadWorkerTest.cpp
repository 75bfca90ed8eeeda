/*
 * Tests the upload path. It covers choosing the endpoint from a type string, and the worker that
 * sends a recording with uid and tid as multipart form data and then posts WM_UPLOAD_DONE to a
 * window of a test UI loop. It also covers the outbox, which keeps unanswered uploads on disk and
 * resends them. The fixture points the state home and upload host at per-process locations and
 * clears proxy variables, so requests reach CUploadSinkFake directly. Tests pump posted messages,
 * read the sink's recorded requests and count run-log lines; outbox tests also substitute its wall
 * and program clocks to check the age and count bounds.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/CUploadOutbox.h"
#include "app/UploadWorker.h"
#include "server/CLog.h"
#include "tests/fakes/CTestUiLoop.h"
#include "tests/fakes/CUploadSinkFake.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using testing::CTestUiLoop;
using testing::CUploadSinkFake;

// One delivered message, kept so every done message can be checked after the posts are pumped.
struct Done {
    std::uint32_t msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

// Records, in delivery order, every message the loop hands to this target.
class CDoneTarget : public platform::IMessageTarget {
  public:
    void OnMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override {
        m_got.push_back({msg, wParam, lParam});
    }
    std::vector<Done> m_got;
};

// Knows when a worker's post has returned, so the loop is not destroyed under a worker thread
// that is still inside PostMessage.
class CCountingLoop : public CTestUiLoop {
  public:
    // Counts returns after forwarding to the base post, so WaitForDone can wait until each worker
    // has left PostMessage; the counter is atomic because workers increment it from their own
    // threads.
    bool PostMessage(platform::WindowHandle window, std::uint32_t msg, std::uintptr_t wParam,
                     std::intptr_t lParam) override {
        bool posted = CTestUiLoop::PostMessage(window, msg, wParam, lParam);
        ++m_returned;
        return posted;
    }
    std::atomic<std::size_t> m_returned{0};
};

// The type's leading integer picks the path. Leading blanks and a plus sign are accepted and
// trailing text is ignored, so "  +2" gives 2 and "1.9" gives 1. Anything else, such as
// non-numbers, 0, 4 and above, or negatives, goes to the generic path.
TEST(UploadEndpoint, TypePicksThePath) {
    EXPECT_STREQ("/Upfile_en.ashx", UploadPathForType("1"));
    EXPECT_STREQ("/Upfile_mp.ashx", UploadPathForType("2"));
    EXPECT_STREQ("/Upfile_qz.ashx", UploadPathForType("3"));
    EXPECT_STREQ("/Upfile_mp.ashx", UploadPathForType("  +2"));
    EXPECT_STREQ("/Upfile_qz.ashx", UploadPathForType("3abc"));
    EXPECT_STREQ("/Upfile_en.ashx", UploadPathForType("1.9"));
    for (const char* other : {"0", "7", "-1", "abc", "", "4", "- 1", "-3"}) {
        EXPECT_STREQ("/Upfile.ashx", UploadPathForType(other)) << other;
    }
    // A number beyond an int must not wrap round to 1, 2 or 3.
    EXPECT_STREQ("/Upfile.ashx", UploadPathForType("4294967297"));
    EXPECT_STREQ("/Upfile.ashx", UploadPathForType("-4294967295"));
    EXPECT_STREQ("/Upfile.ashx", UploadPathForType("99999999999999999999999999"));
}

class UploadWorkerTest : public ::testing::Test {
  protected:
    // The state folder is named after the process id, so test processes running at the same time
    // get different folders. m_window registers m_target so that done messages reach it.
    void SetUp() override {
        m_state = fs::temp_directory_path() / ("vexa-upload-" + std::to_string(::getpid()));
        fs::create_directories(m_state);
        ::setenv("XDG_STATE_HOME", m_state.c_str(), 1);
        // The client honours the environment's proxy; the sink is reached directly.
        for (const char* proxy :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(proxy);
        ::setenv("VEXA_UPLOAD_HOST", m_sink.HostPort().c_str(), 1);
        m_window = m_loop.AddTarget(&m_target);
    }
    // Polls up to 20000 times at 1 ms intervals, then unregisters the window, clears the variables
    // this fixture may set and removes the state folder with all its outbox entries.
    void TearDown() override {
        // A resend round must not lose its folder under it.
        for (int i = 0; i < 20000 && OutboxResendRunning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_loop.RemoveTarget(m_window);
        ::unsetenv("VEXA_UPLOAD_HOST");
        ::unsetenv("VEXA_TLS_CA_FILE");
        fs::remove_all(m_state);
    }
    // Delivers posts until n done messages have come, for at most 10 s.
    void WaitForDone(std::size_t n) {
        // Each WaitForPosts waits up to 100 ms, so 100 rounds make the 10 s; the assertion then
        // demands exactly n, which catches an extra done message.
        for (int i = 0; i < 100 && m_target.m_got.size() < n; ++i) m_loop.WaitForPosts(100);
        ASSERT_EQ(n, m_target.m_got.size());
        // Also waits up to about a further second until the loop has seen n returns, so no worker
        // is still inside PostMessage when the fixture is torn down.
        for (int i = 0; i < 1000 && m_loop.m_returned < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Every done message must carry wParam 1 and lParam 0.
        for (const Done& d : m_target.m_got) {
            EXPECT_EQ(WM_UPLOAD_DONE, d.msg);
            EXPECT_EQ(1u, d.wParam);
            EXPECT_EQ(0, d.lParam);
        }
    }
    // Aims the upload at the fixture's window so that its done message reaches m_target.
    UploadParams Record(const std::string& uid, const std::string& tid, const std::string& type) {
        UploadParams p;
        p.uid = uid;
        p.tid = tid;
        p.type = type;
        p.hWnd = m_window;
        return p;
    }

    static std::string ReadAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Each search restarts one byte after the previous match, so overlapping occurrences are
    // counted too.
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    }
    std::string RunLog() const { return ReadAll(CLog::LogPath()); }
    // Made after SetUp has pointed the state folder at the test's own.
    static CUploadOutbox Outbox() { return CUploadOutbox(CUploadOutbox::DefaultFolder()); }
    // A sink is started only to learn a free port and then destroyed, leaving the upload host
    // pointing at a loopback port where nothing listens, so uploads get no answer.
    void CloseTheSink() {
        int port;
        {
            CUploadSinkFake gone;
            port = gone.Port();
        }
        ::setenv("VEXA_UPLOAD_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    }
    // Truncates and rewrites the file at UploadFilePath, which is where the worker reads the
    // recording.
    void WriteRecording(const std::string& bytes) {
        std::ofstream(UploadFilePath(), std::ios::binary | std::ios::trunc) << bytes;
    }

    CCountingLoop m_loop;
    CDoneTarget m_target;
    platform::WindowHandle m_window = 0;
    CUploadSinkFake m_sink;
    fs::path m_state;
};

// Type "1" selects /Upfile_en.ashx. The file part must hold the recording's exact bytes, followed
// by the CR LF pairs and the dashes of the next boundary. The uid field must come before tid in
// the body.
TEST_F(UploadWorkerTest, SendsTheRecordingWithBothIdsThenReportsDone) {
    std::string mp3 = std::string("ID3\x03\0\0", 6) + std::string(5000, '\xff');
    ASSERT_EQ((m_state / "quinbery" / "test.mp3").string(), UploadFilePath());
    std::ofstream(UploadFilePath(), std::ios::binary) << mp3;

    StartUploadWorker(Record("7", "12", "1"));
    WaitForDone(1);
    auto got = m_sink.Requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("/Upfile_en.ashx", got[0].path);
    EXPECT_EQ("7", got[0].Field("uid"));
    EXPECT_EQ("12", got[0].Field("tid"));
    const std::string fileHead =
        "Content-Disposition: form-data; name=\"txtfile\"; filename=\"test.mp3\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    std::size_t at = got[0].body.find(fileHead);
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(mp3 + "\r\n\r\n--", got[0].body.substr(at + fileHead.size(), mp3.size() + 6));
    EXPECT_LT(got[0].body.find("name=\"uid\""), got[0].body.find("name=\"tid\""));
}

// With no recording file and a non-numeric type, only the fields go to the generic path, and the
// announced length must equal the body received.
TEST_F(UploadWorkerTest, WithoutARecordingOnlyTheFieldsGo) {
    StartUploadWorker(Record("u", "t", "abc"));
    WaitForDone(1);
    auto got = m_sink.Requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("/Upfile.ashx", got[0].path);
    EXPECT_EQ("u", got[0].Field("uid"));
    EXPECT_EQ("t", got[0].Field("tid"));
    EXPECT_EQ(std::string::npos, got[0].body.find("filename="));
    EXPECT_EQ(got[0].announcedLength, got[0].body.size());
}

// The first WAV's data chunk is empty, so only the fields are sent, despite the 624-byte MP3, and
// the reason is logged exactly once. The second WAV has data, so test.mp3 goes with it. Since the
// sink answered both, the outbox stays empty.
TEST_F(UploadWorkerTest, ARecordingWithoutSoundGoesAsTheFieldsAloneAndTheLogSaysWhy) {
    // What the recorder leaves after a stop before the first sample: an empty data chunk, and
    // an MP3 of the encoder's tag and flush frames.
    std::string wav = std::string("RIFF\x26\0\0\0WAVEfmt \x12\0\0\0", 20) +
                      std::string("\x01\0\x01\0\x22\x56\0\0\x44\xac\0\0\x02\0\x10\0\0\0", 18);
    WriteRecording(std::string(624, '\x55'));
    std::ofstream(m_state / "quinbery" / "test.wav", std::ios::binary)
        << wav << std::string("data\0\0\0\0", 8);
    StartUploadWorker(Record("u", "t", "1"));
    WaitForDone(1);
    // With one sample in it, the recording goes.
    std::ofstream(m_state / "quinbery" / "test.wav", std::ios::binary)
        << wav << std::string("data\x02\0\0\0\x01\0", 10);
    StartUploadWorker(Record("u", "t", "1"));
    WaitForDone(2);

    auto got = m_sink.Requests();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("u", got[0].Field("uid"));
    EXPECT_EQ(std::string::npos, got[0].body.find("filename="));
    EXPECT_EQ(got[0].announcedLength, got[0].body.size());
    EXPECT_NE(std::string::npos, got[1].body.find("filename=\"test.mp3\""));
    EXPECT_EQ(1u, Count(RunLog(), "The recording holds no sound: uploaded without test.mp3"));
    EXPECT_TRUE(Outbox().List().empty());
}

// With the sink closed, the upload gets no answer, yet a done message is still posted. The
// recording is kept in the outbox under the path for type "2", with the CR LF and quote in uid and
// tid preserved. The second upload has no recording, so nothing is kept and exactly one entry
// remains.
TEST_F(UploadWorkerTest, AnUnansweredUploadIsKeptAndTheMovieStillHearsOnce) {
    CloseTheSink();
    std::string mp3 = std::string("ID3\x03\0\n", 6) + std::string(3000, '\x5a');
    WriteRecording(mp3);
    StartUploadWorker(Record("u\r\n7", "t\"12", "2"));
    WaitForDone(1);
    // Without a recording there is nothing worth keeping.
    fs::remove(UploadFilePath());
    StartUploadWorker(Record("8", "13", "1"));
    WaitForDone(2);

    std::vector<std::string> waiting = Outbox().List();
    ASSERT_EQ(1u, waiting.size());
    CUploadOutbox::Entry entry;
    std::string why;
    ASSERT_TRUE(Outbox().Load(waiting[0], entry, why)) << why;
    EXPECT_EQ("/Upfile_mp.ashx", entry.urlPath);
    EXPECT_EQ("u\r\n7", entry.uid);
    EXPECT_EQ("t\"12", entry.tid);
    EXPECT_EQ("test.mp3", fs::path(entry.filePath).filename());
    EXPECT_EQ(mp3, ReadAll(entry.filePath));
    EXPECT_EQ(1u, Count(RunLog(), "kept in the outbox as " + waiting[0])) << RunLog();
}

// A 500 answer counts as not taken: the entry stays and the log says so. Every resend must
// reproduce the first request byte for byte (path, content type, announced length and body) from
// the staged copy rather than the rewritten recording. Once a 200 empties the outbox, a further
// round sends nothing.
TEST_F(UploadWorkerTest, AKeptUploadWaitsForA2xxThenArrivesByteForByte) {
    m_sink.SetStatus(500);
    std::string mp3 = std::string("ID3\x04\0\0", 6) + std::string(70000, '\x33');
    WriteRecording(mp3);
    StartUploadWorker(Record("7", "12", "3"));
    WaitForDone(1);
    ASSERT_EQ(1u, Outbox().List().size());
    // What is kept is what went out, not whatever the next recording left in the file.
    WriteRecording("a newer recording");

    ResendOutbox(CUploadOutbox::DefaultFolder());
    ASSERT_EQ(2u, m_sink.Requests().size());
    ASSERT_EQ(1u, Outbox().List().size()) << "a 500 answer dropped the entry";
    std::string name = Outbox().List()[0];
    EXPECT_EQ(1u, Count(RunLog(), "Outbox entry " + name + " not taken, kept")) << RunLog();

    m_sink.SetStatus(200);
    ResendOutbox(CUploadOutbox::DefaultFolder());
    auto got = m_sink.Requests();
    ASSERT_EQ(3u, got.size());
    EXPECT_TRUE(Outbox().List().empty());
    EXPECT_EQ(1u, Count(RunLog(), "Outbox entry " + name + " sent to /Upfile_qz.ashx"));
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_EQ(got[0].path, got[i].path);
        EXPECT_EQ(got[0].Header("Content-Type"), got[i].Header("Content-Type"));
        EXPECT_EQ(got[0].announcedLength, got[i].announcedLength);
        EXPECT_TRUE(got[0].body == got[i].body) << "resend " << i << " differs";
    }
    EXPECT_NE(std::string::npos, got[2].body.find(mp3));
    // Nothing is left to send.
    ResendOutbox(CUploadOutbox::DefaultFolder());
    EXPECT_EQ(3u, m_sink.Requests().size());
}

// Three uploads answered 404 are kept as a, b and c. While the sink holds the first resend open, a
// live upload must still be answered and its done message posted. In the end, seven requests
// arrive: three first tries, three resends in the order a, b, c, and the live one. Only four done
// messages are posted, none of them for a resend.
TEST_F(UploadWorkerTest, WaitingEntriesGoOldestFirstAndALiveUploadNeverWaitsBehindThem) {
    m_sink.SetStatus(404);
    for (const char* uid : {"a", "b", "c"}) {
        WriteRecording(std::string("mp3 of ") + uid);
        StartUploadWorker(Record(uid, "1", "0"));
        WaitForDone(m_target.m_got.size() + 1);
    }
    ASSERT_EQ(3u, Outbox().List().size());
    m_sink.SetStatus(200);
    // The service holds the start's first resend up; the child's upload meanwhile is answered
    // and the movie told at once. Its answer asks for another round, which finds nothing left.
    m_sink.HoldUid("a");
    StartOutboxResend();
    ASSERT_TRUE(m_sink.WaitForRequests(4, 10000));
    WriteRecording("live mp3");
    StartUploadWorker(Record("live", "2", "0"));
    WaitForDone(4);
    EXPECT_EQ("live", m_sink.Requests().back().Field("uid"));
    m_sink.ReleaseHeld();
    // Waits up to about 10 s for every round, including any started by the live upload's answer,
    // to finish and for the outbox to empty.
    for (int i = 0; i < 10000 && (OutboxResendRunning() || !Outbox().List().empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(Outbox().List().empty());
    auto got = m_sink.Requests();
    ASSERT_EQ(7u, got.size());
    std::string resent;
    for (std::size_t i = 3; i < got.size(); ++i)
        if (got[i].Field("uid") != "live") resent += got[i].Field("uid");
    EXPECT_EQ("abc", resent);
    EXPECT_EQ(4u, m_target.m_got.size()) << "a resend told the movie";
}

// The first entry is aged past kMaxAgeMs by an extra minute. Then kMaxEntries + 1 more entries are
// kept, one tick apart. "old" is dropped for age and "0" for count, so the oldest left is "1", and
// each drop writes its log line.
TEST_F(UploadWorkerTest, TheBoundsDropTheOldestWithALogLine) {
    fs::path recording = m_state / "rec.mp3";
    std::ofstream(recording, std::ios::binary) << "x";
    std::int64_t clock = 1000;
    CUploadOutbox outbox(CUploadOutbox::DefaultFolder());
    outbox.SetProgramClock([&] { return clock; }, "run");
    auto keep = [&](const std::string& uid) {
        CUploadOutbox::Entry staged;
        ASSERT_EQ(CUploadOutbox::StageResult::Staged,
                  outbox.Stage("/Upfile.ashx", uid, "t", recording.string(), staged));
        ASSERT_TRUE(outbox.Keep(staged, 0));
    };
    keep("old");
    std::string old = outbox.List().at(0);
    clock += CUploadOutbox::kMaxAgeMs + 60000;
    for (std::size_t i = 0; i <= CUploadOutbox::kMaxEntries; ++i) {
        ++clock;
        keep(std::to_string(i));
    }
    std::vector<std::string> left = outbox.List();
    ASSERT_EQ(CUploadOutbox::kMaxEntries, left.size());
    CUploadOutbox::Entry first;
    std::string why;
    ASSERT_TRUE(outbox.Load(left[0], first, why));
    EXPECT_EQ("1", first.uid);
    std::string log = RunLog();
    EXPECT_EQ(1u, Count(log, "Outbox entry " + old + " dropped: older than 14 days")) << log;
    EXPECT_EQ(1u, Count(log, "dropped: more than 50 waiting")) << log;
}

// An entry's age adds up only the program-clock time within each run; wall-clock jumps of 30 and
// 40 days add nothing. Trace: the first run sees 2 s plus 10 days. The second run's clock restarts
// at 7 and adds 4 days less 3 s, for a total 1 s short of 14 days, so the entry stays. Another 2 s
// goes 1 s past 14 days, and it is dropped.
TEST_F(UploadWorkerTest, AnEntryAgesOnlyByTheTimeTheProgramSawPass) {
    fs::path recording = m_state / "rec.mp3";
    std::ofstream(recording, std::ios::binary) << "x";
    const std::int64_t day = 24LL * 60 * 60 * 1000;
    std::int64_t wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::int64_t program = 500;
    // Each call makes a fresh outbox whose clocks read wall and program by reference; the run name
    // tells the outbox which run the program clock belongs to.
    auto outbox = [&](const std::string& run) {
        CUploadOutbox o(CUploadOutbox::DefaultFolder());
        o.SetClock([&] { return wall; });
        o.SetProgramClock([&] { return program; }, run);
        return o;
    };
    // Kept while the wall clock was a month behind; it is put right two seconds later.
    wall -= 30 * day;
    CUploadOutbox::Entry staged;
    ASSERT_EQ(CUploadOutbox::StageResult::Staged,
              outbox("first").Stage("/Upfile.ashx", "u", "t", recording.string(), staged));
    ASSERT_TRUE(outbox("first").Keep(staged, 0));
    wall += 30 * day + 2000;
    program += 2000;
    outbox("first").ApplyBounds();
    ASSERT_EQ(1u, outbox("first").List().size());
    // Ten days of this run, then a later run whose clock starts anew: the time between the two
    // runs does not count, theirs adds up.
    program += 10 * day;
    outbox("first").ApplyBounds();
    program = 7;
    wall += 40 * day;
    outbox("second").ApplyBounds();
    program += 4 * day - 3000;
    outbox("second").ApplyBounds();
    EXPECT_EQ(1u, outbox("second").List().size()) << "dropped before 14 days of the program";
    program += 2000;
    outbox("second").ApplyBounds();
    EXPECT_TRUE(outbox("second").List().empty());
    EXPECT_EQ(1u, Count(RunLog(), "dropped: older than 14 days"));
}

// "unfinished" is staged but never kept, "truncated" is kept and then cut from 4000 to 1000 bytes,
// "good" is kept whole, and a staging folder is left with no record. After two resend rounds only
// good and unfinished have been sent. The truncated entry and the recordless folder, named without
// its staging prefix, are moved under damaged, and each case writes its own log line.
TEST_F(UploadWorkerTest, AnAttemptCutOffIsSentLaterAndOnlyDamagedEntriesAreMovedAside) {
    fs::path recording = m_state / "test.mp3";
    std::ofstream(recording, std::ios::binary) << std::string(4000, 'r');
    CUploadOutbox::Entry unfinished, truncated, good;
    // A kill between the copy and the attempt's end leaves the staged copy behind, whole.
    ASSERT_EQ(CUploadOutbox::StageResult::Staged,
              Outbox().Stage("/Upfile.ashx", "unfinished", "1", recording.string(), unfinished));
    ASSERT_EQ(CUploadOutbox::StageResult::Staged,
              Outbox().Stage("/Upfile.ashx", "truncated", "1", recording.string(), truncated));
    ASSERT_TRUE(Outbox().Keep(truncated, 500));
    fs::resize_file(fs::path(CUploadOutbox::DefaultFolder()) / truncated.name / "test.mp3", 1000);
    ASSERT_EQ(CUploadOutbox::StageResult::Staged,
              Outbox().Stage("/Upfile.ashx", "good", "1", recording.string(), good));
    ASSERT_TRUE(Outbox().Keep(good, 500));
    // Killed while copying: no record yet.
    fs::path halfCopied =
        fs::path(CUploadOutbox::DefaultFolder()) / ".staging-0000000000000001-000000";
    fs::create_directories(halfCopied);
    std::ofstream(halfCopied / "test.mp3", std::ios::binary) << "rr";

    ResendOutbox(CUploadOutbox::DefaultFolder());
    ResendOutbox(CUploadOutbox::DefaultFolder());
    auto got = m_sink.Requests();
    std::vector<std::string> uids;
    for (const auto& r : got) uids.push_back(r.Field("uid"));
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ((std::vector<std::string>{"good", "unfinished"}), uids);
    EXPECT_TRUE(Outbox().List().empty());
    fs::path damaged = fs::path(CUploadOutbox::DefaultFolder()) / "damaged";
    EXPECT_TRUE(fs::exists(damaged / "0000000000000001-000000" / "test.mp3"));
    EXPECT_TRUE(fs::exists(damaged / truncated.name / "test.mp3"));
    EXPECT_FALSE(fs::exists(damaged / unfinished.name));
    std::string log = RunLog();
    EXPECT_EQ(1u, Count(log, "left unfinished, kept in the outbox as " + unfinished.name)) << log;
    EXPECT_EQ(1u, Count(log, "left unfinished (no readable record), moved aside")) << log;
    EXPECT_EQ(1u, Count(log, "recording has 1000 bytes, not 4000, moved aside")) << log;

    // A disk that takes no more (a file size limit stands for it): nothing half-copied stays,
    // and the run log says why.
    std::ofstream(recording, std::ios::binary | std::ios::trunc) << std::string(100000, 'f');
    // The file size limit is set to 50000 bytes, below the 100000-byte recording, and SIGXFSZ is
    // ignored so the write fails with an error instead of ending the process. Both are restored
    // before the checks. Staging must fail, log the system's reason and leave only the damaged
    // folder.
    rlimit old{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    full.rlim_cur = 50000;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &full));
    CUploadOutbox::Entry none;
    CUploadOutbox::StageResult stage =
        Outbox().Stage("/Upfile.ashx", "full", "1", recording.string(), none);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(CUploadOutbox::StageResult::Failed, stage);
    EXPECT_EQ(1u, Count(RunLog(), "Upload could not be staged in the outbox: File too large"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(CUploadOutbox::DefaultFolder()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"damaged"}, left) << "a half-copied entry stayed";
}

TEST_F(UploadWorkerTest, HttpsUploadReachesOnlyATrustedSinkAndReportsDoneEitherWay) {
    auto trusted = CUploadSinkFake::MakeIdentity(m_state.string(), "trusted", "IP:127.0.0.1");
    auto stranger = CUploadSinkFake::MakeIdentity(m_state.string(), "stranger", "IP:127.0.0.1");
    ASSERT_FALSE(trusted.certFile.empty() || stranger.certFile.empty());
    ::setenv("VEXA_TLS_CA_FILE", trusted.certFile.c_str(), 1);
    std::string mp3(70000, '\xfb');
    std::ofstream(UploadFilePath(), std::ios::binary) << mp3;
    CUploadSinkFake good(trusted), unknown(stranger);

    ::setenv("VEXA_UPLOAD_HOST", ("https://127.0.0.1:" + std::to_string(good.Port())).c_str(), 1);
    StartUploadWorker(Record("7", "12", "2"));
    WaitForDone(1);
    ASSERT_EQ(1u, good.Requests().size());
    EXPECT_EQ("/Upfile_mp.ashx", good.Requests()[0].path);
    EXPECT_NE(std::string::npos, good.Requests()[0].body.find(mp3 + "\r\n\r\n--"));

    ::setenv("VEXA_UPLOAD_HOST", ("https://127.0.0.1:" + std::to_string(unknown.Port())).c_str(),
             1);
    StartUploadWorker(Record("7", "13", "2"));
    WaitForDone(2);
    EXPECT_GE(unknown.Connections(), 1);
    EXPECT_TRUE(unknown.Requests().empty());
}

// The sink delays each reply by 300 ms and must never see two requests at once. The uid and type
// changed after the first start reach only the second upload. The requests are sorted because
// their arrival order is not asserted.
TEST_F(UploadWorkerTest, UploadsRunOneAtATimeEachOnItsOwnRecord) {
    m_sink.SetReplyDelayMs(300);
    UploadParams record = Record("first", "1", "2");
    StartUploadWorker(record);
    record.uid = "second";  // the running upload keeps the values it started with
    record.type = "3";
    StartUploadWorker(record);
    WaitForDone(2);
    auto got = m_sink.Requests();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(1, m_sink.MaxConcurrent());
    std::vector<std::string> seen;
    seen.reserve(got.size());
    for (const auto& r : got) seen.push_back(r.Field("uid") + " " + r.path);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::string>{"first /Upfile_mp.ashx", "second /Upfile_qz.ashx"}), seen);
}

}  // namespace
}  // namespace vexa
