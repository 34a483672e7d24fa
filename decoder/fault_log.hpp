// Protocol faults as the decoders keep them: every one counted, the first Kept with their
// positions and words, and the last; those between are only counted. Memory stays bounded
// however long the wire is wrong: another program's traffic on the port makes a fault of nearly
// every byte for as long as the host runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/link_decoder.hpp"

class FaultLog {
public:
    static constexpr std::size_t Kept = 256;

    void Add(LinkFault fault);
    // Both logs as one, in trace order (at one position, `a`'s first).
    static FaultLog Merge(const FaultLog& a, const FaultLog& b);

    uint64_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    // The first Kept faults, then the last one if it is not among them; in the order they came.
    const std::vector<LinkFault>& Listed() const { return listed_; }
    const LinkFault& Last() const { return listed_.back(); }  // not when Empty()
    // Counted only: those after the first Kept and before the last.
    uint64_t LeftOut() const { return count_ - listed_.size(); }

private:
    uint64_t count_ = 0;
    std::vector<LinkFault> listed_;
};
