// What the player gives a lesson, end to end: shared objects that outlive the program (flushed or
// not, whatever port the server gets, and after "LocalFileClear"), and a clock that starts with
// the movie even when the configuration comes late. The movie is PlayerPromises.hx.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/e2e/host/AppEndToEnd.h"

namespace vexa::e2e {
namespace {

class PlayerEndToEnd : public AppEndToEnd {
  protected:
    void SetUp() override {
        AppEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        std::string movie = ReadFile(std::string(VEXA_E2E_MOVIE_DIR) + "/PlayerPromises.swf");
        ASSERT_FALSE(movie.empty());
        m_site.SetFile("/vexa.swf", movie);
    }

    // One start of the program: the two counters the movie read, and the timer's real and movie
    // time in ms; the program is still running.
    struct Start {
        std::string flushed, kept;
        long long timerMs = -1, movieMs = -1;
        int port = 0;
    };
    Start RunUntilTheTimer() {
        m_site.ClearLog();
        Launch();
        Start start;
        if (!WaitForReport("timer", 1, 90000)) {
            ADD_FAILURE() << "the movie's timer did not report; log:\n" << ReadFile(m_log);
            return start;
        }
        std::vector<Report> reports = Reports(m_site);
        auto only = [&](const char* name) {
            std::vector<std::string> v = ValuesOf(reports, name);
            return v.size() == 1 ? v[0] : std::string("?");
        };
        start.flushed = only("flushed");
        start.kept = only("kept");
        std::sscanf(only("timer").c_str(), "s:%lld %lld", &start.timerMs, &start.movieMs);
        std::smatch m;
        std::string trace;
        for (const std::string& line : TraceLines()) trace += line + "\n";
        if (std::regex_search(trace, m, std::regex("server on port ([0-9]+)")))
            start.port = std::stoi(m[1]);
        return start;
    }

    void End(const std::string& gate) {
        m_site.SetFile("/e2e/" + gate + ".xml", "<go/>");
        EXPECT_EQ(WaitForExit(30000), 0) << ReadFile(m_log);
        m_site.SetFile("/e2e/" + gate + ".xml", "<wait/>");
    }

    void EndByTheCloseBox() {
        ASSERT_TRUE(SendCloseRequest(MainWindowId()));
        EXPECT_EQ(WaitForExit(30000), 0) << ReadFile(m_log);
    }
};

// Holds a loopback port, as another program would.
class CPortHolder {
  public:
    explicit CPortHolder(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        // The program's last connections on it may still be closing.
        int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_held =
            bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(m_fd, 1) == 0;
    }
    ~CPortHolder() { close(m_fd); }
    bool Held() const { return m_held; }

  private:
    int m_fd = -1;
    bool m_held = false;
};

TEST_F(PlayerEndToEnd, SharedObjectsSurviveEveryWayTheProgramEnds) {
    // First start: "CloseWinExe".
    Start first = RunUntilTheTimer();
    EXPECT_EQ(first.flushed, "s:1");
    EXPECT_EQ(first.kept, "s:1");
    // The movie's fscommand reached the control's event, which ends nothing.
    EXPECT_TRUE(WaitFor([&] { return TraceIndex("movie: fscommand quit") != -1; }, 10000));
    EXPECT_EQ(WaitForExit(0), -1) << "fscommand quit ended the program";
    // Its getURL to its own window went to the browser and left the page in place (the timer
    // above came after it).
    int opened = TraceIndex("movie: opens http://127.0.0.1:");
    ASSERT_NE(opened, -1) << ReadFile(m_log);
    EXPECT_NE(TraceLines()[opened].find("/lesson-link.html"), std::string::npos);
    // The mouse wheel reaches the movie.
    Shell("xdotool mousemove --sync 500 300 click 4 2>/dev/null");
    EXPECT_TRUE(WaitForReport("wheel", 1, 10000)) << "the wheel did not reach the movie";
    // The movie makes no sound: the web engine's sound stops until it does.
    EXPECT_TRUE(WaitFor([&] { return TraceIndex("page: sound: at rest") != -1; }, 10000))
        << ReadFile(m_log);
    End("close");
    const std::string player = m_dir + "/data/quinbery/player";
    EXPECT_TRUE(Exists(player)) << "no player storage beside the mirror";

    // Second start: the close box.
    Start second = RunUntilTheTimer();
    ASSERT_NE(second.port, 0);
    EXPECT_EQ(second.flushed, "s:2");
    EXPECT_EQ(second.kept, "s:2");
    EndByTheCloseBox();

    // Third start, with the port of the second held by another program: "LocalFileClear" and
    // "CloseWinExe".
    {
        CPortHolder other(second.port);
        ASSERT_TRUE(other.Held()) << second.port;
        Start third = RunUntilTheTimer();
        EXPECT_NE(third.port, second.port);
        EXPECT_EQ(third.flushed, "s:3");
        EXPECT_EQ(third.kept, "s:3");
        End("clear");
    }
    EXPECT_FALSE(Exists(m_dataFolder)) << "LocalFileClear left the mirror";
    EXPECT_TRUE(Exists(player)) << "LocalFileClear took the child's progress";

    // Fourth start, ended as a session ends: SIGTERM.
    Start fourth = RunUntilTheTimer();
    EXPECT_EQ(fourth.flushed, "s:4");
    EXPECT_EQ(fourth.kept, "s:4");
    ASSERT_EQ(kill(m_pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(30000), 0) << ReadFile(m_log);

    // Fifth start: killed outright. What was flushed stays.
    Start fifth = RunUntilTheTimer();
    EXPECT_EQ(fifth.flushed, "s:5");
    EXPECT_EQ(fifth.kept, "s:5");
    ASSERT_EQ(kill(m_pid, SIGKILL), 0);
    EXPECT_EQ(WaitForExit(30000), 128 + SIGKILL);
    for (int pid : MarkedProcesses(m_marker)) kill(pid, SIGKILL);
    Start sixth = RunUntilTheTimer();
    EXPECT_EQ(sixth.flushed, "s:6");
    EndByTheCloseBox();
    for (const Start& s : {first, second, fourth, fifth, sixth})
        EXPECT_GE(s.timerMs, 2900) << "the first frame's timer fired early";
}

// The web engine crashes under the movie: the movie starts again, and the program goes on.
TEST_F(PlayerEndToEnd, AMovieWhoseWebEngineCrashedStartsAgain) {
    RunUntilTheTimer();
    int engine = -1;
    for (int pid : MarkedProcesses(m_marker))
        if (ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find("WebKitWebProcess") !=
            std::string::npos)
            engine = pid;
    ASSERT_GT(engine, 0);
    // The movie started again reports from the beginning.
    m_site.ClearLog();
    ASSERT_EQ(kill(engine, SIGKILL), 0);
    EXPECT_TRUE(WaitForReport("timer", 1, 60000)) << "the movie did not start again; log:\n"
                                                  << ReadFile(m_log);
    EXPECT_NE(TraceIndex("movie: the movie starts again"), -1);
    End("close");
}

// The configuration comes 4 s late, so the movie comes to a player that has been waiting that
// long: its first frame's 3000 ms timer still takes 3000 ms, every time.
TEST_F(PlayerEndToEnd, AMovieThatComesLateKeepsItsClock) {
    m_site.SetDelay("/vexa.xml", 4000);
    std::vector<long long> real, movie;
    for (int run = 0; run < 10; ++run) {
        Start start = RunUntilTheTimer();
        real.push_back(start.timerMs);
        movie.push_back(start.movieMs);
        EXPECT_GE(start.timerMs, 2900) << "run " << run;
        EXPECT_LT(start.timerMs, 6000) << "run " << run;
        End("close");
        if (HasFatalFailure()) return;
    }
    std::string line;
    for (size_t i = 0; i < real.size(); ++i)
        line += " " + std::to_string(real[i]) + "/" + std::to_string(movie[i]);
    std::printf("e2e: first-frame 3000 ms timer, real/movie ms:%s\n", line.c_str());
}

}  // namespace
}  // namespace vexa::e2e
