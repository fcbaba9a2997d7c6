// Thresholds by case kind.
#include "runner/time_threshold.hpp"

namespace hc::runner {

// Picks the limits by kind, integration being the fallback; the returned reference points into
// `options`, which must outlive it.
const TimeThreshold& threshold_for(const TimeOptions& options, CaseKind kind) {
  switch (kind) {
    case CaseKind::unit: return options.unit;
    case CaseKind::doctest: return options.doctest;
    case CaseKind::integration: break;
  }
  return options.integration;
}

}  // namespace hc::runner
