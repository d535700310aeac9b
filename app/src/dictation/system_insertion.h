#pragma once
// Dictation's insertion seam on the program's text inserter.

#include <memory>

#include "dictation/insertion.h"

namespace ov::dictation {

// The process-wide inserter behind the Insertion interface. Any thread.
std::shared_ptr<Insertion> system_insertion();

}  // namespace ov::dictation
