#include <iostream>
#include <string>
#include <vector>

#include "tools/panel/panel_tool.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return RunPanelTool(arguments, std::cout, std::cerr);
}
