/*
 * Starts the server program from ServePath(), optionally behind a wrapper command, pointing it at
 * a data folder and a lock folder inside it. The constructor waits up to a minute for the ready
 * line on standard error, then collects every address the program reports listening on. Stop sends
 * a signal and waits for the end, and the destructor sends SIGTERM unless Stop already ran.
 */
#include "support/serve_process.h"

#include <csignal>
#include <stdexcept>

namespace ledsign::test_support {

ServeProcess::ServeProcess(const std::filesystem::path& dataFolder, Options options)
    : m_locks(dataFolder / "locks") {
    std::filesystem::create_directories(m_locks);
    std::vector<std::string> args = options.wrapper;
    std::filesystem::path program = ServePath();
    // With a wrapper {A, B}, A becomes the program and the arguments start {B, server path}, so
    // the wrapper starts the server.
    if (!options.wrapper.empty()) {
        program = options.wrapper.front();
        args.erase(args.begin());
        args.push_back(ServePath().string());
    }
    args.insert(args.end(),
                {"--data-folder", dataFolder.string(), "--test-lock-folder", m_locks.string()});
    bool listens = false;
    for (const std::string& arg : options.args) {
        listens = listens || arg == "--listen";
    }
    // Port 0 on loopback lets the kernel pick a free port unless the caller gave its own --listen;
    // the actual address is read from the listening lines.
    if (!listens) {
        args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    }
    args.insert(args.end(), options.args.begin(), options.args.end());
    m_program = std::make_unique<StartedProgram>(program, args, options.setup);
    constexpr std::string_view kListening = "listening on http://";
    if (!m_program->WaitForErrors("ledsign-serve: ready\n", 60s)) {
        throw std::runtime_error("ledsign-serve did not start: " + m_program->Finish(1s).errors);
    }
    const std::string& errors = m_program->ErrorsSoFar();
    for (std::size_t at = 0; (at = errors.find(kListening, at)) != std::string::npos;) {
        at += kListening.size();
        m_addresses.push_back(errors.substr(at, errors.find('/', at) - at));
    }
}

ServeProcess::~ServeProcess() {
    if (!m_stopped) {
        Stop(SIGTERM);
    }
}

ProgramRun ServeProcess::Stop(const int signal) {
    // Set first, so the destructor does not signal again even if Finish throws.
    m_stopped = true;
    m_program->Signal(signal);
    return m_program->Finish(60s);
}

} // namespace ledsign::test_support
