/*
 * Tests the start-up upkeep. It fetches the module configuration from a fake content site,
 * compares each module's version with the records in VerDel.Dat, and deletes the folders of new or
 * changed modules. Each test builds a data folder under a temporary root and scripts what the site
 * answers. It then drives PurgeChangedModules, or its pieces DownloadConfiguration,
 * StartConfigurationDownload and ApplyConfiguration. Results are checked through the folder
 * listing, the parsed records, the run log and the boxes that m_boxes records.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/ContentUpkeep.h"
#include "server/CLog.h"
#include "server/DownloadHelpers.h"
#include "tests/app/upkeep/UpkeepTestSupport.h"
#include "tests/fakes/CFakeContentSite.h"
#include "tests/fakes/CRecordingMessageBox.h"
#include "tests/server/download/TempFolder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using testing::CFakeContentSite;
using testing::CRecordingMessageBox;
using testing::CScopedEnv;
using testing::CTempFolder;
using testing::Listing;
using testing::ReadFile;
using testing::ReadRecords;
using testing::Records;
using testing::WriteFile;

// The exact box text expected whenever no usable configuration can be opened; tests compare it
// byte for byte with what m_boxes recorded.
const char kConfigFailed[] = "打开资源更新文件失败！";

// Wraps module elements in a configuration's DelMod, so Config("<a>3</a>") lists module a at
// version 3; the stored local copy is expected to equal this same string.
std::string Config(const std::string& modules) {
    return "<?xml version=\"1.0\"?><config><title>lesson</title><DelMod>" + modules +
           "</DelMod></config>";
}

class PurgeChangedModulesTest : public ::testing::Test {
  protected:
    // Both spellings of no_proxy are set so the loopback site is reached directly, and the state
    // home is moved under the temporary root. A site that fails to start aborts the test before
    // any folder is made.
    void SetUp() override {
        m_env.Set("no_proxy", "127.0.0.1,localhost");
        m_env.Set("NO_PROXY", "127.0.0.1,localhost");
        m_env.Set("XDG_STATE_HOME", m_root / "state");
        ASSERT_TRUE(m_site.Start());
        m_data = m_root / "quinbery/lm";
        // The server creates its document root before the upkeep runs.
        CreateDirectoryTree(m_data.c_str());
    }
    // Passes the site explicitly; the first test instead uses the one-argument form, which takes
    // the site from VEXA_CONTENT_SITE.
    bool Purge() { return PurgeChangedModules(m_data, m_site.BaseUrl()); }
    std::string Data(const std::string& name) const { return m_data + "/" + name; }
    // Each module gets a nested image and a sound file whose contents are the module's own name,
    // so a surviving folder can be identified by reading p.png.
    void MakeModule(const std::string& name) {
        fs::create_directories(Data(name) + "/img");
        WriteFile(Data(name) + "/img/p.png", name);
        WriteFile(Data(name) + "/" + name + ".mp3", name);
    }
    // One element per module inside root, e.g. WriteRecord("<a>3</a>") records module a at version
    // 3.
    void WriteRecord(const std::string& records) {
        WriteFile(Data("VerDel.Dat"), "<?xml version=\"1.0\"?><root>" + records + "</root>");
    }

    // Members are destroyed in reverse order, so the temporary root goes first and the environment
    // is restored last.
    CScopedEnv m_env;
    CRecordingMessageBox m_boxes;
    CFakeContentSite m_site;
    CTempFolder m_root;
    std::string m_data;
};

// With no record file, the whole data folder is cleared, including the INDEX.HTML the server
// fetched. Only the downloaded configuration and a record built from it remain, and c's empty
// version is recorded as an empty string. The second half shows that the stored copy carries a
// later start while the site is down, with no box.
TEST_F(PurgeChangedModulesTest, FirstStartWipesTheFreshFolderButTheConfigurationForAnOfflineStart) {
    m_site.SetFile("/vexa.xml", Config("<a>3</a><b>5</b><c></c>"));
    WriteFile(Data("INDEX.HTML"), "fetched by the server meanwhile");
    MakeModule("a");
    m_env.Set("VEXA_CONTENT_SITE", m_site.BaseUrl());

    EXPECT_TRUE(PurgeChangedModules(m_data));

    EXPECT_EQ(m_site.Paths(), std::vector<std::string>{"/vexa.xml"});
    EXPECT_TRUE(fs::is_directory(m_data));
    EXPECT_EQ(Listing(m_data), "VerDel.Dat,vexa.xml");
    EXPECT_EQ(ReadRecords(Data("VerDel.Dat")), (Records{{"a", "3"}, {"b", "5"}, {"c", ""}}));
    EXPECT_TRUE(m_boxes.All().empty());

    // The next start, with the site down, goes on with that copy.
    m_site.Stop();
    EXPECT_TRUE(PurgeChangedModules(m_data));
    EXPECT_EQ(ReadFile(Data("vexa.xml")), Config("<a>3</a><b>5</b><c></c>"));
    EXPECT_TRUE(m_boxes.All().empty());
}

// Trace: the records say z=1, a=3, b=4, d=7 and the site lists a=3, b=5, c=1.0, d=7. a and d match
// and keep their folders. b differs and c is new, so both lose theirs. z, absent from the
// configuration, is left alone, and non-module files such as vexa.swf stay.
TEST_F(PurgeChangedModulesTest, OnlyNewAndChangedModulesLoseTheirFolders) {
    m_site.SetFile("/vexa.xml", Config("<a>3</a><b>5</b><c>1.0</c><d>7</d>"));
    WriteRecord("<z>1</z><a>3</a><b>4</b><d>7</d>");
    for (const char* m : {"a", "b", "c", "d", "z"}) MakeModule(m);
    WriteFile(Data("vexa.swf"), "movie");

    EXPECT_TRUE(Purge());

    EXPECT_EQ(Listing(m_data), "VerDel.Dat,a,d,vexa.swf,vexa.xml,z");
    EXPECT_EQ(ReadFile(Data("a/img/p.png")), "a");
    EXPECT_EQ(ReadFile(Data("vexa.xml")), Config("<a>3</a><b>5</b><c>1.0</c><d>7</d>"));
    // b changed in place, c appended; z, no longer listed, keeps its record and its folder.
    EXPECT_EQ(ReadRecords(Data("VerDel.Dat")),
              (Records{{"z", "1"}, {"a", "3"}, {"b", "5"}, {"d", "7"}, {"c", "1.0"}}));

    // A second start with nothing changed deletes nothing.
    MakeModule("b");
    // b and c are recreated; since the records now match the configuration, the second purge
    // leaves every folder and the record order unchanged.
    MakeModule("c");
    EXPECT_TRUE(Purge());
    EXPECT_EQ(Listing(m_data), "VerDel.Dat,a,b,c,d,vexa.swf,vexa.xml,z");
    EXPECT_EQ(ReadRecords(Data("VerDel.Dat")),
              (Records{{"z", "1"}, {"a", "3"}, {"b", "5"}, {"d", "7"}, {"c", "1.0"}}));
}

// The trailing space makes "v1 " differ from "v1", and c's two multibyte versions differ, so a and
// c lose their folders while b, identical byte for byte, keeps its own. The records take the
// site's values exactly, space included.
TEST_F(PurgeChangedModulesTest, VersionsAreComparedByteForByte) {
    m_site.SetFile("/vexa.xml", Config("<a>v1 </a><b>第二版</b><c>第二版</c>"));
    WriteRecord("<a>v1</a><b>第二版</b><c>第一版</c>");
    for (const char* m : {"a", "b", "c"}) MakeModule(m);

    EXPECT_TRUE(Purge());

    EXPECT_EQ(Listing(m_data), "VerDel.Dat,b,vexa.xml");
    EXPECT_EQ(ReadRecords(Data("VerDel.Dat")),
              (Records{{"a", "v1 "}, {"b", "第二版"}, {"c", "第二版"}}));
}

// Every answer comes with a success status but is not XML, lacks a module list, is empty or is
// broken. DownloadConfiguration must therefore report kNotStored and keep the old local copy, and
// the purge then runs on that copy, whose version matches, deleting nothing.
TEST_F(PurgeChangedModulesTest, AnAnswerThatIsNoConfigurationCountsAsAFailedDownload) {
    WriteFile(Data("vexa.xml"), Config("<a>3</a>"));
    WriteRecord("<a>3</a>");
    MakeModule("a");
    // A captive portal's page, a proxy's error, an empty or broken body, all answered with 200.
    for (const char* answer :
         {"<html><body>Log in to the hotel network</body></html>",
          "<?xml version=\"1.0\"?><config><other/></config>", "", "\x89PNG garbage <config>"}) {
        m_site.SetFile("/vexa.xml", answer);
        EXPECT_EQ(DownloadConfiguration(m_data, m_site.BaseUrl()), DownloadResult::kNotStored)
            << answer;
        EXPECT_TRUE(Purge()) << answer;
        EXPECT_EQ(Listing(m_data), "VerDel.Dat,a,vexa.xml") << answer;
        EXPECT_EQ(ReadFile(Data("vexa.xml")), Config("<a>3</a>"));
    }
    EXPECT_TRUE(m_boxes.All().empty());
    // The log must name the reason for a missing module list and for a malformed document.
    std::string log = ReadFile(CLog::LogPath());
    EXPECT_NE(log.find("configuration from the content site was not used: it lists no modules"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("not used: not a well-formed XML document"), std::string::npos) << log;

    // A local copy without a module list still clears the folder; the old records stay.
    m_site.SetNotFound("/vexa.xml");
    // With the site answering not found, the local copy without DelMod is used; it lists no
    // modules, so every module folder goes, yet the records keep a=3 and b=4 untouched.
    WriteFile(Data("vexa.xml"), "<?xml version=\"1.0\"?><config><other/></config>");
    WriteRecord("<a>3</a><b>4</b>");
    EXPECT_TRUE(Purge());
    EXPECT_EQ(Listing(m_data), "VerDel.Dat,vexa.xml");
    EXPECT_EQ(ReadRecords(Data("VerDel.Dat")), (Records{{"a", "3"}, {"b", "4"}}));
}

// The record is cut off mid-element and is treated like a missing one: the folder is cleared and a
// fresh record holding only a=3 is written.
TEST_F(PurgeChangedModulesTest, UnreadableRecordCountsAsAFirstStart) {
    m_site.SetFile("/vexa.xml", Config("<a>3</a>"));
    WriteFile(Data("VerDel.Dat"), "<?xml version=\"1.0\"?><root><a>3</a><b>");
    MakeModule("a");

    EXPECT_TRUE(Purge());

    EXPECT_EQ(Listing(m_data), "VerDel.Dat,vexa.xml");
    EXPECT_EQ(ReadRecords(Data("VerDel.Dat")), (Records{{"a", "3"}}));
}

// The site's answer is cut short, so the local copy listing a=2 is used; the record says 1, so a's
// folder goes, the record becomes 2, and no box appears.
TEST_F(PurgeChangedModulesTest, FailedDownloadFallsBackOnTheLocalCopy) {
    m_site.SetShortBody("/vexa.xml", "<config>", 4096);
    WriteFile(Data("vexa.xml"), Config("<a>2</a>"));
    WriteRecord("<a>1</a>");
    MakeModule("a");

    EXPECT_TRUE(Purge());

    EXPECT_EQ(ReadFile(Data("vexa.xml")), Config("<a>2</a>"));
    EXPECT_FALSE(fs::exists(Data("a")));
    EXPECT_EQ(ReadRecords(Data("VerDel.Dat")), (Records{{"a", "2"}}));
    EXPECT_TRUE(m_boxes.All().empty());
}

// The start-up's download on a worker: its outcome reaches the caller and the site's memory,
// and only a copy that opens counts as one to go on with.
TEST_F(PurgeChangedModulesTest, ConfigurationDownloadOnAWorkerTellsWhetherTheSiteAnswered) {
    // The outage object is shared with the worker, which marks it when the site does not answer;
    // the lambda blocks on a promise the worker's callback fulfils, giving one result per call.
    auto outage = std::make_shared<CSiteOutage>();
    auto download = [&] {
        auto done = std::make_shared<std::promise<DownloadResult>>();
        std::future<DownloadResult> result = done->get_future();
        EXPECT_TRUE(StartConfigurationDownload(m_data, m_site.BaseUrl(), outage,
                                               [done](DownloadResult r) { done->set_value(r); }));
        return result.get();
    };
    m_site.SetFile("/vexa.xml", Config("<a>1</a>"));
    EXPECT_FALSE(HasLocalConfiguration(m_data));
    EXPECT_EQ(download(), DownloadResult::kStored);
    EXPECT_TRUE(HasLocalConfiguration(m_data));
    EXPECT_FALSE(fs::exists(Data("VerDel.Dat"))) << "the download alone purges nothing";

    // With the site stopped the result is kNoAnswer and the outage is marked, while the earlier
    // copy stays untouched; ApplyConfiguration then works from that copy alone and writes a=1.
    m_site.Stop();
    EXPECT_EQ(download(), DownloadResult::kNoAnswer);
    EXPECT_TRUE(outage->IsDown());
    EXPECT_EQ(ReadFile(Data("vexa.xml")), Config("<a>1</a>"));
    EXPECT_TRUE(ApplyConfiguration(m_data));
    EXPECT_EQ(ReadRecords(Data("VerDel.Dat")), (Records{{"a", "1"}}));

    WriteFile(Data("vexa.xml"), "<config><DelMod>");
    EXPECT_FALSE(HasLocalConfiguration(m_data)) << "a broken copy is waited for like none";
}

// With no site copy and no local copy, the purge returns false and shows exactly one box, with
// kConfigFailed and an empty caption. Neither the records nor the module folder is touched.
TEST_F(PurgeChangedModulesTest, ConfigurationThatCannotBeOpenedStopsWithTheMessage) {
    m_site.SetNotFound("/vexa.xml");
    WriteRecord("<a>1</a>");
    MakeModule("a");

    EXPECT_FALSE(Purge());
    ASSERT_EQ(m_boxes.All().size(), 1u);
    EXPECT_EQ(m_boxes.All()[0].text, kConfigFailed);
    EXPECT_EQ(m_boxes.All()[0].caption, "");
    EXPECT_EQ(Listing(m_data), "VerDel.Dat,a");

    // A copy that is there but not well-formed fails the same way.
    m_boxes.Clear();
    WriteFile(Data("vexa.xml"), "<config><DelMod>");
    EXPECT_FALSE(Purge());
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{kConfigFailed});
    EXPECT_EQ(ReadRecords(Data("VerDel.Dat")), (Records{{"a", "1"}}));
    EXPECT_TRUE(fs::exists(Data("a/img/p.png")));

    // Without the folder the server would have made, nothing can be fetched either.
    m_boxes.Clear();
    m_site.SetFile("/vexa.xml", Config("<a>2</a>"));
    // When the data folder itself does not exist, nothing can be stored, which gives the same
    // single box.
    EXPECT_FALSE(PurgeChangedModules(m_root / "missing", m_site.BaseUrl()));
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{kConfigFailed});

    // What the window then says: the network, unless the files here are the cause.
    EXPECT_STREQ(StartupFailureText(DownloadResult::kNoAnswer, m_data), kLessonNotLoadedNetwork);
    EXPECT_STREQ(StartupFailureText(DownloadResult::kNotStored, m_data), kLessonNotLoadedNetwork);
    EXPECT_STREQ(StartupFailureText(DownloadResult::kStored, m_data), kLessonNotLoadedLocalFiles);
    EXPECT_STREQ(StartupFailureText(DownloadResult::kNotStored, Data("VerDel.Dat") + "/lm"),
                 kLessonNotLoadedLocalFiles);
    // None of the StartupFailureText calls changes the data folder.
    EXPECT_EQ(Listing(m_data), "VerDel.Dat,a,vexa.xml");
}

}  // namespace
}  // namespace vexa
