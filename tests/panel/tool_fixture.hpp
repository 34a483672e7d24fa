// A scratch folder with a trace in it, and the c350panel command line run on it, for the tests
// of the tool's options.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_stream.hpp"
#include "tools/panel/panel_tool.hpp"
#include "trace/trace_format.hpp"

class PanelToolTest : public testing::Test {
protected:
    // Writes `stream_`, as the derived test's SetUp has made it, to s.trace in a folder of its own.
    void WriteTrace(const std::string& name) {
        dir_ = std::filesystem::temp_directory_path() / ("c350panel-" + name + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ASSERT_EQ(WriteTraceFile(Path("s.trace"), EncodeTrace(stream_.Accesses())), "");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    int Run(std::vector<std::string> arguments, std::string& out, std::string& err) const {
        std::ostringstream o, e;
        const int status = RunPanelTool(arguments, o, e);
        out = o.str();
        err = e.str();
        return status;
    }

    std::filesystem::path dir_;
    TestStream stream_;
};
