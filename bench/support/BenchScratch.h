#pragma once

#include <string>

namespace qln::bench {

// A temporary directory for a benchmark program's files, made on first use
// and removed at exit.
const std::string& scratchDir();

}  // namespace qln::bench
