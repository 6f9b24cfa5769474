#include "metrics/metrics.h"

namespace orvane {

void start_metrics(shell::App&, std::shared_ptr<shell::Window>) {}
void stop_metrics() {}

}  // namespace orvane
