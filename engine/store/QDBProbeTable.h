// The removal step shared by the store's open-addressing tables (linear
// probing over a power-of-two array of slots). Store layer.
#pragma once

#include <cstddef>
#include <vector>

namespace qdb {

// Empties slots[hole] and moves back into the gap every later entry of its
// probe run that would otherwise no longer be found. used(slot) tells a
// filled slot from an empty one, home(slot) gives a filled slot's first
// probe place; an empty slot is Slot{}.
template <typename Slot, typename Used, typename Home>
void RemoveFromProbeRun(std::vector<Slot>& slots, size_t hole, Used used, Home home) {
    const size_t mask = slots.size() - 1;
    slots[hole] = Slot{};
    for (size_t at = (hole + 1) & mask; used(slots[at]); at = (at + 1) & mask) {
        const size_t first = home(slots[at]);
        // It stays when its first place lies cyclically in (hole, at].
        const bool stays = hole <= at ? (hole < first && first <= at) : (hole < first || first <= at);
        if (stays) continue;
        slots[hole] = slots[at];
        slots[at] = Slot{};
        hole = at;
    }
}

}  // namespace qdb
