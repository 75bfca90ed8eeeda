#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/glib/CGlibUiLoop.h"
#include "platform/glib/SingleInstance.h"

namespace {

namespace fs = std::filesystem;
using vexa::platform::CSingleInstance;

TEST(SingleInstance, ALaterStartGivesWayAndReachesTheFirstUntilItEnds) {
    fs::path folder = fs::temp_directory_path() / ("vexa-instance-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    vexa::platform::CGlibUiLoop loop;
    int reached = 0;
    {
        CSingleInstance first;
        ASSERT_EQ(CSingleInstance::EClaim::kFirst, first.Claim(folder, [&] { ++reached; }));
        // A second open of the lock file stands for a second process: the lock belongs to the
        // open file, not to the process.
        CSingleInstance second;
        EXPECT_EQ(CSingleInstance::EClaim::kHandedOver, second.Claim(folder, [] {}));
        EXPECT_TRUE(loop.RunUntil([&] { return reached == 1; }, 5000));
        // Another state folder is another user's program.
        fs::create_directories(folder / "other");
        CSingleInstance elsewhere;
        EXPECT_EQ(CSingleInstance::EClaim::kFirst, elsewhere.Claim(folder / "other", [] {}));
    }
    CSingleInstance after;
    EXPECT_EQ(CSingleInstance::EClaim::kFirst, after.Claim(folder, [] {}));
    EXPECT_EQ(CSingleInstance::EClaim::kUnsure, CSingleInstance().Claim(folder / "none", [] {}));
    EXPECT_EQ(1, reached);
    fs::remove_all(folder);
}

}  // namespace
