#pragma once
// velmora-flash's bench mode timed: units of the emulated device plugged in one after another, each updated
// and waited for to go, at the product's timing.

#include <string>
#include <vector>

namespace velmora::bench {

struct StationFigures {
    // Per unit: from the bench seeing its ports to the device's answer to its first request.
    std::vector<double> firstAnswer;
    // Per unit after the first: the time between the last unit's result and this one's arrival, less the
    // emulated technician's own second (0.5 s to pull a unit out, 0.5 s to plug the next in).
    std::vector<double> benchOverhead;
    std::string problem;  // empty when the bench served every unit
};

StationFigures timeStation(int units);

}  // namespace velmora::bench
