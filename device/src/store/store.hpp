// The store layer's face: what the core may use of it. The durable store of the running
// configuration (snapshot and journal, dev_store.hpp), the seed and legacy files
// (dev_seed.hpp), and whole-file writes of the state directory (dev_files.hpp). The rest of
// the folder (the record format) is the store's own.
#pragma once

#include "store/dev_files.hpp"
#include "store/dev_seed.hpp"
#include "store/dev_store.hpp"
