// Stand-ins for the window kit's warning box and the error log while those
// modules are not linked: they record each text for the test to look at.
#pragma once

#include <string>
#include <vector>

std::vector<std::string>& DpuTestWarnings();
std::vector<std::string>& DpuTestErrors();
