// Nothing else may be defined here: a test build links its own copy of this
// file in place of the library's (see pack.h).
#include "repo/pack.h"

#ifndef VORLETS_PACK_BLOCK_SIZE
#define VORLETS_PACK_BLOCK_SIZE kPackBlockSize
#endif

namespace vorlets {

uint64_t PackBlockSize() { return VORLETS_PACK_BLOCK_SIZE; }

}  // namespace vorlets
