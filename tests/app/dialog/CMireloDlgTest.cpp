// The main dialog with a scripted window and player: start-up order and its failure path,
// both layouts and their toggle, keys, the two ways to end, and the upload-done call.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "app/CMireloDlg.h"
#include "app/ContentUpkeep.h"
#include "platform/audio/IWaveDevices.h"
#include "tests/fakes/CFakeContentSite.h"
#include "tests/fakes/CFakeMixer.h"
#include "tests/fakes/CRecordingMessageBox.h"
#include "tests/fakes/CSimWaveDevice.h"
#include "tests/fakes/CTestUiLoop.h"
#include "tests/fakes/CUploadSinkFake.h"

namespace vexa {
namespace {

// A placement compared whole, so one EXPECT_EQ checks a corner and a size together, and one
// failure shows both.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// Prints a Rect as "x,y wxh", for example "24,68 970x607", so a failed placement check shows both
// values in a readable form.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

// Stands in for the player: it records what the dialog asks of it (loads, plays, placement, focus,
// calls into the movie), and the tests act as the movie through MovieCalls and MovieFSCommand.
class CFakeMovieView : public platform::IMovieView {
  public:
    void SetCallHandler(CallHandler handler) override { m_handler = std::move(handler); }
    void SetFSCommandHandler(FSCommandHandler handler) override {
        m_fsHandler = std::move(handler);
    }
    void PreparePlayer() override { ++prepared; }
    std::string PageOrigin() const override { return "vexa-host://page"; }
    // Counts into the fixture's counter, not a member, because the view dies with the dialog and
    // the tests read the count after RunDialog has returned; the factory in SetUp sets the pointer
    // before the dialog gets the view.
    void EndMovie() override { ++*ended; }
    void LoadMovie(const std::string& url) override { loads.push_back(url); }
    void Play() override { ++plays; }
    // Only a value given while MovieCalls is running the handler counts as the answer, so a value
    // set outside a call cannot pass for the answer to the next one.
    void SetReturnValue(const std::string& value) override {
        if (m_inCall) answer = value;
    }
    // Records the request and answers every call alike; tests check the recorded requests, as with
    // the single UPOK call.
    std::string CallFunction(const std::string& request) override {
        calls.push_back(request);
        return "<string>ok</string>";
    }
    void Place(int x, int y, int width, int height) override { place = {x, y, width, height}; }
    void Show() override { shown = true; }
    void Focus() override { focused = true; }

    // The movie calls the host: returns the answer, "" for none.
    std::string MovieCalls(const std::string& request) {
        // Cleared first so that "" means the handler gave no answer at all.
        answer.clear();
        m_inCall = true;
        if (m_handler) m_handler(request);
        m_inCall = false;
        return answer;
    }

    // Does nothing until the dialog has installed its handler.
    void MovieFSCommand(const std::string& command, const std::string& args) {
        if (m_fsHandler) m_fsHandler(command, args);
    }

    // The tests read these directly; they are valid only while the dialog lives, that is, inside
    // the script.
    std::vector<std::string> loads, calls;
    int prepared = 0, plays = 0;
    int* ended = nullptr;
    Rect place;
    bool shown = false, focused = false;
    std::string answer;

  private:
    CallHandler m_handler;
    FSCommandHandler m_fsHandler;
    bool m_inCall = false;
};

// Window fake whose RunModal runs the fixture's script in place of a message loop, so a test's
// whole body runs inside the dialog's modal run.
class CFakeDialogWindow : public platform::IDialogWindow {
  public:
    void SetEvents(platform::IDialogWindowEvents* e) override { events = e; }
    void SetTitle(const std::string& t) override { title = t; }
    void SetIconName(const std::string& n) override { icon = n; }
    void SetLoadingText(const std::string& t) override { loadingText = t; }
    void ShowLoadingText(bool v) override { loadingShown = v; }
    platform::ScreenMetrics GetScreenMetrics() override { return screen; }
    void SetCaption(bool on) override { caption = on; }
    // The outer corner and the client size.
    void MoveWindow(int x, int y, int w, int h) override { window = {x, y, w, h}; }
    void* ChildContainer() override { return nullptr; }
    int RunModal() override {
        if (script) script();
        // A run that no EndModal call ended gives -1; OnCloseRequest and CloseWinExe are seen to
        // give IDCANCEL and IDOK.
        return ended ? result : -1;
    }
    void EndModal(int r) override {
        ended = true;
        result = r;
    }
    void ShowInfoBox(const std::string& t, const std::vector<std::string>& lines) override {
        infoTitle = t;
        infoLines = lines;
    }

    platform::IDialogWindowEvents* events = nullptr;
    // A 1024 x 768 screen with no frame extents; the windowed rectangles in the tests follow from
    // it.
    platform::ScreenMetrics screen{1024, 768, 0, 0};
    std::function<void()> script;
    std::string title, icon, loadingText, infoTitle;
    std::vector<std::string> infoLines;
    bool loadingShown = false, caption = false, ended = false;
    int result = 0;
    Rect window;
};

bool PortAccepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Each test gets its own temporary folder, a fake content site and fresh factories; the dialog
// finds all of them through environment variables.
class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so after the call pattern names the new folder.
        char pattern[] = "/tmp/vexa-dlg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The data folder is looked up below APPDATA, as DataFolder's expected value shows, so
        // every file the dialog writes stays in the test's folder.
        setenv("APPDATA", (m_dir + "/appdata").c_str(), 1);
        setenv("XDG_STATE_HOME", (m_dir + "/state").c_str(), 1);
        // A minimal configuration and a three-byte movie; tests replace, delay, silence or remove
        // them before RunDialog.
        m_site.SetFile("/vexa.xml",
                       "<?xml version=\"1.0\"?><config><DelMod><a>1</a></DelMod></config>");
        m_site.SetFile("/vexa.swf", "FWS");
        ASSERT_TRUE(m_site.Start());
        // Set only after Start, because BaseUrl carries the port that the site took.
        setenv("VEXA_CONTENT_SITE", m_site.BaseUrl().c_str(), 1);
        // Reset so that every test starts from the same layout flag; the windowed layout sets it
        // to 1 and full screen to 0.
        g_windowed = 0;
        // Ownership goes to the dialog and the fixture keeps raw pointers. The window copies
        // m_script when it is created, so the script must already be set by then.
        m_platform.createWindow = [this] {
            auto w = std::make_unique<CFakeDialogWindow>();
            m_window = w.get();
            w->script = m_script;
            return w;
        };
        m_platform.createMovieView = [this](platform::IDialogWindow&) {
            auto v = std::make_unique<CFakeMovieView>();
            v->ended = &m_moviesEnded;
            m_view = v.get();
            return v;
        };
    }
    // Unsets the site variable, stops the site and deletes the whole folder. APPDATA stays set,
    // but the next SetUp overwrites it.
    void TearDown() override {
        unsetenv("VEXA_CONTENT_SITE");
        m_site.Stop();
        std::string cmd = "rm -rf '" + m_dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    enum class Start { kNone, kTick, kDone };
    // Runs the dialog; script runs inside its modal run: after the start-up tick (kTick), or
    // once the start-up has also had its configuration download (kDone).
    int RunDialog(const std::function<void(CMireloDlg&)>& script, Start start = Start::kDone) {
        // Lives only in this call: once DoModal returns, the dialog is destroyed, so checks after
        // RunDialog see only what outlived it, such as a closed port or m_moviesEnded.
        CMireloDlg dlg(m_platform);
        dlg.SetTrace([this](const std::string& line) { m_trace.push_back(line); });
        // dlg is captured by reference; that is safe here only because m_script runs inside
        // DoModal, while dlg still exists.
        m_script = [&, script, start] {
            // 100 ms of loop time lets the start-up tick fire.
            if (start != Start::kNone) m_loop.RunFor(100);
            // With kDone, waits at most 100 rounds of 100 ms for the start-up to finish; if it is
            // still pending after that, the script runs anyway and its checks fail.
            for (int i = 0; start == Start::kDone && dlg.IsStartupPending() && i < 100; ++i)
                m_loop.WaitForPosts(100);
            script(dlg);
        };
        return dlg.DoModal();
    }
    std::string DataFile(const std::string& name) const {
        return m_dir + "/appdata/quinbery/lm/" + name;
    }
    // A data folder from an earlier run: the configuration, the record and the movie.
    void WriteEarlierRun(const std::string& config) {
        // Creates the data folder first, so the earlier run's files can be written before the
        // dialog starts.
        std::string cmd = "mkdir -p '" + m_dir + "/appdata/quinbery/lm'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        WriteText(DataFile("vexa.xml"), config);
        // The record lists module <a>1</a>; ALateConfigurationIsKeptForTheNextStart checks that
        // this listing survives the late download.
        WriteText(DataFile("VerDel.Dat"), "<?xml version=\"1.0\"?><root><a>1</a></root>");
        WriteText(DataFile("vexa.swf"), "FWS local");
    }
    static void WriteText(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        // The ASSERT returns from this helper only; the test goes on.
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // A missing file reads as "", which the polling loops treat as not yet downloaded.
    static std::string ReadText(const std::string& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }
    bool Traced(const std::string& start) const {
        // Prefix match: rfind(start, 0) == 0 only when the line begins with start.
        return std::any_of(m_trace.begin(), m_trace.end(),
                           [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }

    testing::CTestUiLoop m_loop;
    testing::CRecordingMessageBox m_boxes;
    testing::CFakeContentSite m_site;
    CMireloDlg::Platform m_platform;
    std::function<void()> m_script;
    CFakeDialogWindow* m_window = nullptr;
    CFakeMovieView* m_view = nullptr;
    int m_moviesEnded = 0;
    std::vector<std::string> m_trace;
    std::string m_dir;
};

TEST_F(DialogTest, StartsUpOnTheFirstTickAndTakesTheWindowedLayout) {
    int port = 0;
    RunDialog([&](CMireloDlg& dlg) {
        // Before the tick the window only showed the loading text; now the movie plays from
        // the server's own port.
        port = dlg.Server().GetPort();
        // The server takes the first free port from its starting port upward, so the exact port
        // depends on what else listens.
        ASSERT_GE(port, 9898);
        ASSERT_EQ(m_view->loads.size(), 1u);
        EXPECT_EQ(m_view->loads[0], "http://127.0.0.1:" + std::to_string(port) + "/vexa.swf");
        // The player was started once, before the upkeep, whatever port the server took.
        EXPECT_EQ(m_view->prepared, 1);
        EXPECT_EQ(m_view->plays, 1);
        EXPECT_FALSE(m_window->loadingShown);
        EXPECT_EQ(m_window->loadingText, kLoadingText);
        EXPECT_EQ(m_site.CountOf("/vexa.xml"), 1u);
        EXPECT_EQ(dlg.DataFolder(), m_dir + "/appdata/quinbery/lm");
        // 1024 x 768: the framed window's outer corner at (24, 68) by its 976 x 632, its client
        // area the movie's 970 x 607, all of it the movie.
        EXPECT_EQ(g_windowed, 1);
        EXPECT_TRUE(m_window->caption);
        // The framed window is centred on the screen: 24 = (1024 - 976) / 2 and 68 = (768 - 632) /
        // 2.
        EXPECT_EQ(m_window->window, (Rect{24, 68, 970, 607}));
        EXPECT_EQ(m_view->place, (Rect{0, 0, 970, 607}));
        EXPECT_TRUE(m_view->focused);
        EXPECT_TRUE(PortAccepts(port));
        EXPECT_EQ(m_window->icon, "vexa");
        EXPECT_NE(m_window->title.find(VEXA_PRODUCT_NAME), std::string::npos);
        // The tick runs once.
        m_loop.RunFor(1000);
        EXPECT_EQ(m_view->loads.size(), 1u);
        // fscommand reaches the control's event, which ends or resizes nothing.
        m_view->MovieFSCommand("quit", "");
        m_view->MovieFSCommand("fullscreen", "true");
        EXPECT_TRUE(Traced("movie: fscommand quit"));
        EXPECT_TRUE(m_window->caption);
        EXPECT_EQ(m_moviesEnded, 0);
        // CloseWinExe ends the modal run, so the checks below see the dialog already destroyed.
        m_view->MovieCalls("<invoke name=\"CloseWinExe\" returntype=\"xml\"><arguments/></invoke>");
    });
    EXPECT_FALSE(PortAccepts(port)) << "the server outlived the dialog";
    EXPECT_EQ(m_moviesEnded, 1) << "the movie did not end before the program";
    std::vector<std::string> expected = {"startup: folders",
                                         "startup: server on port",
                                         "startup: downloading the configuration",
                                         "startup: configuration downloaded",
                                         "startup: content upkeep done",
                                         "startup: loading text hidden",
                                         "startup: movie loaded"};
    // The expected steps are matched as a subsequence: at moves on only when the next expected
    // prefix appears, so other trace lines may come in between but the steps must keep this order.
    size_t at = 0;
    for (const std::string& line : m_trace)
        if (at < expected.size() && line.rfind(expected[at], 0) == 0) ++at;
    EXPECT_EQ(at, expected.size()) << "start-up steps out of order";
}

// A site that accepts and never answers, with the data folder of an earlier run: the window
// answers throughout, and after 5 s the start-up goes on with the local copy.
TEST_F(DialogTest, ASilentSiteHoldsTheStartUpFiveSecondsAtMostWhenALocalCopyExists) {
    WriteEarlierRun("<?xml version=\"1.0\"?><config><DelMod><a>1</a></DelMod></config>");
    m_site.SetSilent(true);
    RunDialog(
        [&](CMireloDlg& dlg) {
            EXPECT_TRUE(dlg.IsStartupPending());
            EXPECT_EQ(m_view->prepared, 1) << "the player waits for nothing";
            // Waits in real time until the site has received the request, so the start-up really
            // is waiting on it.
            ASSERT_TRUE(m_site.WaitForRequests(1, 5000));
            // Stops one millisecond short of the wait, so the next RunFor(1) crosses the deadline
            // exactly.
            m_loop.RunFor(kConfigDownloadWaitMs - 1);
            EXPECT_TRUE(m_view->loads.empty());
            EXPECT_TRUE(m_window->loadingShown);
            EXPECT_FALSE(dlg.Server().SiteOutage()->IsDown());
            m_loop.RunFor(1);
            EXPECT_FALSE(dlg.IsStartupPending());
            EXPECT_EQ(m_view->loads.size(), 1u);
            EXPECT_FALSE(m_window->loadingShown);
            EXPECT_EQ(m_window->window, (Rect{24, 68, 970, 607}));
            EXPECT_TRUE(dlg.Server().SiteOutage()->IsDown())
                << "the movie's requests must not wait on the silent site as well";
            // Giving up does not send a second request to the site.
            EXPECT_EQ(m_site.CountOf("/vexa.xml"), 1u);
            m_window->events->OnCloseRequest();
        },
        Start::kTick);
    EXPECT_TRUE(Traced("startup: no configuration in time"));
    // Going on with the local copy raises no message box.
    EXPECT_TRUE(m_boxes.All().empty());
}

// Without a local copy there is nothing to go on with: the download's own time-outs stand,
// and the close box ends the program meanwhile without waiting for the worker.
TEST_F(DialogTest, TheCloseBoxAnswersWhileTheConfigurationDownloadRuns) {
    m_site.SetSilent(true);
    int port = 0;
    int result = RunDialog(
        [&](CMireloDlg& dlg) {
            port = dlg.Server().GetPort();
            // A minute of loop time: with no local copy there is no deadline to give up at, so the
            // start-up stays pending.
            m_loop.RunFor(60000);
            EXPECT_TRUE(dlg.IsStartupPending());
            EXPECT_TRUE(m_view->loads.empty());
            m_window->events->OnCloseRequest();
            // The port is already closed when OnCloseRequest returns, without waiting for the
            // download.
            EXPECT_FALSE(PortAccepts(port));
        },
        Start::kTick);
    EXPECT_EQ(result, IDCANCEL);
    // The worker's late end reaches no dialog.
    m_site.SetSilent(false);
    // Polls for up to 50 rounds of 100 ms for the file to arrive.
    for (int i = 0; i < 50 && ReadText(DataFile("vexa.xml")).empty(); ++i) m_loop.WaitForPosts(100);
    EXPECT_FALSE(ReadText(DataFile("vexa.xml")).empty());
    m_loop.WaitForPosts(200);
    // The late end leaves no trace line, because no dialog is left to receive it.
    EXPECT_FALSE(Traced("startup: content upkeep"));
}

// A download that arrives after the start-up went on replaces the local copy for the next
// start and changes nothing in this one.
TEST_F(DialogTest, ALateConfigurationIsKeptForTheNextStart) {
    WriteEarlierRun("<?xml version=\"1.0\"?><config><DelMod><a>1</a></DelMod></config>");
    const std::string fresh = "<?xml version=\"1.0\"?><config><DelMod><a>2</a></DelMod></config>";
    m_site.SetFile("/vexa.xml", fresh);
    // The answer is held back, so it comes after the start-up has already gone on with the local
    // copy.
    m_site.SetDelay("/vexa.xml", 1500);
    RunDialog(
        [&](CMireloDlg& dlg) {
            m_loop.RunFor(kConfigDownloadWaitMs);
            EXPECT_FALSE(dlg.IsStartupPending());
            EXPECT_EQ(m_view->loads.size(), 1u);
            // Polls up to 5 s for the new configuration to replace the old one on disk.
            for (int i = 0; i < 50 && ReadText(DataFile("vexa.xml")) != fresh; ++i)
                m_loop.WaitForPosts(100);
            EXPECT_EQ(ReadText(DataFile("vexa.xml")), fresh);
            EXPECT_FALSE(dlg.Server().SiteOutage()->IsDown()) << "the site did answer";
            // The fresh copy does not load the movie a second time.
            EXPECT_EQ(m_view->loads.size(), 1u);
            m_window->EndModal(IDOK);
        },
        Start::kTick);
    // This start kept the module as the old copy listed it.
    EXPECT_NE(ReadText(DataFile("VerDel.Dat")).find("<a>1</a>"), std::string::npos);
}

TEST_F(DialogTest, GetWinSizeTogglesFullScreenAndBack) {
    RunDialog([&](CMireloDlg&) {
        const std::string toggle =
            "<invoke name=\"getWinSize\" returntype=\"xml\"><arguments/></invoke>";
        // Each layout gives the keys back to the movie.
        m_view->focused = false;
        // getWinSize gives the movie no answer; each call flips the layout.
        EXPECT_EQ(m_view->MovieCalls(toggle), "");
        EXPECT_EQ(g_windowed, 0);
        EXPECT_FALSE(m_window->caption);
        // Full screen drops the caption, and window and movie take the whole 1024 x 768.
        EXPECT_EQ(m_window->window, (Rect{0, 0, 1024, 768}));
        EXPECT_EQ(m_view->place, (Rect{0, 0, 1024, 768}));
        EXPECT_TRUE(m_view->focused);
        m_view->focused = false;
        m_view->MovieCalls(toggle);
        EXPECT_EQ(g_windowed, 1);
        EXPECT_TRUE(m_window->caption);
        EXPECT_EQ(m_window->window, (Rect{24, 68, 970, 607}));
        EXPECT_EQ(m_view->place, (Rect{0, 0, 970, 607}));
        EXPECT_TRUE(m_view->focused);
        m_window->EndModal(IDOK);
    });
}

TEST_F(DialogTest, FullScreenPutsTheFrameOfABorderedScreenPastItsEdges) {
    RunDialog([&](CMireloDlg& dlg) {
        // What stays of the frame without the caption lies off screen; the client area and the
        // movie are the whole screen.
        m_window->screen = {1280, 1024, 4, 4};
        dlg.SetWindowMode(true);
        // With a 4-pixel frame, the window's outer corner goes to (-4, -4), so its client area
        // starts at the screen's corner and covers the whole screen.
        EXPECT_EQ(m_window->window, (Rect{-4, -4, 1280, 1024}));
        EXPECT_EQ(m_view->place, (Rect{0, 0, 1280, 1024}));
        dlg.SetWindowMode(false);
        // Centred as before: 152 = (1280 - 976) / 2 and 196 = (1024 - 632) / 2.
        EXPECT_EQ(m_window->window, (Rect{152, 196, 970, 607}));
        m_window->EndModal(IDOK);
    });
}

TEST_F(DialogTest, WithoutTheConfigurationTheMovieIsNeverLoaded) {
    // The site answers 404 for the configuration, so the start-up has nothing to go on.
    m_site.SetNotFound("/vexa.xml");
    RunDialog([&](CMireloDlg&) {
        EXPECT_TRUE(m_view->loads.empty());
        // The window still gets its windowed layout and stays until it is closed; instead of
        // the empty player it says that the lesson could not be loaded, for want of the network.
        EXPECT_EQ(m_window->window, (Rect{24, 68, 970, 607}));
        EXPECT_TRUE(m_window->loadingShown);
        EXPECT_EQ(m_window->loadingText, kLessonNotLoadedNetwork);
        // The movie is never placed, so it keeps the fake's zero rectangle.
        EXPECT_EQ(m_view->place, (Rect{0, 0, 0, 0}));
        m_window->events->OnCloseRequest();
    });
    std::vector<std::string> texts = m_boxes.Texts();
    // The error box text is checked exactly as the dialog shows it.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "打开资源更新文件失败！"), texts.end());
}

TEST_F(DialogTest, TheCloseBoxStopsTheServerAndCancels) {
    int result = RunDialog([&](CMireloDlg& dlg) {
        int port = dlg.Server().GetPort();
        ASSERT_TRUE(PortAccepts(port));
        m_window->events->OnCloseRequest();
        // The port is already refused when OnCloseRequest returns, before DoModal has returned.
        EXPECT_FALSE(PortAccepts(port)) << "closing must stop the server first";
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(DialogTest, CloseWinExeEndsWithOk) {
    int result = RunDialog([&](CMireloDlg&) {
        m_view->MovieCalls("<invoke name=\"CloseWinExe\" returntype=\"xml\"><arguments/></invoke>");
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(DialogTest, EnterReachesTheMovieOnlyWhenItHasTheFocusAndEscapeNeverEnds) {
    RunDialog([&](CMireloDlg&) {
        platform::IDialogWindowEvents* keys = m_window->events;
        // The second argument is whether the movie has the focus. A false result leaves the key to
        // the movie; a true result means the dialog takes it and does not end.
        EXPECT_FALSE(keys->OnKeyDown(platform::VK_RETURN, true));
        EXPECT_TRUE(keys->OnKeyDown(platform::VK_RETURN, false));
        EXPECT_TRUE(keys->OnKeyDown(platform::VK_ESCAPE, true));
        EXPECT_TRUE(keys->OnKeyDown(platform::VK_ESCAPE, false));
        EXPECT_FALSE(keys->OnKeyDown('A', true));
        EXPECT_FALSE(m_window->ended);
        m_view->focused = false;
        keys->OnAboutRequest();
        EXPECT_NE(m_window->infoTitle.find(VEXA_PRODUCT_NAME), std::string::npos);
        // The About box has five lines, and focus goes back to the movie afterwards.
        EXPECT_EQ(m_window->infoLines.size(), 5u);
        EXPECT_TRUE(m_view->focused) << "the About box kept the keys";
        m_window->EndModal(IDOK);
    });
}

TEST_F(DialogTest, AnswersGoThroughThePlayerAndUploadDoneCallsUpok) {
    RunDialog([&](CMireloDlg& dlg) {
        EXPECT_EQ(m_view->MovieCalls(
                      "<invoke name=\"getWelcome\" returntype=\"xml\"><arguments/></invoke>"),
                  "<string>client</string>");
        EXPECT_EQ(m_view->MovieCalls(
                      "<invoke name=\"reco_word\" returntype=\"xml\"><arguments/></invoke>"),
                  "");
        // Two upload-done posts with wParam 0 and 1; the check below shows that only one of them
        // leads to a call into the movie.
        platform::UiLoop().PostMessage(dlg.GetDialogWindow(), WM_UPLOAD_DONE, 0, 0);
        platform::UiLoop().PostMessage(dlg.GetDialogWindow(), WM_UPLOAD_DONE, 1, 0);
        m_loop.RunPending();
        ASSERT_EQ(m_view->calls.size(), 1u);
        EXPECT_EQ(m_view->calls[0],
                  "<invoke name='UPOK' "
                  "returntype='xml'><arguments><string></string></arguments></invoke>");
        m_window->EndModal(IDOK);
    });
}

TEST_F(DialogTest, ARecorderThatCannotBeCreatedIsReportedOnceAndTheMovieStillLoads) {
    // A microphone with a volume control but no playback device: the engine refuses it.
    testing::CSimWaveDevices waves;
    // One input device and no output device; the engine refuses to set up the recorder.
    waves.inCount = 1;
    waves.outCount = 0;
    testing::CFakeMixer mixer;
    mixer.mixers = {testing::CFakeMixer::Standard()};
    RunDialog([&](CMireloDlg&) {
        std::vector<std::string> texts = m_boxes.Texts();
        // Reported exactly once, and as the last box.
        ASSERT_EQ(std::count(texts.begin(), texts.end(), kRecorderInitFailed), 1);
        EXPECT_EQ(texts.back(), kRecorderInitFailed) << "after the engine's own message";
        EXPECT_EQ(m_view->loads.size(), 1u);
        // The device counts still answer.
        EXPECT_EQ(m_view->MovieCalls(
                      "<invoke name=\"test_wave\" returntype=\"xml\"><arguments/></invoke>"),
                  "<string>0</string>");
        EXPECT_EQ(m_view->MovieCalls(
                      "<invoke name=\"run_recognize\" returntype=\"xml\"><arguments/></invoke>"),
                  "<string>1</string>");
        m_window->EndModal(IDOK);
    });
}

// Drives the recorder through the movie's calls: record, stop, then play back, all against
// simulated wave devices.
TEST_F(DialogTest, RecordingCommandsDriveTheRecorder) {
    testing::CSimWaveDevices waves;
    testing::CFakeMixer mixer;
    mixer.mixers = {testing::CFakeMixer::Standard()};
    RunDialog([&](CMireloDlg& dlg) {
        EXPECT_EQ(dlg.Recorder().GetState(), CAudioPlayRec::Ready);
        EXPECT_FALSE(dlg.OpenRecordingOutputs("wav")) << "no output outside a recording";
        m_view->MovieCalls("<invoke name=\"RecStart\" returntype=\"xml\"><arguments/></invoke>");
        EXPECT_EQ(dlg.Recorder().GetState(), CAudioPlayRec::Recording);
        EXPECT_EQ(waves.openIn, 1);
        // Lets 600 ms of capture run before the stop.
        m_loop.RunFor(600);
        m_view->MovieCalls("<invoke name=\"RecStop\" returntype=\"xml\"><arguments/></invoke>");
        // The stop ends asynchronously; 2 s of loop time lets the recorder return to Ready and
        // close the input.
        m_loop.RunFor(2000);
        EXPECT_EQ(dlg.Recorder().GetState(), CAudioPlayRec::Ready);
        EXPECT_EQ(waves.openIn, 0);
        std::string wav = CAudioPlayRec::RecordingPath("test.wav");
        FILE* file = std::fopen(wav.c_str(), "rb");
        ASSERT_NE(file, nullptr) << wav;
        std::fseek(file, 0, SEEK_END);
        // A WAV header alone is 44 bytes, so a larger file holds samples.
        EXPECT_GT(std::ftell(file), 44L) << "no samples in the recording";
        std::fclose(file);
        m_view->MovieCalls("<invoke name=\"PlayLuYin\" returntype=\"xml\"><arguments/></invoke>");
        EXPECT_EQ(dlg.Recorder().GetState(), CAudioPlayRec::Playing);
        m_loop.RunFor(5000);
        EXPECT_FALSE(waves.played.empty());
        m_window->EndModal(IDOK);
    });
}

TEST_F(DialogTest, ANewRecordingWhoseMp3FailsLeavesNoOlderMp3ForTheUpload) {
    testing::CSimWaveDevices waves;
    testing::CFakeMixer mixer;
    mixer.mixers = {testing::CFakeMixer::Standard()};
    testing::CUploadSinkFake sink;
    setenv("VEXA_UPLOAD_HOST", sink.HostPort().c_str(), 1);
    // Proxy variables are removed so that the upload goes straight to the local sink.
    for (const char* proxy : {"http_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
    const std::string mp3 = CAudioPlayRec::RecordingPath("test.mp3");
    auto makeOldMp3 = [&] {
        // The ASSERT inside the lambda only leaves the lambda, not the test.
        FILE* file = std::fopen(mp3.c_str(), "wb");
        ASSERT_NE(file, nullptr) << mp3;
        std::fputs("an older recording", file);
        std::fclose(file);
    };
    auto exists = [&] { return access(mp3.c_str(), F_OK) == 0; };
    RunDialog([&](CMireloDlg& dlg) {
        makeOldMp3();
        // No encoder library here: the MP3 cannot be set up, the WAV is recorded alone.
        m_view->MovieCalls("<invoke name=\"RecStart\" returntype=\"xml\"><arguments/></invoke>");
        ASSERT_EQ(dlg.Recorder().GetState(), CAudioPlayRec::Recording);
        std::vector<std::string> texts = m_boxes.Texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Error loading lame_enc.DLL"), texts.end());
        // Starting a recording removes the older MP3, so a failed encoder cannot leave a stale
        // file for the upload.
        EXPECT_FALSE(exists()) << "the previous recording's MP3 is still there";
        // A second "RecStart" during the capture changes nothing, a file there included.
        makeOldMp3();
        // A second RecStart during the capture neither restarts nor deletes anything.
        m_view->MovieCalls("<invoke name=\"RecStart\" returntype=\"xml\"><arguments/></invoke>");
        EXPECT_TRUE(exists());
        // The next recording fails its MP3 the same way: the upload after it sends no file.
        for (const char* command : {"RecStop", "RecStart", "RecStop"}) {
            m_view->MovieCalls(std::string("<invoke name=\"") + command +
                               "\" returntype=\"xml\"><arguments/></invoke>");
            if (std::string(command) == "RecStart") {
                EXPECT_FALSE(exists());
            }
            m_loop.RunFor(2000);
        }
        m_view->MovieCalls(
            "<invoke name=\"RecUpload\" returntype=\"xml\"><arguments><array><property "
            "id=\"0\"><string>7</string></property><property id=\"1\"><string>12</string>"
            "</property></array></arguments></invoke>");
        // Waits up to about 10 s for the upload's end to call UPOK, running posted work after
        // every wait.
        for (int i = 0; i < 100 && m_view->calls.empty(); ++i) {
            m_loop.WaitForPosts(100);
            m_loop.RunPending();
        }
        ASSERT_EQ(m_view->calls.size(), 1u) << "no UPOK";
        m_window->EndModal(IDOK);
    });
    // Unset here, since TearDown does not unset it.
    unsetenv("VEXA_UPLOAD_HOST");
    std::vector<testing::CUploadSinkFake::Received> got = sink.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Field("uid"), "7");
    EXPECT_EQ(got[0].Field("tid"), "12");
    // A multipart file part carries "filename=", so its absence means the upload carried fields
    // only.
    EXPECT_EQ(got[0].body.find("filename="), std::string::npos) << "a file went with the upload";
}

}  // namespace
}  // namespace vexa
