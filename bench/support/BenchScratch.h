#pragma once

#include <string>

namespace qln::bench {

// A temporary directory for a benchmark program's files, made on first use
// and removed at exit.
const std::string& scratchDir();

// Points the program's application directory, its settings and its key file
// into the scratch directory, so a benchmark that builds the window or reads
// settings touches nothing of the user's. Call before QApplication exists.
void useScratchAppDirectory();

}  // namespace qln::bench
