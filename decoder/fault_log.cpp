#include "decoder/fault_log.hpp"

#include <algorithm>
#include <iterator>

void FaultLog::Add(LinkFault fault) {
    ++count_;
    if (listed_.size() <= Kept) {
        listed_.push_back(std::move(fault));
    } else {
        listed_.back() = std::move(fault);  // the last one so far
    }
}

FaultLog FaultLog::Merge(const FaultLog& a, const FaultLog& b) {
    const auto byPosition = [](const LinkFault& x, const LinkFault& y) { return x.Position < y.Position; };
    std::vector<LinkFault> first = a.listed_, second = b.listed_;
    std::stable_sort(first.begin(), first.end(), byPosition);
    std::stable_sort(second.begin(), second.end(), byPosition);
    FaultLog merged;
    merged.count_ = a.count_ + b.count_;
    std::merge(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(merged.listed_), byPosition);
    // Each log's listed faults are its earliest and its last: the earliest of both are among them.
    if (merged.listed_.size() > Kept + 1) {
        LinkFault last = std::move(merged.listed_.back());
        merged.listed_.resize(Kept);
        merged.listed_.push_back(std::move(last));
    }
    return merged;
}
