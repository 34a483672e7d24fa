// The timing diagram of one byte on the wire (wave.hpp) as a complete SVG document.
#pragma once
#include <string>

#include "tools/panel/wave.hpp"

std::string ByteWaveSvg(const ByteWave& wave);
