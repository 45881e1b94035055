// Page-store workloads: encrypted pages written and committed, and read back
// cold, through the disk page manager. See RegisterPageStoreWorkloads in
// Bench.h for the workloads this group is to hold and how they report.
#include "Bench.h"

namespace qdbbench {

void RegisterPageStoreWorkloads(Registry& registry) {
    // Registers nothing until the disk page manager and its commit exist;
    // the workloads described in Bench.h are added here then.
    (void)registry;
}

}  // namespace qdbbench
