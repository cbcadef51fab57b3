// Properties of a request that hold whatever its outcome, shared by the
// robustness suite and the fuzz targets.
#pragma once

#include <string>
#include <vector>

#include "random_tree.h"
#include "yfw_sim.hpp"

namespace robust {

// Runs the case through its model's root and returns every property it breaks:
// walk faults, node hierarchy or mapping-state temporaries left behind, request
// tree bookkeeping not restored, owned strings leaked or badly freed, an error
// report that does not fit the status. With check_keys, a successful edit of a
// type that requires every key with its value must give output entries with all
// their keys. status_out and output receive the status and the output text.
std::vector<std::string> run_case(Case &c, bool check_keys = false, ymap_status *status_out = nullptr,
                                  std::string *output = nullptr);

// The edit types that require every key of the request with its value.
bool is_strict_edit(uint32_t type);

// Output list entries lacking a key leaf or its value, one text each.
std::vector<std::string> bad_output_keys(const yfwsim::Tree &out, yfwsim::Model input_model);

} // namespace robust
