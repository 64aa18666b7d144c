#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/port_error.h"
#include "link/serial_link.h"

namespace ledsign::link_test {

// A fixture with a link whose every reported error is kept: to check, and to say in a failed
// check why a port did not open. `Base` is the GoogleTest fixture it builds on (testing::Test,
// or testing::TestWithParam<...> for a parameterised test).
template <typename Base = testing::Test> class RecordedErrorsFixture : public Base {
protected:
    // The errors reported so far, one line each, as the programs word them.
    std::string Reported() const {
        std::string lines;
        for (const link::PortError& error : m_errors) {
            lines += link::DescribePortError(error) + "\n";
        }
        return lines;
    }

    std::vector<link::PortError> m_errors;
    link::SerialLink m_link{
        {}, {}, [this](const link::PortError& error) { m_errors.push_back(error); }};
};

} // namespace ledsign::link_test
