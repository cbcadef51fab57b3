// The raw-record form of octelemetry-map: a request file (a header line naming the model and the
// request, then the request tree in the stand-in's text form) run through the mapping library,
// with a report of the status, error report and output tree in the same text form.
#pragma once

#include <cstdint>
#include <string>

#include "yangedge.hpp"

namespace map_records {

// Option fields of the request record that --option and opt<offset>= may set.
bool known_option(uint32_t offset);
std::string option_list();

// Runs one request file; req adds --trace, --records and --journal. Without an output format
// prints the stand-in's report; with one, builds the output as a libyang tree (checked as it is
// built, in a context loaded with ctx_opt) and prints it, or its rpc-errors. Returns the exit status.
int run_request_file(const std::string &text, const char *name, const yangedge::Request &req,
                     std::optional<yangedge::Format> out_fmt, const yangedge::ContextOptions &ctx_opt);

} // namespace map_records
