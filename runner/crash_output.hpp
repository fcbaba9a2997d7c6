// When a case ends the whole process (std::terminate, abort), what it had printed would be lost
// in its capture buffer; these handlers write it to standard output first.
#pragma once

namespace hc::runner {

// Installs the handlers once; later calls do nothing.
void install_crash_output();

}  // namespace hc::runner
