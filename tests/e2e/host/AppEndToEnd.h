// The fixture of the program's end-to-end tests, on the X display they run under (xvfb-run):
// the real program against a loopback content site and upload sink, playing a test movie of
// our own.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/mp3/Mp3TestSupport.h"
#include "tests/fakes/CFakeContentSite.h"
#include "tests/fakes/CUploadSinkFake.h"

extern char** environ;

// What the close box does: asks the window to close with WM_DELETE_WINDOW (XCloseRequest.cpp).
bool SendCloseRequest(const std::string& windowId);

namespace vexa::e2e {

using vexa::testing::CFakeContentSite;
using vexa::testing::CUploadSinkFake;
using Clock = std::chrono::steady_clock;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct Report {
    int seq;
    std::string name;
    std::string value;  // "null" or "s:" + text
};

// The movie's reports, in the order it sent them.
inline std::vector<Report> Reports(const CFakeContentSite& site) {
    static const std::regex pattern("^/e2e/r/([0-9]+)-([A-Za-z_]+)-([0-9a-f]*)\\.txt$");
    std::map<int, Report> bySeq;
    for (const std::string& path : site.Paths()) {
        std::smatch m;
        if (std::regex_match(path, m, pattern)) {
            int seq = std::stoi(m[1]);
            bySeq[seq] = Report{seq, m[2], FromHex(m[3])};
        }
    }
    std::vector<Report> out;
    out.reserve(bySeq.size());
    for (auto& [seq, report] : bySeq) out.push_back(report);
    return out;
}

inline std::vector<std::string> ValuesOf(const std::vector<Report>& reports,
                                         const std::string& name) {
    std::vector<std::string> values;
    for (const Report& r : reports)
        if (r.name == name) values.push_back(r.value);
    return values;
}

template <typename Pred>
inline bool WaitFor(Pred pred, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pred();
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool ok = false;
};

// The window a visible window of the program is transient for (0 for a top-level window).
inline unsigned long TransientFor(const std::string& id) {
    std::string out = Shell("xprop -id " + id + " WM_TRANSIENT_FOR 2>/dev/null");
    std::smatch m;
    static const std::regex owner("window id # (0x[0-9a-fA-F]+)");
    return std::regex_search(out, m, owner) ? std::stoul(m[1], nullptr, 16) : 0;
}

inline std::vector<std::string> ProgramWindows() {
    std::string out = Shell("xdotool search --onlyvisible --class '^vexa$' 2>/dev/null");
    std::istringstream lines(out);
    std::vector<std::string> ids;
    std::string id;
    while (std::getline(lines, id))
        if (!id.empty()) ids.push_back(id);
    return ids;
}

// The program's main window: the last visible window of its class that is no message box.
inline std::string MainWindowId() {
    std::string last;
    for (const std::string& id : ProgramWindows())
        if (TransientFor(id) == 0) last = id;
    return last;
}

// The program's message boxes: its windows transient for another.
inline std::vector<std::string> MessageBoxWindows() {
    std::vector<std::string> boxes;
    for (const std::string& id : ProgramWindows())
        if (TransientFor(id) != 0) boxes.push_back(id);
    return boxes;
}

inline Geometry WindowGeometry(const std::string& id) {
    Geometry g;
    if (id.empty()) return g;
    std::string out = Shell("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
    std::smatch m;
    static const std::regex x("X=(-?[0-9]+)"), y("Y=(-?[0-9]+)"), w("WIDTH=([0-9]+)"),
        h("HEIGHT=([0-9]+)");
    if (!std::regex_search(out, m, x)) return g;
    g.x = std::stoi(m[1]);
    std::regex_search(out, m, y);
    g.y = std::stoi(m[1]);
    std::regex_search(out, m, w);
    g.width = std::stoi(m[1]);
    std::regex_search(out, m, h);
    g.height = std::stoi(m[1]);
    g.ok = true;
    return g;
}

// The share of the screen's pixels in the test movie's background green.
inline double GreenShare(const std::string& png) {
    std::string out = Shell("convert '" + png +
                            "' -fuzz 6% -fill white -opaque '#2E7D32' -fill black +opaque white "
                            "-colorspace Gray -format '%[fx:mean]' info: 2>/dev/null");
    return out.empty() ? -1.0 : std::atof(out.c_str());
}

// How many pixels of the screenshot are exactly the given colour.
inline long PixelsOf(const std::string& png, const std::string& colour) {
    std::string out = Shell("convert '" + png + "' -alpha off -fill black +opaque '" + colour +
                            "' -fill white -opaque '" + colour +
                            "' -colorspace Gray -format '%[fx:mean*w*h]' info: 2>/dev/null");
    return out.empty() ? -1 : std::lround(std::atof(out.c_str()));
}

inline int ColourCount(const std::string& png) {
    std::string out = Shell("convert '" + png + "' -format '%k' info: 2>/dev/null");
    return out.empty() ? 0 : std::atoi(out.c_str());
}

// "WxH+X+Y" for ImageMagick's -crop.
inline std::string CropOf(int x, int y, int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
}

// The crop of the screenshot with its dark pixels in black and all else in white. The
// toolkit draws text in a dark grey: with toolkitText, pure black (an empty web view) is left
// out.
inline std::string InkOf(const std::string& png, const std::string& crop, bool toolkitText) {
    return "convert '" + png + "' -crop " + crop + " +repage " +
           (toolkitText ? "-fill white -opaque black " : "") + "-colorspace Gray -threshold 50% ";
}

inline int DarkPixels(const std::string& png, const std::string& crop, bool toolkitText = false) {
    std::string out = Shell(InkOf(png, crop, toolkitText) +
                            "-format '%[fx:int(w*h*(1-mean)+0.5)]' info: 2>/dev/null");
    return out.empty() ? -1 : std::atoi(out.c_str());
}

// Of the dark pixels' bounding box inside the crop, the share of its darkest row. A row of
// missing-glyph boxes has their top and bottom edges nearly all dark (about 0.9); the strokes of
// real Chinese glyphs leave every row well below that.
inline double DarkestRowShare(const std::string& png, const std::string& crop) {
    std::string out = Shell(InkOf(png, crop, true) +
                            "-negate -trim +repage -negate -scale '1x!' "
                            "-format '%[fx:1-minima]' info: 2>/dev/null");
    return out.empty() ? -1.0 : std::atof(out.c_str());
}

// Where the test movie's 970 x 607 stage is on the screen: the player paints its letterbox in
// the stage's green too, so the green area is the player, and the stage sits in its middle at
// the scale that shows all of it.
struct Stage {
    double x = 0, y = 0, scale = 0;
    bool ok = false;
};
inline Stage StageOnScreen(const std::string& png) {
    Stage stage;
    // The green in black, all else in white, in a white frame: the bounding box of what is not
    // white is the player's.
    std::string out = Shell("convert '" + png +
                            "' -fuzz 6% -fill magenta -opaque '#2E7D32' -fill white +opaque "
                            "magenta -fill black -opaque magenta -bordercolor white -border 1 "
                            "-format '%@' info: 2>/dev/null");
    std::smatch m;
    static const std::regex box("^([0-9]+)x([0-9]+)\\+([0-9]+)\\+([0-9]+)");
    if (!std::regex_search(out, m, box)) return stage;
    double width = std::stod(m[1]), height = std::stod(m[2]);
    stage.scale = std::min(width / 970, height / 607);
    stage.x = std::stod(m[3]) - 1 + (width - 970 * stage.scale) / 2;
    stage.y = std::stod(m[4]) - 1 + (height - 607 * stage.scale) / 2;
    stage.ok = stage.scale > 0;
    return stage;
}

// Processes whose environment carries the marker (the program and every process it started).
inline std::vector<int> MarkedProcesses(const std::string& marker) {
    std::vector<int> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent* entry = readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::string env = ReadFile("/proc/" + std::to_string(pid) + "/environ");
        if (env.find(marker) != std::string::npos) pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

class AppEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        char pattern[] = "/tmp/vexa-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_dataFolder = m_dir + "/appdata/quinbery/lm";
        m_marker = "VEXA_E2E_MARKER=" + m_dir;
        m_movie = ReadFile(VEXA_E2E_MOVIE);
        ASSERT_FALSE(m_movie.empty());
        m_site.SetFile("/vexa.xml",
                       "<?xml version=\"1.0\"?><config><DelMod><snd>1</snd></DelMod></config>");
        m_site.SetFile("/vexa.swf", m_movie);
        ASSERT_TRUE(m_site.Start());
    }

    void TearDown() override {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int pid : MarkedProcesses(m_marker)) kill(pid, SIGKILL);
        m_site.Stop();
        if (!m_dir.empty() && ::testing::Test::HasFailure() == false)
            Shell("rm -rf '" + m_dir + "'");
    }

    void Launch() {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string var = *e;
            for (const char* drop :
                 {"APPDATA=", "XDG_STATE_HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "LANG=",
                  "LC_ALL=", "G_MESSAGES_DEBUG=", "VEXA_CONTENT_SITE=", "VEXA_UPLOAD_HOST=",
                  "ALSA_CONFIG_PATH=", "GST_PLUGIN_FEATURE_RANK="})
                if (var.rfind(drop, 0) == 0) var.clear();
            if (!var.empty()) env.push_back(var);
        }
        env.push_back("APPDATA=" + m_dir + "/appdata");
        env.push_back("XDG_STATE_HOME=" + m_dir + "/state");
        env.push_back("XDG_DATA_HOME=" + m_dir + "/data");
        // The locale whose language name Ruffle rejects: the host must cope with it.
        env.push_back("LANG=C.UTF-8");
        env.push_back("G_MESSAGES_DEBUG=vexa");
        env.push_back("VEXA_CONTENT_SITE=" + m_site.BaseUrl());
        env.push_back("VEXA_UPLOAD_HOST=" +
                      (m_uploadHost.empty() ? m_sink.HostPort() : m_uploadHost));
        env.push_back(m_marker);
        for (const std::string& var : m_extraEnv) env.push_back(var);
        std::vector<char*> envp;
        envp.reserve(env.size() + 1);
        for (std::string& var : env) envp.push_back(var.data());
        envp.push_back(nullptr);
        m_log = m_dir + "/vexa.log";
        m_started = Clock::now();
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            FILE* log = std::fopen(m_log.c_str(), "w");
            if (log != nullptr) {
                dup2(fileno(log), 1);
                dup2(fileno(log), 2);
            }
            if (chdir(m_dir.c_str()) != 0) _exit(126);
            char* argv[] = {const_cast<char*>(VEXA_E2E_PROGRAM), nullptr};
            execve(VEXA_E2E_PROGRAM, argv, envp.data());
            _exit(127);
        }
    }

    bool WaitForReport(const std::string& name, size_t count, int timeoutMs) {
        return WaitFor([&] { return ValuesOf(Reports(m_site), name).size() >= count; }, timeoutMs);
    }

    // The program's exit status, or -1 when it is still running after timeoutMs.
    int WaitForExit(int timeoutMs) {
        int status = 0;
        bool ended = WaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs);
        if (!ended) return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::vector<std::string> TraceLines() {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(m_log));
        std::string line;
        static const std::regex trace("vexa-DEBUG: [0-9:.]+: (.*)$");
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, trace)) lines.push_back(m[1]);
        }
        return lines;
    }

    // Index of the first trace line starting with prefix, -1 when there is none.
    int TraceIndex(const std::string& prefix) {
        std::vector<std::string> lines = TraceLines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }

    std::string Screenshot(const std::string& name) {
        std::string png = std::string(VEXA_E2E_SCREENSHOT_DIR) + "/" + name + ".png";
        Shell("import -window root '" + png + "' 2>/dev/null");
        return png;
    }

    CFakeContentSite m_site;
    CUploadSinkFake m_sink;
    std::string m_dir, m_dataFolder, m_marker, m_movie, m_log;
    std::string m_uploadHost;  // the sink's when empty
    std::vector<std::string> m_extraEnv;
    pid_t m_pid = -1;
    Clock::time_point m_started;
};

// A content site that accepts and never answers (a captive portal, a firewall that drops),
// with the lesson of an earlier run in the data folder.
class SilentSiteEndToEnd : public AppEndToEnd {
  protected:
    void SetUp() override {
        AppEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        Shell("mkdir -p '" + m_dataFolder + "'");
        std::ofstream(m_dataFolder + "/vexa.xml")
            << "<?xml version=\"1.0\"?><config><DelMod><snd>1</snd></DelMod></config>";
        std::ofstream(m_dataFolder + "/VerDel.Dat")
            << "<?xml version=\"1.0\"?><root><snd>1</snd></root>";
        std::ofstream(m_dataFolder + "/vexa.swf", std::ios::binary) << m_movie;
        m_site.SetSilent(true);
    }

    // Milliseconds from the launch until the trace line starting with prefix appeared; -1 when
    // it did not within timeoutMs.
    long long MsUntilTrace(const std::string& prefix, int timeoutMs) {
        if (!WaitFor([&] { return TraceIndex(prefix) != -1; }, timeoutMs)) return -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_started)
            .count();
    }
};

#if defined(VEXA_E2E_PACED_MODULE) && defined(VEXA_E2E_PACED_CONFIG_TOOL)

// The voice exercise with the paced test device as the microphone and speaker: the device
// "hears" a spoken sentence and keeps what is played to it.
class VoiceEndToEnd : public AppEndToEnd {
  protected:
    void SetUp() override {
        AppEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        m_speech = m_dir + "/speech.raw";
        m_played = m_dir + "/played.raw";
        std::string wav = m_dir + "/speech.wav";
        std::string make = "espeak-ng -s 130 -w '" + wav +
                           "' 'Apple. I can say apple! The little fox jumps over the lazy dog. "
                           "One, two, three, four, five.' && sox '" +
                           wav + "' -t raw -e signed-integer -b 16 -c 1 -r 22050 '" + m_speech +
                           "' && sh '" VEXA_E2E_PACED_CONFIG_TOOL "' '" + m_dir +
                           "/asound.conf' '" VEXA_E2E_PACED_MODULE "' '" + m_speech + "' '" +
                           m_played + "'";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        m_extraEnv.push_back("ALSA_CONFIG_PATH=" + m_dir + "/asound.conf");
        // The web view's own audio (the player's silent output) would open the same device,
        // directly or through OpenAL, and truncate what it keeps: GStreamer gets no usable sink.
        m_extraEnv.push_back(
            "GST_PLUGIN_FEATURE_RANK=alsasink:NONE,openalsink:NONE,pulsesink:NONE,"
            "jackaudiosink:NONE,oss4sink:NONE,osssink:NONE");
        m_site.SetFile("/e2e/mode.xml", "<voice/>");
        m_recordings = m_dir + "/state/quinbery/";
    }

    // When the trace line starting with prefix was written, in milliseconds of the day; -1 when
    // there is none.
    double TraceTimeMs(const std::string& prefix) {
        std::istringstream in(ReadFile(m_log));
        std::string line;
        static const std::regex trace("vexa-DEBUG: ([0-9]+):([0-9]+):([0-9.]+): (.*)$");
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, trace) && m[4].str().rfind(prefix, 0) == 0)
                return ((std::stod(m[1]) * 60 + std::stod(m[2])) * 60 + std::stod(m[3])) * 1000;
        }
        return -1;
    }

    // The recorded length less the time between "RecStart" and "RecStop", in milliseconds.
    double RecordedLessCalls(size_t samples) {
        double start = TraceTimeMs("recorder: start"), stop = TraceTimeMs("recorder: stop");
        EXPECT_GE(start, 0);
        EXPECT_GE(stop, start);
        double recorded = samples * 1000.0 / 22050;
        std::printf("e2e: recorded %.1f ms for %.1f ms between RecStart and RecStop: %+.1f ms\n",
                    recorded, stop - start, recorded - (stop - start));
        return recorded - (stop - start);
    }

    std::vector<std::int16_t> Samples(const std::string& rawPath) {
        std::string bytes = ReadFile(rawPath);
        std::vector<std::int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    std::string m_speech, m_played, m_recordings;
};

#endif

}  // namespace vexa::e2e
