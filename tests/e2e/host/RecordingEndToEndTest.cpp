// A lesson that records from its first frame and stops by its own 3 s timer: the WAV holds the
// time between "RecStart" and "RecStop", whether the content site answers at once or holds the
// configuration 4 s (the movie then comes to a player that has waited that long). The movie is
// FirstFrameRecording.hx; the microphone is the paced test device.
#include "tests/e2e/host/AppEndToEnd.h"

namespace vexa::e2e {
namespace {

#if defined(VEXA_E2E_PACED_MODULE) && defined(VEXA_E2E_PACED_CONFIG_TOOL)

class RecordingEndToEnd : public VoiceEndToEnd {
  protected:
    void SetUp() override {
        VoiceEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        std::string movie = ReadFile(std::string(VEXA_E2E_MOVIE_DIR) + "/FirstFrameRecording.swf");
        ASSERT_FALSE(movie.empty());
        m_site.SetFile("/vexa.swf", movie);
        m_site.SetFile("/e2e/close.xml", "<wait/>");
    }

    // Ten starts; each recording's length less the time between the calls, in ms.
    std::vector<double> TenRecordings() {
        std::vector<double> offsets;
        for (int run = 0; run < 10; ++run) {
            m_site.ClearLog();
            std::remove((m_recordings + "test.wav").c_str());
            Launch();
            if (!WaitForReport("stopped", 1, 90000)) {
                ADD_FAILURE() << "run " << run << ": the movie did not stop; log:\n"
                              << ReadFile(m_log);
                return offsets;
            }
            m_site.SetFile("/e2e/close.xml", "<go/>");
            EXPECT_EQ(WaitForExit(30000), 0) << ReadFile(m_log);
            m_site.SetFile("/e2e/close.xml", "<wait/>");
            std::vector<std::int16_t> recorded =
                vexa::testing::ReadWavSamples(m_recordings + "test.wav");
            double offset = RecordedLessCalls(recorded.size());
            EXPECT_GE(offset, -30) << "run " << run;
            EXPECT_LE(offset, 150) << "run " << run;
            offsets.push_back(offset);
        }
        return offsets;
    }

    static std::string Line(const std::vector<double>& offsets) {
        std::string line;
        char one[32];
        for (double offset : offsets) {
            std::snprintf(one, sizeof one, " %+.0f", offset);
            line += one;
        }
        return line;
    }
};

TEST_F(RecordingEndToEnd, TheRecordingHoldsTheTimeBetweenTheCalls) {
    std::vector<double> answering = TenRecordings();
    m_site.SetDelay("/vexa.xml", 4000);
    std::vector<double> slow = TenRecordings();
    std::printf("e2e: recorded less the time between RecStart and RecStop, ms; site answers:%s\n",
                Line(answering).c_str());
    std::printf("e2e: the same, site 4 s slow:%s\n", Line(slow).c_str());
}

// Every call reaches the host, whatever its name; the host decides by the name's text.
TEST_F(RecordingEndToEnd, EveryCallReachesTheHostWhichDecidesByItsName) {
    m_site.SetFile("/vexa.swf", ReadFile(std::string(VEXA_E2E_MOVIE_DIR) + "/BridgeCalls.swf"));
    Launch();
    ASSERT_TRUE(WaitForReport("calls", 1, 90000)) << ReadFile(m_log);
    m_site.SetFile("/e2e/close.xml", "<go/>");
    EXPECT_EQ(WaitForExit(30000), 0) << ReadFile(m_log);
    std::vector<Report> reports = Reports(m_site);
    EXPECT_EQ(ValuesOf(reports, "hello"), std::vector<std::string>{"null"});
    EXPECT_EQ(ValuesOf(reports, "getWelcome"), std::vector<std::string>{"s:client"});
    EXPECT_EQ(ValuesOf(reports, "old_getWelcome"), std::vector<std::string>{"s:client"});
    EXPECT_EQ(ValuesOf(reports, "xRecStart"), std::vector<std::string>{"null"});
    // "hello" reached the host with its argument, and is no command.
    EXPECT_NE(TraceIndex("movie: call <invoke name=\"hello\" returntype=\"xml\"><arguments>"
                         "<string>arg</string>"),
              -1)
        << ReadFile(m_log);
    // The web engine was given no audio sink here: the run log says so, and what to install.
    EXPECT_NE(ReadFile(m_recordings + "RunLog.log").find("no audio output"), std::string::npos);
    // "xRecStart" recorded until "RecStop", about a second.
    std::vector<std::int16_t> recorded = vexa::testing::ReadWavSamples(m_recordings + "test.wav");
    EXPECT_GT(recorded.size(), 22050u * 8 / 10);
    EXPECT_LT(recorded.size(), 22050u * 2);
}

#endif

}  // namespace
}  // namespace vexa::e2e
