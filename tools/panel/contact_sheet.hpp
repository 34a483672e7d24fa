// Every frame of a session on one sheet, in a grid, with its caption and state written under it.
#pragma once
#include <span>

#include "decoder/image.hpp"
#include "tools/panel/session.hpp"

Image ContactSheet(std::span<const Frame> frames, int scale = 2, int columns = 4);
