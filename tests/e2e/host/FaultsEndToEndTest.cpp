// The program under the faults of a family's computer: killed in the middle of an upload, and
// started a second time while it runs.
#include "tests/e2e/host/AppEndToEnd.h"

namespace vexa::e2e {
namespace {

// A first start that gets no configuration: once its message is closed, the window says that the
// lesson could not be loaded, in drawn Chinese, instead of showing an empty black player.
TEST_F(AppEndToEnd, AStartWithoutTheLessonSaysSoInTheWindow) {
    m_site.SetNotFound("/vexa.xml");
    Launch();
    std::vector<std::string> boxes;
    ASSERT_TRUE(WaitFor([&] { return !(boxes = MessageBoxWindows()).empty(); }, 60000))
        << ReadFile(m_log);
    ASSERT_TRUE(SendCloseRequest(boxes[0]));
    ASSERT_TRUE(WaitFor([&] { return MessageBoxWindows().empty(); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Geometry g = WindowGeometry(MainWindowId());
    ASSERT_TRUE(g.ok);
    std::string shot = Screenshot("e2e-lesson-not-loaded");
    std::string window = CropOf(g.x, g.y, g.width, g.height);
    std::string black = Shell("convert '" + shot + "' -crop " + window +
                              " +repage -fill white +opaque black -fill black -opaque black "
                              "-colorspace Gray -format '%[fx:1-mean]' info: 2>/dev/null");
    int ink = DarkPixels(shot, window, true);
    double row = DarkestRowShare(shot, window);
    std::printf("e2e: lesson not loaded: black share %s, %d dark pixels, darkest row %.2f\n",
                black.c_str(), ink, row);
    EXPECT_LT(std::atof(black.c_str()), 0.05) << "a black window in " << shot;
    EXPECT_GT(ink, 150) << "no text in " << shot;
    EXPECT_LT(row, 0.75) << "missing-glyph boxes in " << shot;
    ASSERT_TRUE(SendCloseRequest(MainWindowId()));
    EXPECT_EQ(WaitForExit(30000), 0) << ReadFile(m_log);
}

#if defined(VEXA_E2E_PACED_MODULE) && defined(VEXA_E2E_PACED_CONFIG_TOOL)

// Another start of the program with the environment the first one has, its output in a log of
// its own; its exit status, or -1 when it still runs after timeoutMs.
int RunSecondCopy(pid_t first, const std::string& log, int timeoutMs) {
    std::string environment = ReadFile("/proc/" + std::to_string(first) + "/environ");
    std::vector<std::string> vars;
    for (size_t at = 0; at < environment.size();) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos) end = environment.size();
        vars.push_back(environment.substr(at, end - at));
        at = end + 1;
    }
    std::vector<char*> envp;
    for (std::string& var : vars) envp.push_back(var.data());
    envp.push_back(nullptr);
    char folder[4096];
    ssize_t n =
        readlink(("/proc/" + std::to_string(first) + "/cwd").c_str(), folder, sizeof folder - 1);
    if (n <= 0) return -2;
    folder[n] = '\0';
    pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        FILE* out = std::fopen(log.c_str(), "w");
        if (out != nullptr) {
            dup2(fileno(out), 1);
            dup2(fileno(out), 2);
        }
        if (chdir(folder) != 0) _exit(126);
        char* argv[] = {const_cast<char*>(VEXA_E2E_PROGRAM), nullptr};
        execve(VEXA_E2E_PROGRAM, argv, envp.data());
        _exit(127);
    }
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every file below folder with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::istringstream list(Shell("cd '" + folder + "' && find . -type f | sort"));
    std::string path;
    while (std::getline(list, path)) files[path] = ReadFile(folder + "/" + path);
    return files;
}

// The child records and sends while the service takes the recording and keeps its answer back;
// a second start in that moment gives way to the running program and touches nothing of it; then
// the program is killed before the answer. The next start, with the service answering, delivers
// that recording byte for byte with its ids.
TEST_F(VoiceEndToEnd, AnUploadCutOffByAKillArrivesAtTheNextStartAndASecondCopyGivesWay) {
    m_sink.SetReplyDelayMs(20000);
    Launch();
    ASSERT_TRUE(WaitFor([&] { return !MessageBoxWindows().empty(); }, 90000))
        << "no refusal shown; log:\n"
        << ReadFile(m_log);
    ASSERT_TRUE(SendCloseRequest(MessageBoxWindows()[0]));
    ASSERT_TRUE(m_sink.WaitForRequests(1, 60000)) << ReadFile(m_log);
    ASSERT_EQ(m_sink.Requests()[0].Field("uid"), "e2e-7");
    std::string mp3 = ReadFile(m_recordings + "test.mp3");
    ASSERT_GT(mp3.size(), 4000u);

    // The upload waits for its answer. A second start now:
    std::map<std::string, std::string> before = FilesBelow(m_recordings);
    ASSERT_EQ(RunSecondCopy(m_pid, m_dir + "/second.log", 30000), 0)
        << ReadFile(m_dir + "/second.log");
    EXPECT_NE(ReadFile(m_dir + "/second.log").find("another copy runs: handed over to it"),
              std::string::npos)
        << ReadFile(m_dir + "/second.log");
    EXPECT_TRUE(
        WaitFor([&] { return TraceIndex("another start: window to the front") != -1; }, 10000))
        << "the running copy was not asked to come to the front";
    // The running program's recording and upload in flight are as they were; its run log only
    // grew.
    std::map<std::string, std::string> after = FilesBelow(m_recordings);
    std::string logBefore = before["./RunLog.log"], logAfter = after["./RunLog.log"];
    EXPECT_EQ(logAfter.compare(0, logBefore.size(), logBefore), 0) << logAfter;
    before.erase("./RunLog.log");
    after.erase("./RunLog.log");
    EXPECT_EQ(after, before);
    EXPECT_NE(Shell("ls -A '" + m_recordings + "outbox'").find(".staging-"), std::string::npos);
    EXPECT_EQ(waitpid(m_pid, nullptr, WNOHANG), 0) << "the running copy ended";
    EXPECT_EQ(m_sink.Requests().size(), 1u);

    // Killed before the service answered.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    for (int pid : MarkedProcesses(m_marker)) kill(pid, SIGKILL);
    m_sink.SetReplyDelayMs(0);
    ASSERT_EQ(std::remove((m_recordings + "test.mp3").c_str()), 0);

    m_site.ClearLog();
    m_site.SetFile("/e2e/mode.xml", "<commands/>");
    Launch();
    CUploadSinkFake::Received r;
    auto resent = [&] {
        std::vector<CUploadSinkFake::Received> got = m_sink.Requests();
        for (size_t i = 1; i < got.size(); ++i)
            if (got[i].Field("uid") == "e2e-7") {
                r = got[i];
                return true;
            }
        return false;
    };
    ASSERT_TRUE(WaitFor(resent, 90000)) << ReadFile(m_log) << ReadFile(m_recordings + "RunLog.log");
    EXPECT_EQ(r.path, "/Upfile_en.ashx");
    EXPECT_EQ(r.Field("tid"), "e2e-12");
    const std::string fileHead =
        "filename=\"test.mp3\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    size_t at = r.body.find(fileHead);
    ASSERT_NE(at, std::string::npos) << "no file part";
    EXPECT_TRUE(r.body.compare(at + fileHead.size(), mp3.size(), mp3) == 0 &&
                r.body.compare(at + fileHead.size() + mp3.size(), 4, "\r\n\r\n") == 0)
        << "the resent bytes differ from the recording";
    EXPECT_EQ(r.announcedLength, r.body.size());
    std::string outbox = m_recordings + "outbox";
    EXPECT_TRUE(WaitFor([&] { return Shell("ls -A '" + outbox + "'").empty(); }, 10000))
        << "the delivered entry is still waiting: " << Shell("ls -AR '" + outbox + "'");
}

#endif

}  // namespace
}  // namespace vexa::e2e
