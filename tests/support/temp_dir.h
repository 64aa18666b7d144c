#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ledsign::test_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir final {
public:
    TempDir() {
        // create_directory makes the folder only when nothing has that name yet, so a name
        // that is taken is simply tried again with other letters.
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device source;
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = "ledsign-";
            for (int i = 0; i < 6; ++i) {
                name += kLetters[pick(source)];
            }
            std::error_code error;
            if (std::filesystem::create_directory(base / name, error)) {
                m_path = base / name;
                // For this user only, as mkdtemp makes it.
                std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, error);
                return;
            }
        }
        throw std::runtime_error("cannot make a temporary folder");
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return m_path / name;
    }

private:
    std::filesystem::path m_path;
};

} // namespace ledsign::test_support