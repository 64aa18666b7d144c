#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/serve_process.h"
#include "support/sim_log.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace ledsign::serve_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HttpRequest;
using test_support::HttpResponse;

// A service with its data in a temporary folder, and simulated signs beside it.
class ServeFixture {
protected:
    // A simulator linked at sign-NAME in the folder, logging to NAME.log.
    test_support::SimProcess& StartSign(const std::string& name,
                                        std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--log", Log(name).string()});
        return *m_signs.emplace_back(
            std::make_unique<test_support::SimProcess>(m_folder / ("sign-" + name), args));
    }
    fs::path Log(const std::string& name) const { return m_folder / (name + ".log"); }
    fs::path Data() const { return m_folder / "data"; }

    test_support::ServeProcess& StartServe(std::vector<std::string> args) {
        m_serve.reset();
        m_serve = std::make_unique<test_support::ServeProcess>(Data(), std::move(args));
        return *m_serve;
    }
    test_support::ServeProcess& Serve() { return *m_serve; }

    HttpResponse Call(const std::string& method, const std::string& target,
                      const std::string& body = {},
                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return HttpRequest(m_serve->Address(), method, target, body, headers);
    }
    static json Json(const HttpResponse& response) { return json::parse(response.body); }

    // The sign as the API tells it, once `until` holds for it (or after a long while, as it is
    // then: the caller's expectations say what was missing).
    json WaitForSign(const std::string& name, const std::function<bool(const json&)>& until,
                     const std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            json sign = Json(Call("GET", "/api/v1/signs/" + name));
            if (until(sign) || std::chrono::steady_clock::now() > end) {
                return sign;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // ... once its port is in `state`.
    json WaitForPort(const std::string& name, const std::string& state) {
        return WaitForSign(name,
                           [&state](const json& sign) { return sign["port_state"] == state; });
    }

    // The body of a PUT of four slots: the texts given, speed and luminance 1 unless given.
    static std::string SlotsBody(const std::vector<std::string>& texts, int speed = 1,
                                 int luminance = 1) {
        json slots = json::array();
        for (std::size_t i = 0; i < 4; ++i) {
            slots.push_back({{"text", i < texts.size() ? texts[i] : ""},
                             {"speed", speed},
                             {"luminance", luminance}});
        }
        return json{{"slots", slots}}.dump();
    }

    // What the sign got beside the idle bytes: a download's frames never hold 0xAA.
    std::vector<std::uint8_t> DownloadedBytes(const std::string& name) const {
        std::vector<std::uint8_t> bytes =
            test_support::ReceivedBytes(test_support::ReadSimLog(Log(name)));
        std::erase(bytes, std::uint8_t{0xAA});
        return bytes;
    }

    test_support::TempDir m_folder;
    std::vector<std::unique_ptr<test_support::SimProcess>> m_signs;
    std::unique_ptr<test_support::ServeProcess> m_serve;
};

} // namespace ledsign::serve_test
