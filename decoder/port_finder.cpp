/*
 * Feeds a whole trace to a PortFinder, stopping as soon as a write names the base.
 */
#include "decoder/port_finder.hpp"

std::optional<uint32_t> FindPortBase(std::span<const PortAccess> accesses) {
    PortFinder finder;
    for (const PortAccess& access : accesses) {
        if (finder.Access(access)) break;
    }
    return finder.Base();
}
