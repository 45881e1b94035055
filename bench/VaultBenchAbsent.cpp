// The vault group when the build has no desktop application: no workloads.
#include "Bench.h"

namespace qdbbench {

void RegisterVaultWorkloads(Registry&) {}

}  // namespace qdbbench
