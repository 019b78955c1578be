// How the Gurobi program's own report reads in the result record of `solve`: the program keeps
// Gurobi's texts (OPTIMAL, INF_OR_UNBD, INFEASIBLE, UNBOUNDED, OPTIMIZATION_STATUS_<code>, and
// ERROR for a point that breaks the model); the record has the statuses both solvers share.
#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace zemra::kernel {

struct GurobiReading {
    std::string status;   // OPTIMAL, INFEASIBLE, UNBOUNDED, TIME_LIMIT, INTERRUPTED, ITERATION_LIMIT, ERROR
    std::string message;  // empty for OPTIMAL
    bool stopped = false;  // a run stopped before proof: a point it has is its best, not an optimum
};

GurobiReading read_gurobi_status(const std::string& program_status);

// The record of `solve` from the program's record: the status and message as read above,
// "objective_value" always (None without a point), and the program's point and figures as they
// are. A message of the program's own (an ERROR's) is kept. Anything but a dict comes back as it is.
pybind11::object gurobi_record(pybind11::handle program_record);

// The warnings a solve's record carries of its own (how the program found its answer): its
// "warnings" list of texts, none where it has none.
std::vector<std::string> solve_warnings(pybind11::handle record);

}  // namespace zemra::kernel
