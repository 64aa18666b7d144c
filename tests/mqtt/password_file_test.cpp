#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "mqtt/password_file.h"
#include "support/temp_dir.h"

namespace ledsign::mqtt {
namespace {

TEST(PasswordFileTest, TheFirstLineOfAFileOnlyItsOwnerMayRead) {
    const test_support::TempDir folder;
    const struct {
        std::string text;
        mode_t mode;
        std::optional<std::string> password;
        std::string problem = {};
    } cases[] = {
        {"s3cret\n", 0600, "s3cret"},
        {"s3cret", 0400, "s3cret"},
        {"s3cret\r\nsecond line\n", 0600, "s3cret"},
        {"with spaces and # marks \n", 0600, "with spaces and # marks "},
        {"s3cret\n", 0640, std::nullopt, "may be read or changed by others (mode 640)"},
        {"s3cret\n", 0604, std::nullopt, "(mode 604); make it the owner's alone: chmod 600"},
        {"\nafter an empty line\n", 0600, std::nullopt, "has no password on its first line"},
        {"", 0600, std::nullopt, "has no password"},
        {std::string(5000, 'x'), 0600, std::nullopt, "is longer than 4096 bytes"},
    };
    int index = 0;
    for (const auto& test : cases) {
        const std::filesystem::path file = folder / ("password" + std::to_string(index++));
        std::ofstream(file) << test.text;
        ::chmod(file.c_str(), test.mode);
        const PasswordRead read = ReadPasswordFile(file);
        EXPECT_EQ(read.password, test.password) << test.text;
        if (!test.password) {
            EXPECT_NE(read.problem.find(test.problem), std::string::npos) << read.problem;
            EXPECT_NE(read.problem.find(file.string()), std::string::npos) << read.problem;
            EXPECT_EQ(read.problem.find("s3cret"), std::string::npos) << read.problem;
        }
    }
    const PasswordRead missing = ReadPasswordFile(folder / "none");
    EXPECT_NE(missing.problem.find("cannot open the password file"), std::string::npos);
    const PasswordRead folderItself = ReadPasswordFile(folder.Path());
    EXPECT_NE(folderItself.problem.find("is not a regular file"), std::string::npos);
}

} // namespace
} // namespace ledsign::mqtt
