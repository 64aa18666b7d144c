// Which folder keeps the history and the ports: beside a copy of one's own, in the user's data
// folder for a copy installed for everyone.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "link/data_folder.h"

namespace ledsign::link {
namespace {

namespace fs = std::filesystem;

struct FolderCase {
    const char* name;
    DataFolderFacts facts;
    fs::path expected;
};

class ChooseDataFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(ChooseDataFolderTest, Decides) {
    EXPECT_EQ(ChooseDataFolder(GetParam().facts), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, ChooseDataFolderTest,
    testing::Values(
        FolderCase{"OwnCopyKeepsItsFilesBesideIt",
                   {"/home/ann/.local/opt/ledsign/bin", true, "/home/ann/data", "/home/ann"},
                   "/home/ann/.local/opt/ledsign/bin"},
        // Root may write to /usr/bin, and still gets no history files there.
        FolderCase{"UnderUsrEvenIfWritable",
                   {"/usr/bin", true, "/root/data", "/root"},
                   "/root/data/ledsign"},
        FolderCase{
            "UnderUsrLocal", {"/usr/local/bin", true, "", "/root"}, "/root/.local/share/ledsign"},
        FolderCase{
            "AFolderNamedLikeUsrIsNotUsr", {"/usrdata/bin", true, "", "/root"}, "/usrdata/bin"},
        FolderCase{"ReadOnlyFolderUsesXdgDataHome",
                   {"/opt/ledsign/bin", false, "/home/ann/data/", "/home/ann"},
                   "/home/ann/data/ledsign"},
        FolderCase{"WithoutXdgDataHomeTheDefault",
                   {"/opt/ledsign/bin", false, "", "/home/ann"},
                   "/home/ann/.local/share/ledsign"},
        // The base directory rules call a relative path invalid: it is ignored.
        FolderCase{"RelativeXdgDataHomeIgnored",
                   {"/opt/ledsign/bin", false, "data", "/home/ann"},
                   "/home/ann/.local/share/ledsign"},
        FolderCase{"NoHomeNoFolder", {"/opt/ledsign/bin", false, "", ""}, ""},
        FolderCase{"RelativeHomeNoFolder", {"/opt/ledsign/bin", false, "", "ann"}, ""},
        // Never the working directory: without the executable's folder there is none.
        FolderCase{
            "UnknownExecutableFolderNoFolder", {"", true, "/home/ann/data", "/home/ann"}, ""}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ledsign::link